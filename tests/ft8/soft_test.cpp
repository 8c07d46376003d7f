// Symbol spectra, bit metrics, normalisation and SNR.
#include "ft8/soft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "deep_test_util.h"
#include "frame/crc.h"
#include "frame/ldpc_encode.h"

namespace bft8 {
namespace {

class SymbolMetricsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tone_trig_fill(&trig); }
    void SetUp() override { sample_tones(tones); }
    static ToneTrigTable trig;
    uint8_t tones[79];
    Baseband bb;
    SymbolSpectra spectra;
    BitMetricSet metrics;
};
ToneTrigTable SymbolMetricsTest::trig;

// The codeword of the payload whose tones sample_tones gives.
void sample_codeword(uint8_t codeword[22]) {
    const uint8_t payload[10] = {0x9C, 0x41, 0x2E, 0x07, 0xB3, 0x58, 0xD1, 0x6A, 0x2F, 0x40};
    uint8_t pwc[12];
    make_payload_with_crc(payload, pwc);
    make_codeword(pwc, codeword);
}

FineSync sync_at(int start, int step = 0) { return FineSync{start, step, tone_offset_of_step(step)}; }

TEST_F(SymbolMetricsTest, IdealFrameMatchesEverySyncSymbol) {
    baseband_frame(tones, 100, 0.0, &bb);
    EXPECT_EQ(symbol_spectra_compute(bb, trig, sync_at(100), &spectra), 21);
    for (int s = 0; s < 79; ++s) {
        const kiss_fft_cpx& sent = spectra.tones[s][tones[s]];
        EXPECT_NEAR(std::hypot(sent.r, sent.i), 32.0, 1e-3) << s;
    }
    // Off the frame start the sync symbols no longer line up.
    EXPECT_LT(symbol_spectra_compute(bb, trig, sync_at(116), &spectra), 21);
}

TEST_F(SymbolMetricsTest, SymbolsOutsideTheBasebandAreZero) {
    baseband_frame(tones, -40, 0.0, &bb);
    symbol_spectra_compute(bb, trig, sync_at(-40), &spectra);
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(spectra.tones[0][t].r, 0.0f);
        EXPECT_EQ(spectra.tones[1][t].i, 0.0f);
    }
    EXPECT_NEAR(std::hypot(spectra.tones[2][tones[2]].r, spectra.tones[2][tones[2]].i), 32.0, 1e-3);
}

// The codeword the frame carries comes back as the signs of all four sets.
TEST_F(SymbolMetricsTest, IdealFrameMetricsCarryTheCodeword) {
    uint8_t codeword[22];
    sample_codeword(codeword);
    baseband_frame(tones, 100, 0.0, &bb);
    symbol_spectra_compute(bb, trig, sync_at(100), &spectra);
    bit_metrics_compute(spectra, 0.0f, &metrics);
    const float* sets[4] = {metrics.metrics_1sym, metrics.metrics_2sym, metrics.metrics_3sym, metrics.metrics_1sym_rel};
    for (int set = 0; set < 4; ++set) {
        for (int k = 0; k < 174; ++k) {
            int bit = (codeword[k / 8] >> (7 - k % 8)) & 1;
            ASSERT_EQ(sets[set][k] > 0.0f, bit == 1) << "set " << set << " bit " << k;
        }
    }
}

// The last group of each half is short: for n = 3 bits 81..86 come from two symbols. Changing only
// the two last symbols of the first half must change exactly those bits of metrics_3sym.
TEST_F(SymbolMetricsTest, ShortLastGroupsCoverTheLastBits) {
    baseband_frame(tones, 100, 0.0, &bb);
    symbol_spectra_compute(bb, trig, sync_at(100), &spectra);
    BitMetricSet before;
    bit_metrics_compute(spectra, 0.0f, &before);
    SymbolSpectra changed = spectra;
    for (int s : {34, 35})
        for (int t = 0; t < 8; ++t) changed.tones[s][t] = kiss_fft_cpx{5.0f * t, 1.0f};
    BitMetricSet after;
    bit_metrics_compute(changed, 0.0f, &after);
    // Normalisation divides by a positive spread, so signs tell which bits the change reached.
    int moved_outside = 0;
    for (int k = 0; k < 174; ++k) {
        bool moved = (before.metrics_3sym[k] > 0) != (after.metrics_3sym[k] > 0);
        if (moved && (k < 81 || k > 86)) ++moved_outside;
    }
    EXPECT_EQ(moved_outside, 0);
    int moved_inside = 0;
    for (int k = 81; k <= 86; ++k) moved_inside += (before.metrics_3sym[k] > 0) != (after.metrics_3sym[k] > 0);
    EXPECT_GT(moved_inside, 0);
}

