/*
 * Drives the spectrogram builder with synthetic audio and checks the level bytes it writes. Most
 * tests build a Builder from basic_config, assert that init succeeded, feed blocks of samples and
 * read the grid back through level(). The expected numbers follow from symbol length: 0.16 s for
 * FT8 and 0.048 s for FT4, so column k of frequency step 0 lies at (first_bin + k) / symbol length
 * hertz. The builder carries state from block to block, a sample history of fft_size and a count
 * of filled blocks, so each test or table row starts with a new one.
 */
#include "receive/spectrogram.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace bft8 {
namespace {

// Two time steps and two frequency steps over 100 to 3100 Hz. The grid length in seconds is left
// out here, which gives a grid of one slot.
SpectrogramConfig basic_config(int sample_rate, Protocol protocol) {
    return SpectrogramConfig{100.0f, 3100.0f, sample_rate, 2, 2, protocol};
}

// Ties init and release to a scope. The destructor also runs after a failed init, so release has
// to accept the state that a rejected configuration leaves behind; ok tells the test whether the
// grid may be used.
struct Builder {
    SpectrogramBuilder b{};
    bool ok;
    explicit Builder(const SpectrogramConfig& c) { ok = spectrogram_init(&b, &c); }
    ~Builder() { spectrogram_release(&b); }
    uint8_t level(int block, int t, int f, int k) const {
        // The layout is block, then time step, then frequency step, then column. With the FT8
        // geometry below, level(1, 0, 1, 64) reads byte 1924 + 481 + 64 = 2469. Nothing is bounds
        // checked.
        const Spectrogram& g = b.grid;
        return g.levels[block * g.bytes_per_block + (t * g.freq_steps + f) * g.bin_count + k];
    }
};

void feed(SpectrogramBuilder* b, const std::vector<float>& samples) {
    // Passes on whole blocks only; a shorter remainder at the end is dropped. The loop advances by
    // samples_per_block, so the builder must have been initialised successfully.
    for (size_t p = 0; p + b->samples_per_block <= samples.size(); p += b->samples_per_block)
        spectrogram_add_block(b, samples.data() + p);
}

std::vector<float> sinusoid(int count, double hz, int sample_rate, double amplitude = 1.0) {
    std::vector<float> x(count);
    for (int i = 0; i < count; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / sample_rate));
    return x;
}

TEST(Spectrogram, GeometryOfTheDecoderBandAt12000Hz) {
    struct Row {
        Protocol protocol;
        int spb, sps, fft, first, end, bins, capacity, bpb;
    };
    // FT8 worked through: 12000 x 0.16 = 1920 samples per block, halved per time step and doubled
    // for the transform. The band gives bins 100 x 0.16 = 16 up to 3100 x 0.16 = 496, with end
    // exclusive, so 481 columns; 15 / 0.16 = 93.75 leaves 93 whole blocks of 2 x 2 x 481 bytes.
    // For FT4 the band edges 4.8 and 148.8 round down to 4 and 148.
    const Row rows[] = {
            {Protocol::ft8, 1920, 960, 3840, 16, 497, 481, 93, 1924},
            {Protocol::ft4, 576, 288, 1152, 4, 149, 145, 156, 580},
    };
    for (const Row& r : rows) {
        Builder s(basic_config(12000, r.protocol));
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.b.samples_per_block, r.spb);
        EXPECT_EQ(s.b.samples_per_step, r.sps);
        EXPECT_EQ(s.b.fft_size, r.fft);
        EXPECT_EQ(s.b.first_bin, r.first);
        EXPECT_EQ(s.b.end_bin, r.end);
        EXPECT_EQ(s.b.grid.bin_count, r.bins);
        EXPECT_EQ(s.b.grid.capacity_blocks, r.capacity);
        EXPECT_EQ(s.b.grid.bytes_per_block, r.bpb);
        EXPECT_EQ(s.b.grid.filled_blocks, 0);
        EXPECT_EQ(s.b.grid.protocol, r.protocol);
        EXPECT_EQ(s.b.symbol_seconds, r.protocol == Protocol::ft8 ? 0.16f : 0.048f);
    }
}

