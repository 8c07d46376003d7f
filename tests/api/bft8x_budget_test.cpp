// A decode's time budget: one that runs out returns the records found so far and says so in
// bft8x_decode_info; one that does not run out changes nothing.
// No figure of speed is asserted: a budget of 1 ms is far below what a busy slot takes with any
// decoder, and the growing budgets end at an hour, far above.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bft8x.h"
#include "busy_slots.h"
#include "slot_synth.h"

namespace {

struct Case {
    const char* name;
    int protocol;
    int decoder;
};

// Each loop over candidates that asks the budget: the basic decoders' (one for both protocols), the
// deep FT8 decoder's, the strongest FT8 decoder's passes and the deep FT4 decoder's.
const Case cases[] = {
        {"FT8 basic", BFT8X_FT8, BFT8X_DECODER_BASIC},
        {"FT8 deep", BFT8X_FT8, BFT8X_DECODER_DEEP},
        {"FT8 best", BFT8X_FT8, BFT8X_DECODER_BEST},
        {"FT4 best", BFT8X_FT4, BFT8X_DECODER_BEST},
};

const std::vector<float>& busy_audio(int protocol) {
    using namespace bft8_test;
    static const std::vector<float> ft8 = make_slot(busy_ft8_slot().setup, busy_ft8_slot().signals);
    static const std::vector<float> ft4 = make_slot(busy_ft4_slot().setup, busy_ft4_slot().signals);
    return protocol == BFT8X_FT4 ? ft4 : ft8;
}

struct Outcome {
    int count;
    bft8x_decode_info info;
    std::set<std::string> texts;
};

Outcome decode(bft8x_decoder* decoder, const std::vector<float>& audio) {
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    Outcome out{};
    out.info.size = sizeof out.info;
    out.count = bft8x_decode(decoder, audio.data(), static_cast<int>(audio.size()), records.data(), BFT8X_MAX_RECORDS,
                             &out.info);
    for (int i = 0; i < out.count; ++i) out.texts.insert(records[i].text);
    return out;
}

// A decode of the busy slot by a new object with this budget.
Outcome decode_with_budget(const Case& c, int budget_ms) {
    bft8x_config config;
    bft8x_config_init(&config, c.protocol);
    config.decoder = c.decoder;
    config.time_budget_ms = budget_ms;
    bft8x_decoder* decoder = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    const Outcome out = decode(decoder, busy_audio(c.protocol));
    bft8x_decoder_destroy(decoder);
    return out;
}

TEST(Bft8xBudget, RunningOutReturnsTheRecordsSoFarAndSaysSo) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bft8_test::BusySlot& busy =
                c.protocol == BFT8X_FT4 ? bft8_test::busy_ft4_slot() : bft8_test::busy_ft8_slot();
        const Outcome tiny = decode_with_budget(c, 1);
        ASSERT_GE(tiny.count, 0) << bft8x_strerror(tiny.count);
        EXPECT_EQ(tiny.info.out_of_time, 1);
        EXPECT_LT(static_cast<size_t>(tiny.count), busy.signals.size());
    }
}

TEST(Bft8xBudget, WhatARunReturnsIsPartOfTheWhole) {
    // Growing budgets on one decoder (the collector is the same for all): whatever a run returns is
    // part of the whole, and a run that did not run out returns the whole.
    const Case& c = cases[0];
    const Outcome full = decode_with_budget(c, 0);
    ASSERT_GT(full.count, 3);
    EXPECT_EQ(full.info.out_of_time, 0);
    // The candidates examined are those before the budget ran out.
    EXPECT_LT(decode_with_budget(c, 1).info.candidates, full.info.candidates);
    for (int budget = 4; budget <= 3600 * 1000; budget *= 4) {
        SCOPED_TRACE(budget);
        const Outcome part = decode_with_budget(c, budget);
        ASSERT_GE(part.count, 0);
        for (const std::string& text : part.texts) EXPECT_EQ(full.texts.count(text), 1u) << text;
        if (part.info.out_of_time == 0) {
            EXPECT_EQ(part.texts, full.texts);
            break;
        }
        EXPECT_LE(part.count, full.count);
        EXPECT_LE(part.info.candidates, full.info.candidates);
    }
}

}  // namespace
