#include "receive/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "grid_fixture.h"
#include "frame/tones.h"

namespace bft8 {
namespace {

std::vector<uint8_t> ft8_sync_only() {
    std::vector<uint8_t> tones(79, 0);
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 7; ++k) tones[ft8_costas_starts[b] + k] = ft8_costas_array[k];
    return tones;
}

// Sync symbols of FT4 on their tones; the other symbols are left at the floor by painting nothing there.
void paint_ft4_sync(GridFixture& g, int start, int base, uint8_t level) {
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 4; ++k) {
            int j = start + ft4_sync_starts[b] + k;
            if (j >= 0 && j < g.grid.filled_blocks) g.at(j, base + ft4_sync_blocks[4 * b + k]) = level;
        }
}

void paint_ft8_sync(GridFixture& g, int start, int base, uint8_t level) {
    std::vector<uint8_t> tones = ft8_sync_only();
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 7; ++k) {
            int j = start + ft8_costas_starts[b] + k;
            if (j >= 0 && j < g.grid.filled_blocks) g.at(j, base + tones[ft8_costas_starts[b] + k]) = level;
        }
}

TEST(Candidates, FlatOrEmptyGridsGiveNothing) {
    for (Protocol p : {Protocol::ft8, Protocol::ft4}) {
        GridFixture flat(p, 100, 93, 2, 2, 77);
        Candidate c{0, 3, 10, 1, 1};
        EXPECT_EQ(costas_score_ft8(&flat.grid, &c), 0);
        EXPECT_EQ(costas_score_ft4(&flat.grid, &c), 0);
        Candidate out[10];
        EXPECT_EQ(find_candidates(&flat.grid, 10, out, 1), 0);
        GridFixture empty(p, 100, 93);
        empty.grid.filled_blocks = 0;
        EXPECT_EQ(find_candidates(&empty.grid, 10, out, 1), 0);
        EXPECT_EQ(find_candidates(&flat.grid, 0, out, -1000), 0);
        GridFixture narrow(p, p == Protocol::ft8 ? 7 : 3, 93);
        EXPECT_EQ(find_candidates(&narrow.grid, 10, out, -1000), 0);
    }
}

TEST(Candidates, SyncEdgeTonesAreComparedOnlyInsideTheBand) {
    // Strong levels just outside the tone band must not enter the score: every difference the score
    // takes is then sync level minus floor.
    GridFixture ft8(Protocol::ft8, 60, 93);
    for (int j = 0; j < 93; ++j) ft8.at(j, 19) = ft8.at(j, 28) = 255;
    paint_ft8_sync(ft8, 5, 20, 100);
    Candidate c{0, 5, 20, 0, 0};
    EXPECT_EQ(costas_score_ft8(&ft8.grid, &c), 100);

    GridFixture ft4(Protocol::ft4, 60, 156);
    for (int j = 0; j < 156; ++j) ft4.at(j, 19) = ft4.at(j, 24) = 255;
    paint_ft4_sync(ft4, 5, 20, 100);
    EXPECT_EQ(costas_score_ft4(&ft4.grid, &c), 100);
}

TEST(Candidates, ScoresOnlyTheSymbolsInsideTheGrid) {
    // A frame starting 10 blocks before the grid keeps only its second and third Costas blocks.
    GridFixture g(Protocol::ft8, 481, 93);
    g.add_floor(40, 7);
    paint_ft8_sync(g, -10, 200, 140);
    Candidate out[5];
    ASSERT_EQ(find_candidates(&g.grid, 5, out, 10), 5);
    EXPECT_EQ(out[0].start_block, -10);
    EXPECT_EQ(out[0].base_bin, 200);
    EXPECT_GT(out[0].sync_score, 80);

    // The last columns of the standard band are searched, no further.
    GridFixture edge(Protocol::ft8, 481, 93);
    edge.add_floor(40, 9);
    paint_ft8_sync(edge, 3, 473, 140);
    ASSERT_GE(find_candidates(&edge.grid, 5, out, 10), 1);
    EXPECT_EQ(out[0].base_bin, 473);
    GridFixture edge4(Protocol::ft4, 145, 156);
    edge4.add_floor(40, 9);
    paint_ft4_sync(edge4, 3, 141, 140);
    ASSERT_GE(find_candidates(&edge4.grid, 5, out, 10), 1);
    EXPECT_EQ(out[0].base_bin, 141);
}