// The soft values exactly as defined: every combination's magnitude, maxima over the combinations
// with each bit set and clear, in plain loops; the coherent sets over the phase-aligned amplitudes.
void reference_bit_metrics(const SymbolSpectra& plain, float tone_offset, BitMetricSet* m) {
    SymbolSpectra aligned;
    symbol_phases_align(plain, tone_offset, &aligned);
    float* sets[4] = {nullptr, m->metrics_1sym, m->metrics_2sym, m->metrics_3sym};
    for (int n = 1; n <= 3; ++n) {
        const SymbolSpectra& spectra = n == 1 ? plain : aligned;
        for (int half = 0; half < 2; ++half) {
            const int first = half ? 43 : 7, offset = half ? 87 : 0;
            for (int g = 0; g < 29; g += n) {
                const int u = n < 29 - g ? n : 29 - g;
                static float a[512];
                float top = 0.0f;
                for (int h = 0; h < (1 << (3 * u)); ++h) {
                    kiss_fft_cpx z = {0.0f, 0.0f};
                    for (int j = 0; j < u; ++j) {
                        const kiss_fft_cpx& x =
                                spectra.tones[first + g + j][ft8_gray_map[(h >> (3 * (u - 1 - j))) & 7]];
                        z.r = z.r + x.r;
                        z.i = z.i + x.i;
                    }
                    a[h] = sqrtf(z.r * z.r + z.i * z.i);
                    if (a[h] > top) top = a[h];
                }
                for (int r = 0; r < 3 * u; ++r) {
                    const int mask = 1 << (3 * u - 1 - r);
                    float one = -1.0e30f, zero = -1.0e30f;
                    for (int h = 0; h < (1 << (3 * u)); ++h) {
                        if ((h & mask) && a[h] > one) one = a[h];
                        if (!(h & mask) && a[h] > zero) zero = a[h];
                    }
                    const int k = 3 * g + r + offset;
                    sets[n][k] = one - zero;
                    if (n == 1) m->metrics_1sym_rel[k] = top > 0.0f ? (one - zero) / top : 0.0f;
                }
            }
        }
    }
    for (float* set : {m->metrics_1sym, m->metrics_2sym, m->metrics_3sym, m->metrics_1sym_rel}) metrics_normalize(set);
}

TEST_F(SymbolMetricsTest, SoftValuesEqualTheirDefinitionBitForBit) {
    const uint64_t seed = deep_test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    uint64_t state = seed;
    auto next_float = [&state]() {  // splitmix64 to a float in -8..8
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<float>(static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0 * 16.0 - 8.0);
    };
    for (int trial = 0; trial < 6; ++trial) {
        for (int s = 0; s < 79; ++s)
            for (int t = 0; t < 8; ++t) spectra.tones[s][t] = kiss_fft_cpx{next_float(), next_float()};
        if (trial >= 3) {  // ties, zeros and non-finite values
            spectra.tones[10][3] = kiss_fft_cpx{NAN, 0.0f};
            spectra.tones[50][0] = kiss_fft_cpx{INFINITY, 1.0f};
            for (int t = 0; t < 8; ++t) spectra.tones[20][t] = kiss_fft_cpx{0.0f, -0.0f};
            for (int t = 0; t < 8; ++t) spectra.tones[60][t] = spectra.tones[61][t] = kiss_fft_cpx{1.0f, 1.0f};
            if (trial == 5)
                for (int t = 0; t < 8; ++t) spectra.tones[30][t] = kiss_fft_cpx{NAN, NAN};
        }
        const float tone_offset = tone_offset_of_step(trial - 3);
        BitMetricSet expected;
        reference_bit_metrics(spectra, tone_offset, &expected);
        bit_metrics_compute(spectra, tone_offset, &metrics);
        EXPECT_EQ(std::memcmp(&expected, &metrics, sizeof metrics), 0) << "trial " << trial;
    }
}

// The sum of the soft values signed by the codeword's bits: 174 for a perfect match of unit spread.
float codeword_agreement(const float metrics[174], const uint8_t codeword[22]) {
    float sum = 0.0f;
    for (int k = 0; k < 174; ++k) sum += ((codeword[k / 8] >> (7 - k % 8)) & 1) ? metrics[k] : -metrics[k];
    return sum;
}

