// Statics, phasor table, slot spectrum and band extraction.
#include "ft8/band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "ft8/statics.h"
#include "ft8/tone_trig.h"
#include "deep_test_util.h"

namespace bft8 {
namespace {

// The taper is a raised cosine, 0.5 * (1 + cos(pi * i / 100)): entry 25 gives 0.5 * (1 + 0.70711)
// = 0.85355 and entry 75 its complement, 0.14645. Strict descent also catches two neighbouring
// entries that come out equal.
TEST(EdgeTaper, FallsFromOneThroughHalfToZero) {
    float taper[edge_taper_size];
    edge_taper_fill(taper);
    EXPECT_EQ(taper[0], 1.0f);
    EXPECT_NEAR(taper[50], 0.5f, 6e-8f);  // one unit in the last place
    EXPECT_FLOAT_EQ(taper[25], 0.85355341f);
    EXPECT_FLOAT_EQ(taper[75], 0.14644662f);
    EXPECT_EQ(taper[100], 0.0f);
    for (int i = 1; i < edge_taper_size; ++i) EXPECT_LT(taper[i], taper[i - 1]) << i;
}

// The table must hold exactly what the correlations would compute sample by sample.
TEST(ToneTrig, EveryEntryEqualsTheValueComputedInPlace) {
    static ToneTrigTable table;
    tone_trig_fill(&table);
    const uint8_t costas[7] = {3, 1, 4, 0, 6, 5, 2};
    for (int l = -5; l <= 5; ++l) {
        // Steps -5 to 5 are stored at indices 0 to 10.
        const PhasorLanes& tones = table.tones[l + 5];
        const PhasorLanes& sync = table.costas[l + 5];
        for (int tone = 0; tone < 8; ++tone) {
            float offset = static_cast<float>(l) * 0.08f;
            // Radians per sample at 32 samples a symbol, with the offset in tone spacings: tone 1
            // at offset 0 turns by -pi/2 in 8 samples and once in 32.
            float w = (static_cast<float>(tone) + offset) * -6.2831855f * 0.03125f;
            for (int k = 0; k < 32; ++k) {
                // volatile makes the product a stored float, so neither extra precision nor
                // folding at compile time can change the last bit. The bytes are compared because
                // == would let +0 pass for -0, which the sine is for tone 0 at step 0.
                volatile float angle = static_cast<float>(k) * w;
                float c = cosf(angle);
                float s = sinf(angle);
                ASSERT_EQ(std::memcmp(&tones.cos[k][tone], &c, sizeof c), 0) << tone << " " << l << " " << k;
                ASSERT_EQ(std::memcmp(&tones.sin[k][tone], &s, sizeof s), 0) << tone << " " << l << " " << k;
            }
        }
        for (int k = 0; k < 32; ++k) {
            for (int j = 0; j < 7; ++j) {
                ASSERT_EQ(sync.cos[k][j], tones.cos[k][costas[j]]);
                ASSERT_EQ(sync.sin[k][j], tones.sin[k][costas[j]]);
            }
            // Seven Costas tones leave the eighth lane without one.
            ASSERT_EQ(sync.cos[k][7], 0.0f);
        }
    }
    EXPECT_EQ(tone_offset_of_step(-5), -5.0f * 0.08f);
    EXPECT_EQ(tone_offset_of_step(2), 0.16f);
}

TEST(BandBins, ThousandHertzBandAndWhereItsBinsLand) {
    float taper[edge_taper_size];
    edge_taper_fill(taper);
    // Bins are 1/16 Hz wide (12000 / 192000). The band runs from 1.5 tone spacings below tone 0 to
    // 1.5 above tone 7: 990.625 Hz x 16 = 15850 and 1053.125 Hz x 16 = 16850.
    BandBins bins = band_bins(1000.0f);
    EXPECT_EQ(bins.low, 15850);
    EXPECT_EQ(bins.centre, 16000);
    EXPECT_EQ(bins.high, 16850);
    const int span = bins.high - bins.low;
    struct Landing {
        int bin, target;
        float weight;
    };
    for (const Landing& c :
         {Landing{15850, 3050, 0.0f}, Landing{15950, 3150, 1.0f}, Landing{16000, 0, 1.0f}, Landing{16850, 850, 0.0f}}) {
        int m = c.bin - bins.low;
        // The centre moves to bin 0 of the 3200-point transform and lower bins wrap to its end:
        // 15850 - 16000 = -150 lands at 3050.
        EXPECT_EQ(band_target(bins, m), c.target) << c.bin;
        EXPECT_EQ(band_weight(taper, span, m), c.weight) << c.bin;
    }
    EXPECT_EQ(band_weight(taper, span, span - 100), 1.0f);  // flat up to 3.125 Hz above tone 7
    EXPECT_EQ(band_weight(taper, span, span - 50), taper[50]);
}

TEST(BandBins, EdgesAndUnusableFrequencies) {
    BandBins low = band_bins(5.0f);  // lower edge below bin 2 starts at bin 1
    EXPECT_EQ(low.low, 1);
    EXPECT_EQ(low.centre, 80);
    BandBins high = band_bins(5990.0f);  // reaching past 6000 Hz stops at the Nyquist bin
    EXPECT_EQ(high.high, 96000);
    EXPECT_EQ(high.low, 95690);
    // At 6100 Hz the lower edge, 97450, already lies past bin 96000. The huge and non-finite
    // values do not fit an int, so they have to be caught before any conversion.
    for (float f : {6100.0f, NAN, INFINITY, -INFINITY, 1.0e30f, -1.0e30f}) {
        BandBins b = band_bins(f);
        EXPECT_LT(b.high, b.low) << f;  // no bin is copied
    }
    // Halves round away from zero: 1000.03125 x 16 = 16000.5.
    EXPECT_EQ(band_bins(1000.03125f).centre, 16001);
}

// slot_spectrum_compute leaves its result in the statics, where band_extract reads it. The order
// is therefore compute, then extract, and each compute replaces the spectrum before it.
class SlotBand : public ::testing::Test {
protected:
    void SetUp() override {
        statics = deep_statics_ensure(&test_context.context);
        // A fatal failure here makes gtest skip the test body, so the tests can use statics
        // unchecked.
        ASSERT_NE(statics, nullptr);
    }
    // Spectrum of a cosine of unit amplitude at hz lasting the whole 16 s.
    void compute_cosine(double hz) {
        std::vector<float> x(slot_transform_size);
        for (int n = 0; n < slot_transform_size; ++n)
            x[n] = static_cast<float>(std::cos(2.0 * M_PI * hz * n / 12000.0));
        ASSERT_TRUE(slot_spectrum_compute(statics, x.data(), slot_transform_size));
    }
    TestContext test_context;
    const DeepDecoderStatics* statics = nullptr;
    Baseband bb;
};

TEST_F(SlotBand, StaticsAreBuiltOnce) {
    EXPECT_EQ(deep_statics_ensure(&test_context.context), statics);
    EXPECT_EQ(statics->edge_taper[0], 1.0f);
}

TEST_F(SlotBand, ToneAtTheCandidateFrequencyBecomesConstant) {
    compute_cosine(1000.0);
    ASSERT_TRUE(band_extract(statics, 1000.0f, &bb));
    // Half the cosine's amplitude lies at +1000 Hz: 96000 in the bin, scaled by 1/sqrt(192000 x 3200).
    const double expected = 96000.0 * 4.0343577e-05;
    // 97 is 3 x 32 + 1, so successive checks move through every position within a 32-sample
    // symbol.
    for (int k = 0; k < band_transform_size; k += 97) {
        EXPECT_NEAR(bb.samples[k].r, expected, 1e-3) << k;
        EXPECT_NEAR(bb.samples[k].i, 0.0, 1e-3) << k;
    }
}

TEST_F(SlotBand, ToneOneSpacingAboveTurnsOnceEvery32Samples) {
    // Bin 16100 lands on target 100, and 100 turns in 3200 samples make one turn every 32.
    compute_cosine(1006.25);
    ASSERT_TRUE(band_extract(statics, 1000.0f, &bb));
    for (int k = 0; k + 32 < band_transform_size; k += 101) {
        std::complex<double> a(bb.samples[k].r, bb.samples[k].i);
        std::complex<double> b(bb.samples[k + 8].r, bb.samples[k + 8].i);
        std::complex<double> c(bb.samples[k + 32].r, bb.samples[k + 32].i);
        EXPECT_NEAR(std::arg(b / a), M_PI / 2, 1e-4) << k;  // a quarter turn in 8 samples
        EXPECT_NEAR(std::abs(c - a), 0.0, 1e-3) << k;
    }
}

TEST_F(SlotBand, LongerInputIsCutAt16Seconds) {
    std::vector<float> x(200000);
    // The ramp keeps the 8000 samples past the cut large, so using any of them would change the
    // spectrum.
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(std::sin(0.37 * n) + 0.001 * n);
    std::vector<kiss_fft_cpx> first(slot_transform_size);
    ASSERT_TRUE(slot_spectrum_compute(statics, x.data(), slot_transform_size));
    // The next compute overwrites the spectrum, so the first one is copied out for the comparison.
    std::memcpy(first.data(), statics->slot_spectrum, sizeof(kiss_fft_cpx) * slot_transform_size);
    ASSERT_TRUE(slot_spectrum_compute(statics, x.data(), 200000));
    EXPECT_EQ(std::memcmp(first.data(), statics->slot_spectrum, sizeof(kiss_fft_cpx) * slot_transform_size), 0);
}

TEST_F(SlotBand, NoSamplesGiveSilence) {
    // Samples of one make a stray read visible: the first sample alone would put 1 in the real
    // part of every bin.
    std::vector<float> x(1000, 1.0f);
    for (int count : {0, -1, -2147483647 - 1}) {
        ASSERT_TRUE(slot_spectrum_compute(statics, x.data(), count));
        for (int k = 0; k < slot_transform_size; k += 997) EXPECT_EQ(statics->slot_spectrum[k].r, 0.0f);
    }
    // A null pointer counts as no samples even with a full count.
    ASSERT_TRUE(slot_spectrum_compute(statics, nullptr, 192000));
    ASSERT_TRUE(band_extract(statics, 1000.0f, &bb));
    for (int k = 0; k < band_transform_size; ++k) ASSERT_EQ(bb.samples[k].r, 0.0f);
}

TEST_F(SlotBand, SubnormalSamplesGiveSilence) {
    // Without flushing, the 96000 even samples of 2^-127 would add up in bin 0 to about 2^-110, a
    // normal non-zero float.
    std::vector<float> x(slot_transform_size, std::numeric_limits<float>::min() * 0.5f);
    for (size_t n = 1; n < x.size(); n += 2) x[n] = -std::numeric_limits<float>::denorm_min();
    ASSERT_TRUE(slot_spectrum_compute(statics, x.data(), slot_transform_size));
    for (int k = 0; k < slot_transform_size; ++k) {
        ASSERT_EQ(statics->slot_spectrum[k].r, 0.0f) << k;
        ASSERT_EQ(statics->slot_spectrum[k].i, 0.0f) << k;
    }
}

TEST_F(SlotBand, BandAbove6000HzIsZero) {
    compute_cosine(5999.0);
    // No bin is copied, yet the call succeeds and the whole baseband has to read zero.
    ASSERT_TRUE(band_extract(statics, 6100.0f, &bb));
    for (int k = 0; k < band_transform_size; ++k) ASSERT_EQ(bb.samples[k].r, 0.0f);
}

}  // namespace
}  // namespace bft8
