/*
 * Converts a span of audio between two sample rates by editing its spectrum. The planning step
 * picks a rate the transforms handle quickly, derives both transform lengths from the reduced
 * ratio of the rates and allocates the buffers; it must succeed before a run. Each run fills the
 * input buffer, transforms it, shapes the spectrum in place and transforms back, overwriting what
 * the previous run left. The plan can therefore serve many runs, but the output must be used
 * before the next one.
 */
#include "resample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace bft8 {

namespace {

constexpr int largest_fast_prime = 31;  // KISS FFT's generic butterfly costs its factor per value
constexpr float edge_fraction = 0.08f;  // raised-cosine edge: the top 8 % of the kept band
constexpr float fade_seconds = 0.05f;   // fade-out at the end of a span that the audio fills

// Euclid's method: for 44100 and 12000 the remainders end at 300, which reduces the ratio to
// 147/40.
int gcd(int a, int b) {
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Trial division: what is left above 1 at the end is a prime larger than those divided out. 147 =
// 3 x 7 x 7 gives 7, and 1 gives 1.
int largest_prime_factor(int n) {
    int largest = 1;
    for (int p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            n /= p;
            largest = p;
        }
    }
    return n > 1 ? n : largest;
}

bool fast_ratio(int rate, int to_rate) { return largest_prime_factor(rate / gcd(rate, to_rate)) <= largest_fast_prime; }

// from_rate itself, or the nearest rate (lower first) whose reduced ratio has only small factors.
int fast_rate_near(int from_rate, int to_rate) {
    // d = 0 tests the rate itself, so a fast rate comes back unchanged. 12001 against 12000 shares
    // no factor and contains 1091, so d = 1 settles on 12000.
    for (int d = 0; d < from_rate / 2; ++d) {
        if (fast_ratio(from_rate - d, to_rate)) return from_rate - d;
        if (fast_ratio(from_rate + d, to_rate)) return from_rate + d;
    }
    return from_rate;
}

// The smallest even number of factors 2, 3 and 5 alone that is at least n.
long long smooth_even_at_least(long long n) {
    // Starting even and stepping by 2 keeps the result even, which the real transforms need of
    // both lengths; 14 holds a 7, so it becomes 16.
    for (long long m = n < 2 ? 2 : n + (n % 2);; m += 2) {
        long long r = m;
        for (int p : {2, 3, 5})
            while (r % p == 0) r /= p;
        if (r == 1) return m;
    }
}

}  // namespace

bool resampler_init(Resampler* r, int from_rate, int to_rate, float span_seconds) {
    // The pointers must be null before the first early return, so that a release after a failure
    // is harmless.
    std::memset(r, 0, sizeof *r);
    r->from_rate = from_rate;
    r->to_rate = to_rate;
    r->taken_rate = fast_rate_near(from_rate, to_rate);
    const int g = gcd(r->taken_rate, to_rate);
    const long long q = r->taken_rate / g;
    const long long p = to_rate / g;
    // A block is q samples in and p out, so whole blocks keep the ratio exact. For 15 s from 44100
    // to 12000 Hz, 4500 blocks give lengths of 661500 and 180000.
    const long long blocks = smooth_even_at_least(static_cast<long long>(std::ceil(span_seconds * r->taken_rate / q)));
    if (blocks * q > (1 << 28) || blocks * p > (1 << 28)) return false;
    r->in_size = static_cast<int>(blocks * q);
    r->out_size = static_cast<int>(blocks * p);
    r->forward = kiss_fftr_alloc(r->in_size, 0, nullptr, nullptr);
    r->inverse = kiss_fftr_alloc(r->out_size, 1, nullptr, nullptr);
    r->in = static_cast<float*>(std::malloc(sizeof(float) * r->in_size));
    // One buffer holds both the forward result and the inverse's input, so it is sized for the
    // longer transform.
    const int bins = (r->in_size > r->out_size ? r->in_size : r->out_size) / 2 + 1;
    r->spectrum = static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * bins));
    r->out = static_cast<float*>(std::malloc(sizeof(float) * r->out_size));
    if (!r->forward || !r->inverse || !r->in || !r->spectrum || !r->out) {
        resampler_release(r);
        return false;
    }
    return true;
}

int resampler_run(Resampler* r, const float* samples, int num_samples) {
    const int count = num_samples < r->in_size ? (num_samples > 0 ? num_samples : 0) : r->in_size;
    for (int i = 0; i < count; ++i) r->in[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    // Clears the padding, which would otherwise still hold audio from an earlier run.
    std::memset(r->in + count, 0, sizeof(float) * (r->in_size - count));
    // Audio that runs on past the span is cut: fade it so that the cut does not ring around.
    if (count == r->in_size) {
        const int fade = static_cast<int>(fade_seconds * static_cast<float>(r->taken_rate));
        // i counts back from the last sample, whose weight is 0; at 12000 Hz the weight reaches
        // one half 300 samples before it and full level after 600.
        for (int i = 0; i < fade && i < count; ++i)
            r->in[count - 1 - i] *= 0.5f - 0.5f * cosf(3.1415927f * static_cast<float>(i) / static_cast<float>(fade));
    }
    kiss_fftr(r->forward, r->in, r->spectrum);

    const int in_bins = r->in_size / 2;
    const int out_bins = r->out_size / 2;
    const int kept = in_bins < out_bins ? in_bins : out_bins;
    const int edge = static_cast<int>(edge_fraction * static_cast<float>(kept));
    // KISS FFT scales neither direction, so dividing by the input length alone restores the
    // amplitude, whatever the output length.
    const float scale = 1.0f / static_cast<float>(r->in_size);
    for (int k = 0; k <= out_bins; ++k) {
        // When the rate goes up, the bins from here on lie beyond the input's band and must be
        // zeroed before the inverse reads them.
        if (k >= kept) {
            r->spectrum[k].r = r->spectrum[k].i = 0.0f;
            continue;
        }
        float weight = scale;
        if (k > kept - edge)
            weight *= 0.5f + 0.5f * cosf(3.1415927f * static_cast<float>(k - (kept - edge)) / static_cast<float>(edge));
        r->spectrum[k].r *= weight;
        r->spectrum[k].i *= weight;
    }
    kiss_fftri(r->inverse, r->spectrum, r->out);

    // Widened first, as 661500 x 180000 overflows an int. The result rounds down and leaves out
    // the output made from padding.
    const long long produced = static_cast<long long>(count) * r->out_size / r->in_size;
    return static_cast<int>(produced);
}

double resampler_time_scale(const Resampler* r) {
    return static_cast<double>(r->taken_rate) / static_cast<double>(r->from_rate);
}

void resampler_release(Resampler* r) {
    kiss_fftr_free(r->forward);
    kiss_fftr_free(r->inverse);
    std::free(r->in);
    std::free(r->spectrum);
    std::free(r->out);
    std::memset(r, 0, sizeof *r);
}

}  // namespace bft8
