// GFSK synthesis step by step, and the finished waveform checked by measuring it: the frequency in
// the middle of every symbol and the continuity of the phase across every symbol boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "common/protocol.h"
#include "test_support.h"
#include "transmit/waveform.h"

using namespace bft8;

namespace {

struct RateCase {
    int protocol;  // index into the protocol tables
    int sample_rate;
    int n;
};

const RateCase rate_cases[] = {
        {0, 12000, 1920}, {0, 48000, 7680}, {0, 44100, 7056},
        {1, 12000, 576},  {1, 48000, 2304}, {1, 44100, 2117},  // 2116.8 rounds up
};

// How far x[j-1] + x[j+1] - 2 cos(omega) x[j] stays from zero when omega may lie anywhere between the
// two given frequencies: a continuous phase keeps it tiny, a phase jump of delta makes it about
// delta |cos(phase)|.
double recurrence_residual(const float* x, size_t j, double f_low, double f_high, int sample_rate) {
    double c_high = std::cos(two_pi * f_low / sample_rate);
    double c_low = std::cos(two_pi * f_high / sample_rate);
    double sum = static_cast<double>(x[j - 1]) + x[j + 1];
    double c = x[j] != 0.0f ? std::clamp(sum / (2.0 * x[j]), c_low, c_high) : c_low;
    return std::fabs(sum - 2.0 * c * x[j]);
}

std::vector<uint8_t> random_tones(std::mt19937_64& rng, int count, int tone_count) {
    std::vector<uint8_t> tones(static_cast<size_t>(count));
    for (auto& t : tones) t = static_cast<uint8_t>(rng() % static_cast<uint64_t>(tone_count));
    return tones;
}

}  // namespace

TEST(Waveform, SamplesPerSymbol) {
    for (const auto& c : rate_cases)
        EXPECT_EQ(samples_per_symbol(c.sample_rate, symbol_period[c.protocol]), c.n)
                << "protocol " << c.protocol << " at " << c.sample_rate;
    // Rates too low for one sample per symbol, and rates that are not positive.
    EXPECT_EQ(samples_per_symbol(3, symbol_period[0]), 0);
    EXPECT_EQ(samples_per_symbol(4, symbol_period[0]), 1);
    EXPECT_EQ(samples_per_symbol(10, symbol_period[1]), 0);
    EXPECT_EQ(samples_per_symbol(11, symbol_period[1]), 1);
    EXPECT_EQ(samples_per_symbol(0, symbol_period[0]), 0);
    EXPECT_EQ(samples_per_symbol(INT_MIN, symbol_period[1]), 0);
    // The largest rate stays far inside int.
    EXPECT_NEAR(samples_per_symbol(INT_MAX, symbol_period[0]), 0.16 * 2147483648.0, 64.0);
}

TEST(Waveform, PulseAtItsLandmarks) {
    struct Case {
        int n;
        float c;
        float centre;
    };
    const Case cases[] = {
            {1920, gfsk_shaping[0], 1.0f}, {576, gfsk_shaping[1], 0.99984f}, {7680, gfsk_shaping[0], 1.0f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << k.n);
        std::vector<float> pulse(3 * static_cast<size_t>(k.n));
        gfsk_pulse(k.n, k.c, pulse.data());
        EXPECT_EQ(pulse[0], 0.0f);
        EXPECT_FLOAT_EQ(pulse[static_cast<size_t>(k.n)], 0.5f);
        EXPECT_FLOAT_EQ(pulse[2 * static_cast<size_t>(k.n)], 0.5f);
        EXPECT_NEAR(pulse[static_cast<size_t>(3 * k.n / 2)], k.centre, 1e-5f);
        EXPECT_EQ(*std::max_element(pulse.begin(), pulse.end()), pulse[static_cast<size_t>(3 * k.n / 2)]);
    }
}

TEST(Waveform, SteadyToneHasSteadyPhaseStepIncludingBothEnds) {
    // The pulses of neighbouring symbols add up to one, and the dummy symbols keep the first and last
    // half periods on the tone too: every output sample advances by base + tone x k.
    const int n = 576, symbols = 105;
    const float base = gfsk_base_step(1500.0f, 12000), k = gfsk_tone_step(n);
    std::vector<float> pulse(3 * n), steps((symbols + 2) * static_cast<size_t>(n));
    gfsk_pulse(n, gfsk_shaping[1], pulse.data());
    for (int tone = 0; tone < 4; ++tone) {
        std::vector<uint8_t> tones(symbols, static_cast<uint8_t>(tone));
        gfsk_phase_steps(tones.data(), symbols, n, base, k, pulse.data(), steps.data());
        for (size_t j = n; j < static_cast<size_t>(symbols + 1) * n; ++j)
            ASSERT_NEAR(steps[j], base + static_cast<float>(tone) * k, 1e-6f) << "tone " << tone << ", step " << j;
    }
}

