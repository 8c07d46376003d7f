#include "receive/chirp_z.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "slot_synth.h"

namespace bft8 {
namespace {

// The first `bins` values of the DFT of x, summed in double precision.
std::vector<std::complex<double>> direct_dft(const std::vector<float>& x, int bins) {
    const int n = static_cast<int>(x.size());
    std::vector<std::complex<double>> roots(n);
    for (int m = 0; m < n; ++m) roots[m] = std::polar(1.0, -2.0 * M_PI * m / n);
    std::vector<std::complex<double>> out(bins);
    for (int k = 0; k < bins; ++k) {
        std::complex<double> sum = 0.0;
        for (int j = 0, m = 0; j < n; ++j) {
            sum += static_cast<double>(x[j]) * roots[m];
            m += k;
            if (m >= n) m -= n;
        }
        out[k] = sum;
    }
    return out;
}

std::vector<float> noise_frame(int n, uint64_t seed) {
    bft8_test::Rng rng(seed);
    std::vector<float> x(n);
    for (float& v : x) v = static_cast<float>(rng.normal());
    return x;
}

// Largest error over the bins, relative to the root-mean-square transform value sqrt(sum x^2). Single
// precision gives about 1e-6 on both paths; a wrong kernel or separation term gives 1e-2 or more.
double relative_error(const std::vector<float>& x, const kiss_fft_cpx* got, int bins) {
    double energy = 0.0;
    for (float v : x) energy += static_cast<double>(v) * v;
    const std::vector<std::complex<double>> want = direct_dft(x, bins);
    double worst = 0.0;
    for (int k = 0; k < bins; ++k)
        worst = std::max(worst, std::abs(std::complex<double>(got[k].r, got[k].i) - want[k]));
    return worst / std::sqrt(energy);
}

TEST(ChirpZ, PathFollowsTheCostOfTheLength) {
    // Sizes and bins of the basic decoder's band (994 values for FT8, 298 for FT4).
    struct Row {
        int size, bins;
        bool direct;
    };
    const Row rows[] = {
            {3840, 994, true},           // FT8 at 12000 Hz
            {1152, 298, true},           // FT4 at 12000 Hz
            {14112, 994, true},          // FT8 at 44100 Hz: 7056 = 4^2 3^2 7^2
            {122880, 994, true},         // FT8 at 384000 Hz
            {2 * 13 * 512, 994, true},   // one factor 13: about even, kept
            {2 * 17 * 512, 994, false},  // one factor 17
            {4232, 298, false},          // FT4 at 44100 Hz: 2116 = 4 x 23^2
            {29282, 994, false},         // 11^4
            {15358, 994, false},         // FT8 at 47999 Hz: 7679 = 7 x 1097
            {122834, 994, false},        // FT8 at 383857 Hz: 61417 is prime
    };
    for (const Row& r : rows) EXPECT_EQ(real_transform_is_direct(r.size, r.bins), r.direct) << r.size;
}

TEST(ChirpZ, MatchesTheDirectTransformForPrimeAndCompositeLengths) {
    // Sizes on both paths; half sizes prime (1097, 61417 cut to its first bins) and composite
    // (3 x 331, 4 x 67, 7 x 1097), bins from one to all n / 2 + 1. Both frames of a pair must come
    // out as if each went alone.
    struct Row {
        int size, bins;
    };
    const Row rows[] = {{2194, 1098}, {1986, 994},  {536, 1},    {536, 269},
                        {15358, 992}, {122834, 64}, {3840, 992}, {1152, 577}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "size " << r.size << " bins " << r.bins);
        RealTransform t;
        ASSERT_TRUE(real_transform_init(&t, r.size, r.bins));
        const std::vector<float> a = noise_frame(r.size, 1), b = noise_frame(r.size, 2);
        std::vector<kiss_fft_cpx> out_a(r.bins), out_b(r.bins), alone(r.bins);
        real_transform_pair(&t, a.data(), b.data(), out_a.data(), out_b.data());
        real_transform_pair(&t, a.data(), nullptr, alone.data(), nullptr);
        EXPECT_LT(relative_error(a, out_a.data(), r.bins), 4e-6);
        EXPECT_LT(relative_error(b, out_b.data(), r.bins), 4e-6);
        EXPECT_LT(relative_error(a, alone.data(), r.bins), 4e-6);
        real_transform_release(&t);
    }
}

TEST(ChirpZ, RefusesSizesAndBinCountsOutsideTheLimits) {
    struct Row {
        int size, bins;
    };
    const Row rows[] = {{0, 1}, {1, 1}, {3, 1}, {-2, 1}, {134, 0}, {134, 69}, {1 << 27, 1}};
    for (const Row& r : rows) {
        RealTransform t;
        EXPECT_FALSE(real_transform_init(&t, r.size, r.bins)) << r.size << " " << r.bins;
        EXPECT_EQ(t.direct, nullptr);
        EXPECT_EQ(t.forward, nullptr);
        real_transform_release(&t);
    }
}

}  // namespace
}  // namespace bft8
