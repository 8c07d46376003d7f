#include "payload/callsign_store.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payload/pack.h"
#include "payload/payload_format.h"
#include "payload/text.h"
#include "payload/unpack.h"
#include "payload_test_util.h"

using namespace bft8;

namespace {

uint64_t hash64(const char* callsign) {
    uint64_t v = 0;
    EXPECT_TRUE(callsign_hash64(callsign, &v)) << callsign;
    return v;
}

uint32_t hash22(const char* callsign) { return hash22_of(hash64(callsign)); }

// The unpacker reaches the store under test through this pointer.
CallsignStore* current = nullptr;

bool store_lookup(void*, int kind, uint32_t hash, char* out) { return callsign_store_lookup(current, kind, hash, out); }

void store_save(void*, const char* callsign, uint32_t hash22) { callsign_store_save(current, callsign, hash22); }

const CallsignHashOps store_ops = {store_lookup, store_save, nullptr};
const CallsignHashOps lookup_only_ops = {store_lookup, nullptr, nullptr};  // reading a message remembers nothing

class Store : public ::testing::Test {
protected:
    void open(int capacity) {
        callsign_store_release(&store);
        ASSERT_TRUE(callsign_store_init(&store, capacity));
        current = &store;
    }
    void SetUp() override { open(100000); }
    void TearDown() override {
        callsign_store_release(&store);
        current = nullptr;
    }

    void save(const char* callsign) { callsign_store_save(&store, callsign, hash22(callsign)); }

    std::string lookup(int kind, uint32_t hash) const {
        char out[12];
        std::memset(out, 'x', sizeof out);
        const bool found = callsign_store_lookup(&store, kind, hash, out);
        EXPECT_EQ(found, out[0] != '\0');
        return found ? std::string(out) : std::string();
    }
    std::string lookup22(const char* callsign) const { return lookup(hash_kind_22, hash22(callsign)); }

    // The text of payload as the unpacker shows it through the store, which it leaves as it was.
    std::string received(const uint8_t payload[10]) {
        char out[unpack_text_bytes];
        EXPECT_EQ(payload_unpack(payload, &lookup_only_ops, out, nullptr), unpack_ok);
        return out;
    }
    std::string received(const char* text) {
        uint8_t payload[10];
        EXPECT_EQ(payload_pack(text, nullptr, payload), 0) << text;
        return received(payload);
    }