TEST(Waveform, StepsOfToneAndFrequency) {
    EXPECT_FLOAT_EQ(gfsk_tone_step(1920), static_cast<float>(two_pi / 1920));
    EXPECT_FLOAT_EQ(gfsk_base_step(1000.0f, 12000), static_cast<float>(1000.0 * two_pi / 12000));
    EXPECT_FLOAT_EQ(gfsk_base_step(-750.0f, 48000), static_cast<float>(-750.0 * two_pi / 48000));
    // A step beyond float range is taken modulo 2 pi rather than overflowing.
    for (float f : {FLT_MAX, -FLT_MAX}) {
        float step = gfsk_base_step(f, 4);
        EXPECT_TRUE(std::isfinite(step));
        EXPECT_LE(std::fabs(step), two_pi);
    }
}

TEST(Waveform, RampsOfAnEighthSymbol) {
    struct Case {
        int n;
        int ramp;
    };
    const Case cases[] = {{1920, 240}, {576, 72}, {2117, 264}, {8, 1}, {7, 0}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n);
        const size_t count = 79 * static_cast<size_t>(c.n);
        std::vector<float> x(count, 1.0f);
        gfsk_apply_ramps(c.n, count, x.data());
        if (c.ramp > 0) {
            EXPECT_EQ(x[0], 0.0f);
            EXPECT_EQ(x[count - 1], 0.0f);
        }
        for (int r = 0; r < c.ramp; ++r) {
            ASSERT_EQ(x[static_cast<size_t>(r)], x[count - 1 - static_cast<size_t>(r)]) << r;
            if (r > 0) {
                ASSERT_GT(x[static_cast<size_t>(r)], x[static_cast<size_t>(r - 1)]) << r;
            }
            ASSERT_LT(x[static_cast<size_t>(r)], 1.0f) << r;
        }
        EXPECT_EQ(x[static_cast<size_t>(c.ramp)], 1.0f);
        EXPECT_EQ(x[count - 1 - static_cast<size_t>(c.ramp)], 1.0f);
        // Half way up the raised cosine.
        if (c.ramp >= 2 && c.ramp % 2 == 0) {
            EXPECT_NEAR(x[static_cast<size_t>(c.ramp / 2)], 0.5f, 1e-6f);
        }
    }
}

TEST(Waveform, MeasuredFrequencyAndContinuousPhase) {
    uint64_t seed = transmit_test_seed();
    SCOPED_TRACE(::testing::Message() << "BFT8_TEST_SEED=" << seed);
    std::mt19937_64 rng(seed);
    for (const auto& rc : rate_cases) {
        SCOPED_TRACE(::testing::Message() << "protocol " << rc.protocol << " at " << rc.sample_rate);
        const int symbols = symbol_count[rc.protocol], n = rc.n;
        const float frequency = 600.0f + static_cast<float>(rng() % 2000);
        std::vector<uint8_t> tones = random_tones(rng, symbols, tone_count[rc.protocol]);
        const size_t count = static_cast<size_t>(symbols) * n;
        std::vector<float> x(count);
        ASSERT_TRUE(gfsk_synthesise(tones.data(), symbols, n, gfsk_shaping[rc.protocol], frequency, rc.sample_rate,
                                    x.data()));

        EXPECT_EQ(x[0], 0.0f);
        EXPECT_EQ(x[count - 1], 0.0f);
        float peak = 0;
        for (float v : x) peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 1.0f);
        EXPECT_GT(peak, 0.999f);

        const double spacing = static_cast<double>(rc.sample_rate) / n;
        const auto tone_frequency = [&](int i) {
            return frequency + spacing * tones[static_cast<size_t>(std::clamp(i, 0, symbols - 1))];
        };
        // FT4's wider pulse (bandwidth-time product 1.0) lets the neighbours reach a little further
        // into each symbol: about 0.002 spacings, against 0.0001 for FT8.
        const double tolerance[2] = {5e-4, 5e-3};
        for (int i = 0; i < symbols; ++i) {
            // The middle quarter of the symbol, clear of the transitions and the end ramps.
            size_t start = static_cast<size_t>(i) * n;
            double f = measured_frequency(x.data(), start + 3 * n / 8, start + 5 * n / 8, rc.sample_rate);
            ASSERT_NEAR(f, tone_frequency(i), tolerance[rc.protocol] * spacing) << "symbol " << i;
        }
        for (int i = 1; i < symbols; ++i) {
            // Around the boundary the frequency lies between the tones of the nearby symbols.
            double f_low = tone_frequency(i - 2), f_high = f_low;
            for (int s = i - 1; s <= i + 1; ++s) {
                f_low = std::min(f_low, tone_frequency(s));
                f_high = std::max(f_high, tone_frequency(s));
            }
            size_t boundary = static_cast<size_t>(i) * n;
            for (size_t j = boundary - 2; j <= boundary + 2; ++j)
                ASSERT_LT(recurrence_residual(x.data(), j, f_low, f_high, rc.sample_rate), 1e-4)
                        << "boundary " << i << ", sample " << j;
        }
    }
}