TEST(Candidates, SearchesTheStartBlocksAskedWithinTheGrid) {
    // A frame on a grid of 115 blocks is found exactly when its start lies in the range searched; a
    // range beyond the grid is cut to as many blocks either side as the grid holds.
    struct Row {
        StartBlocks starts;
        int painted;
        bool found;
    };
    const Row rows[] = {{default_start_blocks, 30, false},
                        {default_start_blocks, -10, true},
                        {{2, 35}, 30, true},
                        {{2, 35}, -10, false},
                        {{2, 35}, 2, true},
                        {{-30000, 30000}, 100, true},
                        {{-30000, 30000}, -60, true},
                        {{40, 20}, 30, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.starts.first << ".." << r.starts.last << " frame at " << r.painted);
        GridFixture g(Protocol::ft8, 481, 115);
        g.add_floor(40, 7);
        paint_ft8_sync(g, r.painted, 200, 140);
        Candidate out[5];
        const int n = find_candidates(&g.grid, 5, out, 10, r.starts);
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(out[i].start_block, std::max(r.starts.first, -115));
            EXPECT_LE(out[i].start_block, std::min(r.starts.last, 115));
        }
        EXPECT_EQ(n > 0 && out[0].start_block == r.painted && out[0].base_bin == 200, r.found);
    }
}

// All positions with their scores, computed one by one, for comparison with the bounded search.
std::vector<int> all_scores(const Spectrogram* g, int min_score) {
    std::vector<int> scores;
    int tones = g->protocol == Protocol::ft8 ? 8 : 4;
    for (int t = 0; t < g->time_steps; ++t)
        for (int f = 0; f < g->freq_steps; ++f)
            for (int s = -10; s <= 19; ++s)
                for (int b = 0; b + tones <= g->bin_count; ++b) {
                    Candidate c{0, static_cast<int16_t>(s), static_cast<int16_t>(b), static_cast<uint8_t>(t),
                                static_cast<uint8_t>(f)};
                    int score = g->protocol == Protocol::ft8 ? costas_score_ft8(g, &c) : costas_score_ft4(g, &c);
                    if (score >= min_score) scores.push_back(score);
                }
    std::sort(scores.rbegin(), scores.rend());
    return scores;
}

TEST(Candidates, KeepsTheBestPositionsHighestFirst) {
    for (Protocol p : {Protocol::ft8, Protocol::ft4}) {
        GridFixture g(p, 150, p == Protocol::ft8 ? 93 : 156, 2, 2);
        g.add_floor(30, 11);
        for (int i = 0; i < 6; ++i) {
            if (p == Protocol::ft8)
                paint_ft8_sync(g, 2 * i - 3, 10 + 22 * i, static_cast<uint8_t>(60 + 12 * i));
            else
                paint_ft4_sync(g, 2 * i - 3, 10 + 22 * i, static_cast<uint8_t>(60 + 12 * i));
        }
        // A minimum of 0 lets thousands of floor positions qualify, 10 only the painted ones.
        for (int min_score : {0, 10}) {
            std::vector<int> expected = all_scores(&g.grid, min_score);
            ASSERT_GT(expected.size(), min_score == 0 ? 1000u : 5u);
            // Fewer qualifying positions than room: all of them. More: exactly the best max.
            for (size_t max : {expected.size() + 5, size_t{20}}) {
                std::vector<Candidate> out(max);
                int n = find_candidates(&g.grid, static_cast<int>(max), out.data(), min_score);
                ASSERT_EQ(static_cast<size_t>(n), std::min(max, expected.size()));
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(out[i].sync_score, expected[i]) << i;
                    int rescored = p == Protocol::ft8 ? costas_score_ft8(&g.grid, &out[i])
                                                      : costas_score_ft4(&g.grid, &out[i]);
                    ASSERT_EQ(rescored, out[i].sync_score);
                }
            }
        }
    }
}

TEST(Candidates, ALaterEqualScoreDoesNotDisplaceAKeptOne) {
    GridFixture g(Protocol::ft8, 400, 93);
    paint_ft8_sync(g, 4, 100, 120);
    paint_ft8_sync(g, 4, 300, 120);
    Candidate out[1];
    ASSERT_EQ(find_candidates(&g.grid, 1, out, 10), 1);
    EXPECT_EQ(out[0].base_bin, 100);
    paint_ft8_sync(g, 4, 300, 121);
    ASSERT_EQ(find_candidates(&g.grid, 1, out, 10), 1);
    EXPECT_EQ(out[0].base_bin, 300);
}

}  // namespace
}  // namespace bft8
