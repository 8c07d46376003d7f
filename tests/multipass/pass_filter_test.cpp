// The candidate filter of later passes: which coarse positions a change reaches, and which
// positions a pass skips.
#include "multipass/pass_filter.h"

#include <gtest/gtest.h>

namespace {

using bft8::Protocol;

// A change reaches a candidate whose cut-out band overlaps the changed transmission's tones and a
// tone spacing either side: tone 0 within 9.5 spacings either way (FT8: 59.375 Hz) or 5.5 (FT4:
// 114.58 Hz), at a start within the transmission and half a second.
TEST(PassFilter, ChangeReachesTheCandidatesWhoseBandItOverlaps) {
    struct Case {
        Protocol protocol;
        float dt, df;  // candidate minus change
        bool reaches;
    };
    const Case cases[] = {
            {Protocol::ft8, 0.0f, 0.0f, true},    {Protocol::ft8, 0.3f, 59.0f, true},
            {Protocol::ft8, 0.0f, -59.0f, true},  {Protocol::ft8, 0.0f, 60.0f, false},
            {Protocol::ft8, 0.0f, -60.0f, false}, {Protocol::ft8, 13.0f, 0.0f, true},
            {Protocol::ft8, 13.2f, 0.0f, false},  {Protocol::ft4, 0.0f, 114.0f, true},
            {Protocol::ft4, 0.0f, -114.0f, true}, {Protocol::ft4, 0.0f, 115.5f, false},
            {Protocol::ft4, -5.4f, 20.0f, true},  {Protocol::ft4, -5.6f, 20.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.protocol == Protocol::ft8 ? "FT8" : "FT4") << " dt " << c.dt << " df "
                                        << c.df);
        EXPECT_EQ(bft8::change_reaches(c.protocol, 0.5f, 1500.0f, 0.5f + c.dt, 1500.0f + c.df), c.reaches);
    }
}

// A position examined in one pass is skipped in the next unless a change reaches it; a position
// no pass examined is examined where a change reaches it, and elsewhere by FT4 only; a pass that
// lost count of its changes skips nothing.
TEST(PassFilter, SkipsPositionsExaminedBeforeAndUnchanged) {
    struct Case {
        Protocol protocol;
        bool new_elsewhere;  // a position not examined before, far from every change, is examined
    };
    for (const Case& c : {Case{Protocol::ft8, false}, Case{Protocol::ft4, true}}) {
        SCOPED_TRACE(c.protocol == Protocol::ft8 ? "FT8" : "FT4");
        bft8::PassFilter filter(c.protocol, c.protocol == Protocol::ft8);
        ASSERT_TRUE(filter.ok());
        bft8::CandidateFilter* hook = filter.filter();
        for (float f : {500.0f, 1000.0f, 1040.0f}) EXPECT_TRUE(bft8::candidate_wanted(hook, 0.6f, f));
        bft8::pass_filter_note_change(filter, 0.5f, 1010.0f);
        bft8::pass_filter_next_pass(filter);
        EXPECT_FALSE(bft8::candidate_wanted(hook, 0.6f, 500.0f));  // unchanged
        EXPECT_TRUE(bft8::candidate_wanted(hook, 0.6f, 1000.0f));  // the change reaches it
        EXPECT_TRUE(bft8::candidate_wanted(hook, 0.6f, 1040.0f));
        EXPECT_TRUE(bft8::candidate_wanted(hook, 0.76f, 1010.0f));  // new, where the change is
        EXPECT_EQ(bft8::candidate_wanted(hook, 0.76f, 500.0f), c.new_elsewhere);
        bft8::pass_filter_next_pass(filter);  // nothing changed
        for (float t : {0.6f, 0.76f}) EXPECT_FALSE(bft8::candidate_wanted(hook, t, 500.0f));
        EXPECT_FALSE(bft8::candidate_wanted(hook, 0.6f, 1000.0f));

        for (int i = 0; i <= bft8::candidate_filter_max_changes; ++i)
            bft8::pass_filter_note_change(filter, 0.5f, 2800.0f);
        bft8::pass_filter_next_pass(filter);
        EXPECT_TRUE(bft8::candidate_wanted(hook, 0.6f, 500.0f));
    }
}

}  // namespace
