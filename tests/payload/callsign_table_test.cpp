/*
 * Checks a fixed table of 1024 callsign slots that is searched by 22-, 12- or 10-bit hash. The top
 * ten hash bits choose a home slot, and a save or lookup steps on from there past slots that hold
 * something else. The fixture tests work on one shared table and read its slots directly to see
 * where a callsign landed. The last two tests go through callback structs, whose context pointer
 * decides which table is reached.
 */
#include "payload/callsign_table.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "payload/text.h"
#include "payload_test_util.h"

using namespace bft8;
using payload_test::table;

namespace {

class CallsignTable : public ::testing::Test {
protected:
    // The table outlives each test, so without this clearing, slot positions and counts would
    // depend on which tests ran before.
    void SetUp() override { payload_test::clear_table(); }

    int used_slots() const {
        int used = 0;
        // A slot counts as used when its callsign is not the empty string; its hash is not
        // consulted, since 0 is a possible hash.
        for (const HashSlot& slot : table.slots) used += slot.callsign[0] != '\0';
        return used;
    }
};

uint32_t hash22(const char* callsign) {
    uint64_t v = 0;
    EXPECT_TRUE(callsign_hash64(callsign, &v));
    return hash22_of(v);
}

}  // namespace

TEST_F(CallsignTable, EmptyTableFindsNothing) {
    for (int kind : {0, 1, 2, 7}) {
        char out[12];
        // The filler makes the check below meaningful: a failed lookup must itself write the empty
        // string.
        std::memset(out, 'x', sizeof out);
        EXPECT_FALSE(hash_table_lookup(&table, kind, 490695u >> (kind == hash_kind_12 ? 10 : 0), out));
        EXPECT_STREQ(out, "");
    }
}

TEST_F(CallsignTable, HomeSlotAndAllWidths) {
    // 490695 >> 12 is 119, and 119 * 23 = 2737, which is 689 mod 1024.
    EXPECT_EQ(hash_home_slot(490695), 689);
    hash_table_save(&table, "AA1AA", 490695);
    EXPECT_STREQ(table.slots[689].callsign, "AA1AA");
    EXPECT_EQ(table.slots[689].hash22, 490695u);

    char out[12];
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_22, 490695, out));
    EXPECT_STREQ(out, "AA1AA");
    // The narrow hashes are the top bits of the wide one: 490695 >> 10 is 479 and 490695 >> 12 is
    // 119.
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_12, 479, out));
    EXPECT_STREQ(out, "AA1AA");
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_10, 119, out));
    EXPECT_STREQ(out, "AA1AA");
    EXPECT_TRUE(hash_table_lookup(&table, 42, 490695, out));  // unknown kinds act as 22 bits
    // 490696 has the same top ten bits, so the search starts at the occupied slot 689 and must
    // reject it on the full hash.
    EXPECT_FALSE(hash_table_lookup(&table, hash_kind_22, 490696, out));
}

TEST_F(CallsignTable, SavingTwiceKeepsOneSlot) {
    hash_table_save(&table, "AA1AA", 490695);
    hash_table_save(&table, "AA1AA", 490695);
    EXPECT_EQ(used_slots(), 1);
    hash_table_save(&table, "AA1AA/P", 490695);  // same hash, different callsign: both kept
    EXPECT_EQ(used_slots(), 2);
    // Slot 689 is taken by AA1AA, so the second callsign goes to the next one.
    EXPECT_STREQ(table.slots[690].callsign, "AA1AA/P");
    char out[12];
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_22, 490695, out));
    EXPECT_STREQ(out, "AA1AA");  // the first saved lies first on the probe path
}

TEST_F(CallsignTable, SharedTopBitsProbeLinearly) {
    // Both hashes have hash10 0x12: home slot (0x12 * 23) mod 1024 = 414.
    hash_table_save(&table, "FIRST", 0x12345);
    hash_table_save(&table, "SECOND", 0x12999);
    EXPECT_STREQ(table.slots[414].callsign, "FIRST");
    EXPECT_STREQ(table.slots[415].callsign, "SECOND");
    char out[12];
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_22, 0x12999, out));
    EXPECT_STREQ(out, "SECOND");
    // Twelve bits are enough to separate the pair: 0x12345 >> 10 is 72, while 0x12999 >> 10 is 74.
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_12, 0x12999 >> 10, out));
    EXPECT_STREQ(out, "SECOND");
    // A 10-bit hash names the first of the two: the table cannot tell them apart.
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_10, 0x12, out));
    EXPECT_STREQ(out, "FIRST");

    // The probe path wraps from the last slot to slot 0.
    uint32_t wrap = 0;
    // Multiplying by the odd 23 permutes the 1024 values, so exactly one matches: 89, as 89 * 23 =
    // 2047, which is 1023 mod 1024.
    for (uint32_t h10 = 0; h10 < 1024; ++h10)
        if (hash_home_slot(h10 << 12) == 1023) wrap = h10 << 12;
    hash_table_save(&table, "ONE", wrap);
    // Setting the lowest bit changes the hash but not the home slot, which forces the step past
    // the end.
    hash_table_save(&table, "TWO", wrap | 1);
    EXPECT_STREQ(table.slots[0].callsign, "TWO");
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_22, wrap | 1, out));
    EXPECT_STREQ(out, "TWO");
}

