// Every slot decoder through its table (receive/slot_decoder.h): the table bft8x chooses for each
// protocol and decoder value, begun, run through the multi-pass driver and released, gives exactly
// the records a decoder object of that configuration gives, and its traits say what it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/default_context.h"
#include "bft8x.h"
#include "busy_slots.h"
#include "ft8/statics.h"
#include "slot_run.h"

namespace {

using bft8::DecodeRecord;

// One protocol and decoder value pair, given unchanged both to slot_decoder_of and to
// bft8x_config, so the two sides of the comparison can't drift apart. The name appears in failure
// messages only.
struct Config {
    int protocol;
    int decoder;
    const char* name;
};

const Config configs[] = {
        {BFT8X_FT8, BFT8X_DECODER_BEST, "FT8 best"},   {BFT8X_FT8, BFT8X_DECODER_BASIC, "FT8 basic"},
        {BFT8X_FT8, BFT8X_DECODER_DEEP, "FT8 deep"},   {BFT8X_FT4, BFT8X_DECODER_BEST, "FT4 best"},
        {BFT8X_FT4, BFT8X_DECODER_BASIC, "FT4 basic"}, {BFT8X_FT4, BFT8X_DECODER_DEEP, "FT4 deep"},
};

// The state is the vector whose address the caller puts last in the RecordSink, so that vector
// must outlive the run. Records with an empty text are dropped here and never reach the
// comparison.
bool keep(void* state, const DecodeRecord& record) {
    if (record.text[0] != '\0') static_cast<std::vector<DecodeRecord>*>(state)->push_back(record);
    return true;
}

// As the object orders them: strongest first, equal SNRs in the order found.
void sort_by_snr(std::vector<DecodeRecord>& records) {
    // The records are later compared index by index, so ties must not be reordered: SNRs 3, 5, 3
    // become 5, then the first 3, then the second.
    std::stable_sort(records.begin(), records.end(),
                     [](const DecodeRecord& a, const DecodeRecord& b) { return a.snr > b.snr; });
}

// Makes a new object for each call and changes only the decoder and the pass count from the
// defaults of bft8x_config_init.
std::vector<bft8x_record> object_records(const Config& c, int passes, const std::vector<float>& slot) {
    bft8x_config config;
    bft8x_config_init(&config, c.protocol);
    config.decoder = c.decoder;
    config.passes = passes;
    bft8x_decoder* object = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &object), BFT8X_OK);
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    const int n = bft8x_decode(object, slot.data(), static_cast<int>(slot.size()), records.data(), BFT8X_MAX_RECORDS,
                               nullptr);
    bft8x_decoder_destroy(object);
    // A negative count becomes an empty list; cast to size_t directly, -1 would ask resize for the
    // largest size there is.
    records.resize(static_cast<size_t>(std::max(n, 0)));
    return records;
}

TEST(SlotDecoderTable, EveryDecoderThroughItsTableGivesTheObjectsRecords) {
    for (const Config& c : configs) {
        const bft8::SlotDecoder& table = bft8::slot_decoder_of(c.protocol, c.decoder);
        const bool ft4 = c.protocol == BFT8X_FT4;
        const bft8_test::BusySlot& busy = ft4 ? bft8_test::busy_ft4_slot() : bft8_test::busy_ft8_slot();
        const std::vector<float> slot = bft8_test::make_slot(busy.setup, busy.signals);
        EXPECT_EQ(table.traits.protocol, ft4 ? bft8::Protocol::ft4 : bft8::Protocol::ft8) << c.name;
        // Best and deep are both expected to report the deep kind; only the basic decoder value
        // maps to basic.
        EXPECT_EQ(table.traits.kind,
                  c.decoder == BFT8X_DECODER_BASIC ? bft8::DecoderKind::basic : bft8::DecoderKind::deep)
                << c.name;
        for (int passes : {1, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << ", passes " << passes);
            // Each run on a context of its own, as each object has: the callsign table starts empty.
            bft8::CallsignHashTable calls{};
            const bft8::CallsignHashOps ops = bft8::callsign_ops_of(&calls);
            // The context keeps the address of ops, so ops has to live until the release below.
            bft8::Context context = {&ops, bft8::default_deep_settings, nullptr};
            bft8_test::TableRun run;
            run.passes = passes;
            std::vector<DecodeRecord> found;
            EXPECT_TRUE(bft8_test::decode_through(&context, table, run, slot.data(), static_cast<int>(slot.size()),
                                                  bft8::RecordSink{keep, nullptr, &found}));
            // Each of the twelve runs (six configurations, two pass counts) has its own context,
            // so each releases its own before it goes out of scope. The records in found are
            // copies.
            bft8::deep_statics_release(&context);
            sort_by_snr(found);
            const std::vector<bft8x_record> expected = object_records(c, passes, slot);
            // Fatal on purpose: the loop below indexes expected by the size of found.
            ASSERT_EQ(found.size(), expected.size());
            // Equal lists could both be nearly empty, so at least half the signals must be found,
            // rounded down: 10 of 21.
            EXPECT_GE(found.size(), busy.signals.size() / 2);
            for (size_t i = 0; i < found.size(); ++i) {
                EXPECT_STREQ(found[i].text, expected[i].text);
                EXPECT_EQ(found[i].snr, expected[i].snr);
                EXPECT_EQ(found[i].freq, expected[i].freq);
                // The object's time excludes start_offset, which the table's record still
                // includes. The match is exact, with no tolerance.
                EXPECT_EQ(found[i].time - found[i].start_offset, expected[i].time);
                EXPECT_EQ(found[i].pass, expected[i].pass);
            }
        }
    }
}

// Audio of nothing decodes to nothing through every table, one pass or many.
TEST(SlotDecoderTable, SilenceGivesNoRecords) {
    const std::vector<float> silence(15 * 12000, 0.0f);
    for (const Config& c : configs) {
        for (int passes : {0, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << ", passes " << passes);
            bft8_test::TableRun run;
            run.passes = passes;
            std::vector<DecodeRecord> found;
            // Finding nothing must still count as success. Unlike the test above, all the runs
            // share the default context.
            EXPECT_TRUE(bft8_test::decode_through(bft8::default_context(), bft8::slot_decoder_of(c.protocol, c.decoder),
                                                  run, silence.data(), static_cast<int>(silence.size()),
                                                  bft8::RecordSink{keep, nullptr, &found}));
            EXPECT_TRUE(found.empty());
        }
    }
}

}  // namespace