TEST(Spectrogram, RejectsConfigurationsOutsideTheLimits) {
    struct Row {
        Protocol protocol;
        int rate;
        bool ok;
    };
    // The lower limits come from the highest column, whose second frequency step needs transform
    // bin 2 x 496 + 1 = 993 for FT8. At 6207 Hz a block has 993 samples and the 1986-point
    // transform just reaches that bin; at 6206 Hz it has 992 and does not. For FT4 the same sum
    // gives bin 297, reached at 6188 Hz.
    const Row rows[] = {
            {Protocol::ft8, 6206, false},   {Protocol::ft8, 6207, true},     {Protocol::ft4, 6187, false},
            {Protocol::ft4, 6188, true},    {Protocol::ft8, 384000, true},   {Protocol::ft8, 384001, false},
            {Protocol::ft4, 384000, true},  {Protocol::ft4, INT_MAX, false}, {Protocol::ft8, 0, false},
            {Protocol::ft8, -12000, false}, {Protocol::ft8, INT_MIN, false},
    };
    for (const Row& r : rows) {
        Builder s(basic_config(r.rate, r.protocol));
        EXPECT_EQ(s.ok, r.ok) << "rate " << r.rate;
        // A rejected configuration must leave these pointers null, so that no partly built state
        // remains for the caller.
        if (!r.ok) {
            EXPECT_EQ(s.b.window, nullptr);
            EXPECT_EQ(s.b.grid.levels, nullptr);
            EXPECT_EQ(s.b.transform.direct, nullptr);
            EXPECT_EQ(s.b.transform.forward, nullptr);
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SpectrogramConfig bad[] = {
            {100.0f, 3100.0f, 12000, 0, 2, Protocol::ft8},
            {100.0f, 3100.0f, 12000, 2, 0, Protocol::ft8},
            {100.0f, 3100.0f, 12000, 256, 2, Protocol::ft8},
            {nan, 3100.0f, 12000, 2, 2, Protocol::ft8},
            {100.0f, nan, 12000, 2, 2, Protocol::ft8},
            {3100.0f, 100.0f, 12000, 2, 2, Protocol::ft8},
            {-1.0f, 3100.0f, 12000, 2, 2, Protocol::ft8},
            // An odd transform length (1013 samples, one frequency step) cannot use the real transform.
            {100.0f, 1000.0f, 6337, 1, 1, Protocol::ft8},
            // More time steps than samples per block leave no samples per step.
            {100.0f, 300.0f, 700, 100, 2, Protocol::ft4},
            // A grid length below 0, above the limit or not a number.
            {100.0f, 3100.0f, 12000, 2, 2, Protocol::ft8, -1.0f},
            {100.0f, 3100.0f, 12000, 2, 2, Protocol::ft8, spectrogram_max_seconds + 0.1f},
            {100.0f, 3100.0f, 12000, 2, 2, Protocol::ft8, nan},
    };
    // The temporary Builder lives until the end of the statement, so ok is read before the release
    // runs.
    for (const SpectrogramConfig& c : bad) EXPECT_FALSE(Builder(c).ok) << c.low_hz << " " << c.sample_rate;
}

TEST(Spectrogram, FillsAtMostItsCapacityAndThenChangesNothing) {
    Builder s(basic_config(12000, Protocol::ft8));
    ASSERT_TRUE(s.ok);
    std::vector<float> audio = sinusoid(1920 * 100, 1000.0, 12000);
    for (int j = 0; j < 93; ++j) spectrogram_add_block(&s.b, audio.data() + j * 1920);
    EXPECT_EQ(s.b.grid.filled_blocks, 93);
    // Copies of history and levels are taken once the grid is full. The seven further blocks carry
    // real signal, so a builder that still shifted its history or wrote levels would show up in
    // the byte comparison.
    std::vector<float> history(s.b.history, s.b.history + s.b.fft_size);
    std::vector<uint8_t> levels(s.b.grid.levels, s.b.grid.levels + 93 * s.b.grid.bytes_per_block);
    for (int j = 93; j < 100; ++j) spectrogram_add_block(&s.b, audio.data() + j * 1920);
    EXPECT_EQ(s.b.grid.filled_blocks, 93);
    EXPECT_EQ(std::memcmp(history.data(), s.b.history, history.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(levels.data(), s.b.grid.levels, levels.size()), 0);
}

TEST(Spectrogram, HoldsTheSecondsAskedOrOneSlot) {
    struct Row {
        Protocol protocol;
        float seconds;
        int blocks;
    };
    // Only whole blocks count: 10 s of FT4 is 208.3 symbols and gives 208. Zero seconds means one
    // slot, while 0.1 s is shorter than an FT8 symbol and gives a valid grid with no blocks.
    const Row rows[] = {{Protocol::ft8, 0.0f, 93},  {Protocol::ft8, 18.4f, 115}, {Protocol::ft8, 60.0f, 375},
                        {Protocol::ft4, 0.0f, 156}, {Protocol::ft4, 10.0f, 208}, {Protocol::ft8, 0.1f, 0}};
    for (const Row& r : rows) {
        SpectrogramConfig config = basic_config(12000, r.protocol);
        config.seconds = r.seconds;
        Builder s(config);
        ASSERT_TRUE(s.ok) << r.seconds;
        EXPECT_EQ(s.b.grid.capacity_blocks, r.blocks) << r.seconds;
    }
}

TEST(Spectrogram, SilenceReadsTheLowestByte) {
    Builder s(basic_config(12000, Protocol::ft4));
    ASSERT_TRUE(s.ok);
    feed(&s.b, std::vector<float>(576 * 156, 0.0f));
    ASSERT_EQ(s.b.grid.filled_blocks, 156);
    for (int i = 0; i < 156 * s.b.grid.bytes_per_block; ++i) ASSERT_EQ(s.b.grid.levels[i], 0) << i;
}

TEST(Spectrogram, SubnormalSamplesEnterAsZero) {
    // Below FLT_MIN in magnitude a sample is taken as zero; FLT_MIN itself and everything above stay.
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float least = std::numeric_limits<float>::min();
    struct Row {
        float sample, kept;
    };
    const Row rows[] = {{tiny, 0.0f},   {-tiny, 0.0f},    {least * 0.5f, 0.0f}, {-least * 0.999f, 0.0f},
                        {least, least}, {-least, -least}, {1e-30f, 1e-30f},     {-0.0f, 0.0f}};
    for (const Row& r : rows) {
        Builder s(basic_config(12000, Protocol::ft4));
        ASSERT_TRUE(s.ok);
        // Four blocks are 2304 samples, twice the transform length of 1152, so the whole history
        // holds fed samples and none of its initial content.
        feed(&s.b, std::vector<float>(576 * 4, r.sample));
        for (int i = 0; i < s.b.fft_size; ++i) ASSERT_EQ(s.b.history[i], r.kept) << r.sample << " at " << i;
        if (r.kept == 0.0f)
            for (int i = 0; i < 4 * s.b.grid.bytes_per_block; ++i) ASSERT_EQ(s.b.grid.levels[i], 0) << i;
    }
}

TEST(Spectrogram, UnitSinusoidOnAColumnReads227OnceTheHistoryIsFull) {
    Builder s(basic_config(12000, Protocol::ft8));
    ASSERT_TRUE(s.ok);
    // 500 Hz x 0.16 s is bin 80, which is column 64 after first_bin 16. The 180000 samples make 93
    // blocks, and feed drops the last 1440.
    feed(&s.b, sinusoid(12000 * 15, 500.0, 12000));
    ASSERT_EQ(s.b.grid.filled_blocks, 93);
    // The window spans 3840 samples and moves on by 960 per step, so it is first full at the
    // fourth step, block 1 with t = 1. From there the level must stay constant and beat its
    // neighbours on both sides.
    for (int j = 1; j < 93; ++j) {
        for (int t = (j == 1 ? 1 : 0); t < 2; ++t) {
            ASSERT_EQ(s.level(j, t, 0, 64), 227) << j << " " << t;
            EXPECT_LT(s.level(j, t, 1, 64), 227);
            EXPECT_LT(s.level(j, t, 1, 63), 227);
            EXPECT_LT(s.level(j, t, 0, 63), 227);
            EXPECT_LT(s.level(j, t, 0, 65), 227);
        }
    }
    // The first windows see a partly zero history.
    EXPECT_LT(s.level(0, 0, 0, 64), s.level(0, 1, 0, 64));
    EXPECT_LT(s.level(0, 1, 0, 64), 227);
}

TEST(Spectrogram, ExtremeSamplesGiveDefinedLevels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float sample;
        uint8_t level;
    };
    // NaN poisons the whole transform and reads as the lowest byte; a finite sample whose power
    // overflows reads as the highest; a strong but finite sinusoid saturates at 255.
    const Row rows[] = {{nan, 0}, {3.0e38f, 255}};
    for (const Row& r : rows) {
        Builder s(basic_config(12000, Protocol::ft8));
        ASSERT_TRUE(s.ok);
        std::vector<float> audio(1920 * 3, 0.0f);
        // Sample 100 of block 1 falls within that block's first time step, so it is already in the
        // window read at level(1, 0). A single impulse spreads over all frequencies, which is why
        // every column is checked.
        audio[1920 + 100] = r.sample;
        feed(&s.b, audio);
        ASSERT_EQ(s.b.grid.filled_blocks, 3);
        for (int k = 0; k < s.b.grid.bin_count; ++k) EXPECT_EQ(s.level(1, 0, 0, k), r.level) << k;
    }
    Builder s(basic_config(12000, Protocol::ft8));
    ASSERT_TRUE(s.ok);
    feed(&s.b, sinusoid(1920 * 4, 500.0, 12000, 10.0));
    EXPECT_EQ(s.level(3, 0, 0, 64), 255);
}

TEST(Spectrogram, HighSampleRateKeepsColumnFrequencies) {
    Builder s(basic_config(48000, Protocol::ft4));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.b.samples_per_block, 2304);
    // 24 / 0.048 is 500 Hz, bin 24, and so column 20 after first_bin 4. The byte is the same 227
    // as at 12000 Hz, so the scaling does not depend on the sample rate or the transform length.
    feed(&s.b, sinusoid(2304 * 4, (4 + 20) / 0.048, 48000));
    EXPECT_EQ(s.level(3, 0, 0, 20), 227);
}

}  // namespace
}  // namespace bft8