// A frame 1.5 Hz off the band centre turns by 86 degrees from symbol to symbol even once the fine
// search has found its offset; without aligning the phases the three-symbol sums lose about a third
// of their agreement with the codeword on a noiseless frame.
TEST_F(SymbolMetricsTest, CoherentSumsKeepTheirStrengthOffTheBandCentre) {
    uint8_t codeword[22];
    sample_codeword(codeword);
    baseband_frame(tones, 100, 0.0, &bb);
    symbol_spectra_compute(bb, trig, sync_at(100), &spectra);
    bit_metrics_compute(spectra, 0.0f, &metrics);
    const float centred_2sym = codeword_agreement(metrics.metrics_2sym, codeword);
    const float centred_3sym = codeword_agreement(metrics.metrics_3sym, codeword);

    for (int step : {-3, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "offset step " << step);
        baseband_frame(tones, 100, 0.5 * step, &bb);
        const FineSync sync = sync_at(100, step);
        symbol_spectra_compute(bb, trig, sync, &spectra);
        bit_metrics_compute(spectra, sync.tone_offset, &metrics);
        EXPECT_GT(codeword_agreement(metrics.metrics_2sym, codeword), 0.98f * centred_2sym);
        EXPECT_GT(codeword_agreement(metrics.metrics_3sym, codeword), 0.98f * centred_3sym);
        // The same amplitudes summed without alignment fall well short.
        BitMetricSet unaligned;
        bit_metrics_compute(spectra, 0.0f, &unaligned);
        EXPECT_LT(codeword_agreement(unaligned.metrics_3sym, codeword), 0.9f * centred_3sym);
    }
}

TEST_F(SymbolMetricsTest, ZeroSpectraGiveZeroMetrics) {
    std::memset(&spectra, 0, sizeof spectra);
    bit_metrics_compute(spectra, 0.0f, &metrics);
    const float* sets[4] = {metrics.metrics_1sym, metrics.metrics_2sym, metrics.metrics_3sym, metrics.metrics_1sym_rel};
    for (const float* set : sets)
        for (int k = 0; k < 174; ++k) ASSERT_EQ(set[k], 0.0f) << k;
}

TEST(MetricsNormalize, Cases) {
    float v[174];
    for (float& x : v) x = 2.0f;  // variance 0: divided by the root mean square
    metrics_normalize(v);
    for (float x : v) ASSERT_EQ(x, 1.0f);

    for (float& x : v) x = 0.0f;  // spread 0: unchanged
    metrics_normalize(v);
    for (float x : v) ASSERT_EQ(x, 0.0f);

    // Alternating +3 / -1: mean 1, mean square 5, variance 4, spread 2.
    for (int k = 0; k < 174; ++k) v[k] = k % 2 ? -1.0f : 3.0f;
    metrics_normalize(v);
    for (int k = 0; k < 174; ++k) ASSERT_EQ(v[k], k % 2 ? -0.5f : 1.5f);

    // Sums in 64 bits: 1e8 plus small values would lose the small ones in a 32-bit sum.
    for (int k = 0; k < 174; ++k) v[k] = static_cast<float>(k);
    v[0] = 1.0e8f;
    double sum = 0, sq = 0;
    for (float x : v) {
        sum += x;
        sq += static_cast<double>(x * x);
    }
    double spread = std::sqrt(sq / 174 - (sum / 174) * (sum / 174));
    float expected = static_cast<float>(static_cast<double>(100.0f) / spread);
    metrics_normalize(v);
    EXPECT_EQ(v[100], expected);

    for (float& x : v) x = NAN;  // non-finite input stays as it is
    metrics_normalize(v);
    EXPECT_TRUE(std::isnan(v[0]));
}

TEST(SnrEstimate, RatioOfSentToOtherTones) {
    uint8_t tones[79];
    for (int s = 0; s < 79; ++s) tones[s] = static_cast<uint8_t>(s % 8);
    SymbolSpectra spectra;
    std::memset(&spectra, 0, sizeof spectra);
    for (int s = 0; s < 79; ++s)
        for (int t = 0; t < 8; ++t) spectra.tones[s][t] = kiss_fft_cpx{t == tones[s] ? 10.0f : 1.0f, 0.0f};
    // signal 79 x 100, noise per tone 79 x 7 / 7 = 79: ratio 99.
    EXPECT_EQ(snr_estimate(spectra, tones), static_cast<float>(10.0 * std::log10(99.0) - 26.0));

    // No noise at all: the floor of 1e-20 makes it very large; the driver limits it to 40.
    for (int s = 0; s < 79; ++s)
        for (int t = 0; t < 8; ++t) spectra.tones[s][t] = kiss_fft_cpx{t == tones[s] ? 1.0f : 0.0f, 0.0f};
    EXPECT_EQ(snr_estimate(spectra, tones), static_cast<float>(10.0 * std::log10(79.0 / 1e-20 - 1.0) - 26.0));

    // All power off the sent tones: ratio 0.001 gives -56, raised to -28.
    for (int s = 0; s < 79; ++s)
        for (int t = 0; t < 8; ++t) spectra.tones[s][t] = kiss_fft_cpx{t == tones[s] ? 0.0f : 1.0f, 0.0f};
    EXPECT_EQ(snr_estimate(spectra, tones), -28.0f);

    spectra.tones[5][2] = kiss_fft_cpx{NAN, 0.0f};
    EXPECT_EQ(snr_estimate(spectra, tones), -28.0f);
}

}  // namespace
}  // namespace bft8