TEST_F(CallsignTable, LongCallsignsAreCutAndWideHashesMasked) {
    hash_table_save(&table, "ABCDEFGHIJKLMN", 5u << 12);
    // Eleven characters and the terminator fill the 12-byte buffers that lookups write to.
    EXPECT_STREQ(table.slots[hash_home_slot(5u << 12)].callsign, "ABCDEFGHIJK");
    hash_table_save(&table, "WIDE", 0xFFC00000u | 7u);  // only the low 22 bits are a hash22
    char out[12];
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_22, 7, out));
    EXPECT_STREQ(out, "WIDE");
}

TEST_F(CallsignTable, FullTableReplacesTheHomeSlotAndLookupsEnd) {
    // 23 is odd, so hash10 values 0..1023 have 1024 different home slots.
    char name[12];
    for (uint32_t h10 = 0; h10 < 1024; ++h10) {
        std::snprintf(name, sizeof name, "C%u", h10);
        // Each callsign gets a home slot of its own, so the table fills without any probing.
        hash_table_save(&table, name, h10 << 12);
    }
    EXPECT_EQ(used_slots(), 1024);

    const uint32_t victim = 300u << 12;
    // The hash differs from C300's only in its low bits, so both share home slot 756. With no free
    // slot left, the newcomer overwrites C300 there.
    hash_table_save(&table, "NEW", victim | 5);
    EXPECT_STREQ(table.slots[hash_home_slot(victim)].callsign, "NEW");
    char out[12];
    EXPECT_FALSE(hash_table_lookup(&table, hash_kind_22, victim, out));  // a full circle, no match
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_22, victim | 5, out));
    EXPECT_STREQ(out, "NEW");
    // Only the home slot was replaced; the other callsigns can still be found.
    EXPECT_TRUE(hash_table_lookup(&table, hash_kind_22, 301u << 12, out));
    EXPECT_STREQ(out, "C301");
}

// The process-wide table behind the six exports' callbacks.
TEST(LibraryHashOps, BoundToTheProcessTable) {
    // This test does not use the fixture, and the process-wide table keeps its contents between
    // tests, so it is cleared here and again near the end.
    callsign_table_clear_for_tests();
    ASSERT_EQ(library_hash_ops.lookup_callsign, &lookup_callsign);
    ASSERT_EQ(library_hash_ops.save_callsign, &save_callsign);
    ASSERT_EQ(library_hash_ops.context, &callsign_hash_table);

    library_hash_ops.save_callsign(library_hash_ops.context, "AA1AA", hash22("AA1AA"));
    EXPECT_STREQ(callsign_hash_table.slots[689].callsign, "AA1AA");
    char out[12];
    EXPECT_TRUE(library_hash_ops.lookup_callsign(library_hash_ops.context, hash_kind_12, 479, out));
    EXPECT_STREQ(out, "AA1AA");

    save_callsign(&callsign_hash_table, nullptr, 1);  // ignored
    EXPECT_FALSE(lookup_callsign(&callsign_hash_table, 0, 0, nullptr));
    callsign_table_clear_for_tests();
    EXPECT_FALSE(lookup_callsign(&callsign_hash_table, hash_kind_22, hash22("AA1AA"), out));
}

// Two tables reached through their own callbacks never see each other's callsigns.
TEST(CallsignOps, EachPairReachesOnlyItsOwnTable) {
    // Static storage starts zeroed, so both tables begin with every callsign empty.
    static CallsignHashTable first, second;
    const CallsignHashOps a = callsign_ops_of(&first);
    const CallsignHashOps b = callsign_ops_of(&second);
    a.save_callsign(a.context, "AA1AA", hash22("AA1AA"));
    char out[12];
    EXPECT_TRUE(a.lookup_callsign(a.context, hash_kind_22, hash22("AA1AA"), out));
    EXPECT_FALSE(b.lookup_callsign(b.context, hash_kind_22, hash22("AA1AA"), out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(lookup_callsign(nullptr, hash_kind_22, hash22("AA1AA"), out));  // no table: nothing known
}
