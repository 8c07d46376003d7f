// Fine synchronisation on synthetic baseband frames.
#include "ft8/sync.h"

#include <gtest/gtest.h>

#include <cstring>

#include "deep_test_util.h"

namespace bft8 {
namespace {

class FineSyncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tone_trig_fill(&trig); }
    void SetUp() override { sample_tones(tones); }
    float power(int start, int step = 0) {
        baseband_columns_fill(bb, &columns);
        return costas_power(columns, trig, start, step);
    }
    static ToneTrigTable trig;
    uint8_t tones[79];
    Baseband bb;
    BasebandColumns columns;
};
ToneTrigTable FineSyncTest::trig;

TEST_F(FineSyncTest, FindsFrameStartAndFrequency) {
    struct Case {
        int start;
        double offset_hz;
        int expected_step;
        float expected_offset;
    };
    for (const Case& c : {Case{100, 0.0, 0, 0.0f}, Case{100, 1.0, 2, 0.16f}, Case{100, -2.0, -4, -0.32f},
                          Case{80, 0.0, 0, 0.0f}}) {  // 100 ms before the initial index
        SCOPED_TRACE(testing::Message() << "start " << c.start << " offset " << c.offset_hz);
        baseband_frame(tones, c.start, c.offset_hz, &bb);
        FineSync sync = fine_sync_search(bb, trig, 100);
        EXPECT_EQ(sync.start_index, c.start);
        EXPECT_EQ(sync.offset_step, c.expected_step);
        EXPECT_EQ(sync.tone_offset, c.expected_offset);
    }
}

TEST_F(FineSyncTest, FrameTooLateIsFoundEarly) {
    baseband_frame(tones, 130, 0.0, &bb);  // 150 ms after the initial index
    FineSync sync = fine_sync_search(bb, trig, 100);
    EXPECT_LE(sync.start_index, 120);
    EXPECT_GE(sync.start_index, 112);
}

TEST_F(FineSyncTest, SilenceGivesTheFirstPosition) {
    std::memset(&bb, 0, sizeof bb);
    FineSync sync = fine_sync_search(bb, trig, 250);
    EXPECT_EQ(sync.start_index, 210);
    EXPECT_EQ(sync.offset_step, 0);
    EXPECT_EQ(sync.tone_offset, 0.0f);
    // Extreme initial indices neither overflow nor fail.
    EXPECT_EQ(fine_sync_search(bb, trig, 2147483647).offset_step, 0);
    EXPECT_EQ(fine_sync_search(bb, trig, -2147483647 - 1).offset_step, 0);
}

// One sync symbol of unit power per Costas tone: the power counts exactly the symbols inside.
TEST_F(FineSyncTest, SymbolsOutsideTheBasebandAddNothing) {
    // A frame from -50: symbols 0 and 1 (first samples -50, -18) lie partly outside.
    baseband_frame(tones, -50, 0.0, &bb);
    float p = power(-50);
    EXPECT_NEAR(p, 19 * 32.0f * 32.0f, 19 * 32.0f * 32.0f * 1e-4f);

    // The last sync symbol's first sample is 3168 at start 672 and 3169 at 673.
    baseband_frame(tones, 672, 0.0, &bb);
    EXPECT_NEAR(power(672), 21 * 1024.0f, 21 * 1024.0f * 1e-4f);
    baseband_frame(tones, 673, 0.0, &bb);
    EXPECT_NEAR(power(673), 20 * 1024.0f, 20 * 1024.0f * 1e-4f);
    EXPECT_EQ(power(2147483647), 0.0f);
    EXPECT_EQ(power(-2147483647 - 1, 5), 0.0f);
}

}  // namespace
}  // namespace bft8