    CallsignStore store{};
};

TEST_F(Store, CollidingPairsNeverNameTheOther) {
    // Pairs sharing their 12- and 10-bit hashes. A compound message carries the 12-bit hash of one:
    // with one of the pair remembered it names that one, with both it names neither.
    const char* pairs[][2] = {
            {"I1BH", "NA7TT"}, {"X01DCG", "56AF"}, {"BJ1KXD", "DS2DS/P"}, {"DZ6N", "IA4M"}, {"H9U", "J46XIM"},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(::testing::Message() << pair[0] << " and " << pair[1]);
        const uint64_t a = hash64(pair[0]), b = hash64(pair[1]);
        ASSERT_EQ(hash12_of(a), hash12_of(b));
        ASSERT_EQ(hash10_of(a), hash10_of(b));
        const std::string message_a = std::string("B3K9PNM84I3 <") + pair[0] + "> RRR";
        const std::string message_b = std::string("B3K9PNM84I3 <") + pair[1] + "> RRR";
        for (int remembered = 0; remembered < 2; ++remembered) {
            open(100000);
            save(pair[remembered]);
            const std::string shown = std::string("B3K9PNM84I3 <") + pair[remembered] + "> RRR";
            EXPECT_EQ(received(message_a.c_str()), shown);
            EXPECT_EQ(received(message_b.c_str()), shown);
        }
        open(100000);
        save(pair[0]);
        save(pair[1]);
        EXPECT_EQ(received(message_a.c_str()), "B3K9PNM84I3 <...> RRR");
        EXPECT_EQ(received(message_b.c_str()), "B3K9PNM84I3 <...> RRR");
        EXPECT_EQ(lookup(hash_kind_10, hash10_of(a)), "");
        // Each still has a 22-bit hash of its own.
        EXPECT_EQ(lookup22(pair[0]), pair[0]);
        EXPECT_EQ(lookup22(pair[1]), pair[1]);
    }
}

TEST_F(Store, PairSharingTheWholeHashIsNamedByNoWidth) {
    const char* a = "AF0MAA";
    const char* b = "ZA2ABA";
    ASSERT_EQ(hash22(a), hash22(b));
    // A standard message whose first callsign field carries the 22-bit hash.
    uint8_t payload[10];
    ASSERT_EQ(payload_pack("K1ABC W9XYZ RR73", nullptr, payload), 0);
    put_field(payload, field_call1, call_value_hashed + hash22(a));
    save(a);
    EXPECT_EQ(received(payload), "<AF0MAA> W9XYZ RR73");
    save(b);
    EXPECT_EQ(received(payload), "<...> W9XYZ RR73");
    EXPECT_EQ(lookup(hash_kind_12, hash12_of(hash64(a))), "");
    EXPECT_EQ(lookup(hash_kind_10, hash10_of(hash64(a))), "");
}

TEST_F(Store, ForgetsTheLeastRecentlyHeardWhenFull) {
    open(3);
    save("K1ABC");
    save("W9XYZ");
    save("G4AAA");
    save("K1ABC");  // heard again: now the newest
    save("JA1ZZZ");
    EXPECT_EQ(store.size, 3);
    EXPECT_EQ(lookup22("W9XYZ"), "");
    EXPECT_EQ(lookup22("K1ABC"), "K1ABC");
    EXPECT_EQ(lookup22("G4AAA"), "G4AAA");
    EXPECT_EQ(lookup22("JA1ZZZ"), "JA1ZZZ");

    // A forgotten partner no longer hides the other: the counts follow the forgetting.
    open(2);
    save("I1BH");
    save("NA7TT");
    EXPECT_EQ(received("B3K9PNM84I3 <NA7TT> RRR"), "B3K9PNM84I3 <...> RRR");
    save("K1ABC");  // I1BH goes
    EXPECT_EQ(received("B3K9PNM84I3 <I1BH> RRR"), "B3K9PNM84I3 <NA7TT> RRR");
    EXPECT_EQ(lookup22("I1BH"), "");
}

TEST_F(Store, CallsignsAndHashesAtTheLimits) {
    save("K1ABC");
    save("K1ABC");
    save("ABCDEFGHIJKLM");  // kept as its first 11 characters
    save("ABCDEFGHIJK");
    save("");
    callsign_store_save(&store, nullptr, 5);
    EXPECT_EQ(store.size, 2);
    EXPECT_EQ(lookup(hash_kind_22, hash22("ABCDEFGHIJK")), "ABCDEFGHIJK");
    const uint32_t h = hash22("K1ABC");
    struct Row {
        int kind;
        uint32_t hash;
        const char* found;
    };
    const Row rows[] = {
            {hash_kind_22, h, "K1ABC"},
            {hash_kind_12, h >> 10, "K1ABC"},
            {hash_kind_10, h >> 12, "K1ABC"},
            {7, h, "K1ABC"},
            {-1, h, "K1ABC"},  // any other kind acts as 22 bits
            {hash_kind_22, h | (1u << 22), ""},
            {hash_kind_12, 4096, ""},
            {hash_kind_10, 1024, ""},
            {hash_kind_12, 0xFFFFFFFFu, ""},
    };
    for (const Row& r : rows) EXPECT_EQ(lookup(r.kind, r.hash), r.found) << r.kind << " " << r.hash;
    EXPECT_FALSE(callsign_store_lookup(&store, hash_kind_22, h, nullptr));

    // Capacities outside the limits obtain nothing; an empty or released store ignores every call.
    for (int capacity : {0, -1, callsign_store_max_capacity + 1}) {
        CallsignStore s;
        EXPECT_FALSE(callsign_store_init(&s, capacity)) << capacity;
        EXPECT_EQ(s.entries, nullptr);
        EXPECT_EQ(callsign_store_bytes(capacity), 0u);
        callsign_store_save(&s, "K1ABC", h);
        char out[12] = "x";
        EXPECT_FALSE(callsign_store_lookup(&s, hash_kind_22, h, out));
        EXPECT_EQ(out[0], '\0');
        callsign_store_release(&s);
    }
}

// Callsign number i: two letters, a digit and three letters, all distinct.
std::string station(int i) {
    char c[7];
    c[0] = static_cast<char>('A' + i % 26);
    c[1] = static_cast<char>('A' + i / 26 % 26);
    c[2] = static_cast<char>('0' + i / 676 % 10);
    c[3] = static_cast<char>('A' + i / 6760 % 26);
    c[4] = static_cast<char>('A' + i / 175760 % 26);
    c[5] = static_cast<char>('A' + i / 4569760 % 26);
    c[6] = '\0';
    return c;
}

TEST_F(Store, SimulatedDayKeepsResolvingRecentStations) {
    // One day of FT8: 5760 slots of 40 decodes from 20,000 stations, drawn with a Zipf-like skew (the
    // station of rank r heard in proportion to 1 / r, so a few hundred stations fill most slots). The
    // store of 100,000 holds 5,986,688 bytes (28 per entry, 262,144 buckets of 12, 5,120 counts of 8)
    // and never more. Every 22-bit hash of a station just heard names that station unless another
    // remembered station shares the hash; it never names another.
    constexpr int stations = 20000, slots = 5760, per_slot = 40;
    EXPECT_EQ(callsign_store_bytes(100000), 5986688u);
    std::vector<std::string> calls(stations);
    std::vector<uint32_t> hashes(stations);
    std::vector<double> cumulative(stations);
    double total = 0.0;
    for (int i = 0; i < stations; ++i) {
        calls[i] = station(i * 7919 % 456976 + 17);
        hashes[i] = hash22(calls[i].c_str());
        total += 1.0 / (i + 1);
        cumulative[i] = total;
    }
    std::map<uint32_t, std::set<int>> heard_by_hash;
    uint64_t x = payload_test::test_seed() | 1;
    int lookups = 0, named = 0;
    for (int slot = 0; slot < slots; ++slot) {
        int heard[per_slot];
        for (int d = 0; d < per_slot; ++d) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            const double u = static_cast<double>(x >> 11) * (total / 9007199254740992.0);
            const int i =
                    static_cast<int>(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
            heard[d] = std::min(i, stations - 1);
            callsign_store_save(&store, calls[heard[d]].c_str(), hashes[heard[d]]);
            heard_by_hash[hashes[heard[d]]].insert(heard[d]);
        }
        for (int i : heard) {
            const std::string shown = lookup(hash_kind_22, hashes[i]);
            const bool alone = heard_by_hash[hashes[i]].size() == 1;
            ASSERT_EQ(shown, alone ? calls[i] : "") << "slot " << slot << " " << calls[i];
            ++lookups;
            named += !shown.empty();
        }
        ASSERT_LE(store.size, store.capacity);
    }
    size_t distinct = 0;
    for (const auto& entry : heard_by_hash) distinct += entry.second.size();
    EXPECT_EQ(store.size, static_cast<int>(distinct));
    EXPECT_GE(named, lookups * 999 / 1000);
}

TEST_F(Store, FullStoreKeepsTheNewestHundredThousand) {
    // 150,000 distinct stations through a store of 100,000: the first 50,000 are forgotten, the rest
    // are named wherever no other remembered station shares the hash.
    constexpr int capacity = 100000, count = 150000;
    std::vector<std::string> calls(count);
    std::map<uint32_t, int> kept_per_hash;
    for (int i = 0; i < count; ++i) {
        calls[i] = station(i);
        save(calls[i].c_str());
        if (i >= count - capacity) kept_per_hash[hash22(calls[i].c_str())] += 1;
    }
    EXPECT_EQ(store.size, capacity);
    int named = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t h = hash22(calls[i].c_str());
        const std::string shown = lookup(hash_kind_22, h);
        const bool kept = i >= count - capacity;
        const bool alone = kept_per_hash.count(h) != 0 && kept_per_hash[h] == 1;
        if (kept && alone) {
            ASSERT_EQ(shown, calls[i]);
            ++named;
        } else if (!shown.empty()) {
            // Another, newer station with this hash.
            ASSERT_NE(shown, calls[i]);
            ASSERT_EQ(kept_per_hash[h], 1);
        }
    }
    EXPECT_GE(named, capacity * 97 / 100);
}

TEST_F(Store, AgreesWithAPlainModelUnderRandomUse) {
    // A small store against a list in heard order, under random saves of callsigns whose hashes are
    // drawn from a narrow set: many share all 22 bits, or only the top 12 or 10, and they crowd the
    // hash map's probe runs, so forgetting moves buckets and unwinds counts all the time. Every
    // lookup of every width must give what the model gives: the one remembered callsign with that
    // hash, or nothing.
    constexpr int capacity = 40, pool = 160;
    std::mt19937 rng(18);
    std::vector<std::string> names(pool);
    std::vector<uint32_t> hashes(pool);
    for (int i = 0; i < pool; ++i) {
        names[i] = "C" + std::to_string(i);
        const uint32_t top10 = rng() % 6, next2 = rng() % 4, low10 = rng() % 12;
        hashes[i] = top10 << 12 | next2 << 10 | low10 * 37;
    }
    std::vector<int> heard;  // newest first
    open(capacity);
    auto model_lookup = [&](int kind, uint32_t hash) {
        int found = -1, matches = 0;
        for (int i : heard) {
            const uint32_t h = kind == hash_kind_12   ? hashes[i] >> 10
                               : kind == hash_kind_10 ? hashes[i] >> 12
                                                      : hashes[i];
            if (h == hash) ++matches, found = i;
        }
        return matches == 1 ? names[found] : std::string();
    };
    for (int step = 0; step < 20000; ++step) {
        const int i = static_cast<int>(rng() % pool);
        callsign_store_save(&store, names[i].c_str(), hashes[i]);
        const auto at = std::find(heard.begin(), heard.end(), i);
        if (at != heard.end())
            heard.erase(at);
        else if (static_cast<int>(heard.size()) == capacity)
            heard.pop_back();
        heard.insert(heard.begin(), i);
        ASSERT_EQ(store.size, static_cast<int>(heard.size()));
        const int probe = static_cast<int>(rng() % pool);
        for (int kind : {hash_kind_22, hash_kind_12, hash_kind_10}) {
            const uint32_t h = kind == hash_kind_12   ? hashes[probe] >> 10
                               : kind == hash_kind_10 ? hashes[probe] >> 12
                                                      : hashes[probe];
            ASSERT_EQ(lookup(kind, h), model_lookup(kind, h)) << "step " << step << ", kind " << kind;
        }
    }
}

}  // namespace
