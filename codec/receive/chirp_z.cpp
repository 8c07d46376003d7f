#include "chirp_z.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bft8 {

namespace {

// Beyond this the convolution length could overflow an int; no spectrogram comes near it.
constexpr int max_size = 1 << 26;

// The smallest length of at least `need` whose only factors are 2, 3 and 5 (KISS FFT's fast
// butterflies).
int fast_length_at_least(long long need) {
    long long best = 1;
    while (best < need) best *= 2;
    for (long long p5 = 1; p5 < 2 * need; p5 *= 5) {
        for (long long p35 = p5; p35 < 2 * need; p35 *= 3) {
            long long length = p35;
            while (length < need) length *= 2;
            if (length < best) best = length;
        }
    }
    return static_cast<int>(best);
}

// Per-value cost of a KISS FFT of length m, in radix-4 stages (see real_transform_is_direct).
long long stage_cost(int m) {
    long long cost = 0;
    while (m % 4 == 0) {
        m /= 4;
        ++cost;
    }
    for (int p = 2; static_cast<long long>(p) * p <= m; ++p) {
        while (m % p == 0) {
            cost += p <= 5 ? 1 : p;
            m /= p;
        }
    }
    if (m > 1) cost += m <= 5 ? 1 : m;
    return cost;
}

int convolution_size(int size, int bins) { return fast_length_at_least(static_cast<long long>(size) + 2 * bins - 2); }

// exp(-i pi t^2 / n) for any integer t: even in t and, for even n, of period n, so t^2 is reduced
// modulo 2n before it becomes an angle.
kiss_fft_cpx chirp_at(const RealTransform* t, long long index) {
    long long j = index % t->size;
    if (j < 0) j += t->size;
    return t->chirp[j];
}

bool init_direct(RealTransform* t) {
    t->direct = kiss_fftr_alloc(t->size, 0, nullptr, nullptr);
    t->direct_out = static_cast<kiss_fft_cpx*>(std::malloc((t->size / 2 + 1) * sizeof(kiss_fft_cpx)));
    return t->direct != nullptr && t->direct_out != nullptr;
}

// Bluestein: X[k] = w[k] sum_j (x[j] w[j]) conj(w[k - j]) with w[t] = exp(-i pi t^2 / n), the sum a
// linear convolution evaluated for k = -(bins-1)..bins-1. The kernel holds conj(w) at offsets
// -(n + bins - 2)..bins-1; a circular convolution of length L >= n + 2 bins - 2 leaves the wanted
// outputs, at positions n-1..n+2 bins-3, free of wrap-around.
bool init_chirp(RealTransform* t) {
    const int n = t->size;
    const int span = n + 2 * t->bins - 2;
    t->conv_size = convolution_size(n, t->bins);
    const int length = t->conv_size;
    t->forward = kiss_fft_alloc(length, 0, nullptr, nullptr);
    t->inverse = kiss_fft_alloc(length, 1, nullptr, nullptr);
    t->chirp = static_cast<kiss_fft_cpx*>(std::malloc(n * sizeof(kiss_fft_cpx)));
    t->kernel = static_cast<kiss_fft_cpx*>(std::calloc(length, sizeof(kiss_fft_cpx)));
    t->work = static_cast<kiss_fft_cpx*>(std::calloc(length, sizeof(kiss_fft_cpx)));
    t->spectrum = static_cast<kiss_fft_cpx*>(std::malloc(length * sizeof(kiss_fft_cpx)));
    if (!t->forward || !t->inverse || !t->chirp || !t->kernel || !t->work || !t->spectrum) return false;

    const double pi = 3.14159265358979323846;
    for (long long j = 0; j < n; ++j) {
        const double angle = -pi * static_cast<double>((j * j) % (2LL * n)) / n;
        t->chirp[j].r = static_cast<float>(std::cos(angle));
        t->chirp[j].i = static_cast<float>(std::sin(angle));
    }
    const long long first_offset = -static_cast<long long>(n) - t->bins + 2;
    for (int s = 0; s < span; ++s) {
        kiss_fft_cpx w = chirp_at(t, first_offset + s);
        t->work[s].r = w.r;
        t->work[s].i = -w.i;
    }
    kiss_fft(t->forward, t->work, t->kernel);
    const float scale = 1.0f / static_cast<float>(length);
    for (int l = 0; l < length; ++l) {
        t->kernel[l].r *= scale;
        t->kernel[l].i *= scale;
    }
    return true;
}

void pair_direct(RealTransform* t, const float* frame, kiss_fft_cpx* out) {
    kiss_fftr(t->direct, frame, t->direct_out);
    std::memcpy(out, t->direct_out, t->bins * sizeof(kiss_fft_cpx));
}

void pair_chirp(RealTransform* t, const float* a, const float* b, kiss_fft_cpx* out_a, kiss_fft_cpx* out_b) {
    const int n = t->size;
    const int length = t->conv_size;
    for (int j = 0; j < n; ++j) {
        const float re = a[j];
        const float im = b != nullptr ? b[j] : 0.0f;
        const kiss_fft_cpx w = t->chirp[j];
        t->work[j].r = re * w.r - im * w.i;
        t->work[j].i = re * w.i + im * w.r;
    }
    std::memset(t->work + n, 0, (length - n) * sizeof(kiss_fft_cpx));
    kiss_fft(t->forward, t->work, t->spectrum);
    for (int l = 0; l < length; ++l) {
        const kiss_fft_cpx x = t->spectrum[l];
        const kiss_fft_cpx k = t->kernel[l];
        t->spectrum[l].r = x.r * k.r - x.i * k.i;
        t->spectrum[l].i = x.r * k.i + x.i * k.r;
    }
    kiss_fft(t->inverse, t->spectrum, t->work);

    // Z[k] = w[k] y[k], y[k] at work[n - 1 + k + bins - 1]; then a = (Z[k] + conj Z[-k]) / 2 and
    // b = (Z[k] - conj Z[-k]) / 2i.
    const int centre = n + t->bins - 2;
    for (int k = 0; k < t->bins; ++k) {
        const kiss_fft_cpx w = chirp_at(t, k);
        const kiss_fft_cpx yp = t->work[centre + k];
        const kiss_fft_cpx ym = t->work[centre - k];
        const float zp_r = w.r * yp.r - w.i * yp.i, zp_i = w.r * yp.i + w.i * yp.r;
        const float zm_r = w.r * ym.r - w.i * ym.i, zm_i = w.r * ym.i + w.i * ym.r;
        out_a[k].r = 0.5f * (zp_r + zm_r);
        out_a[k].i = 0.5f * (zp_i - zm_i);
        if (out_b != nullptr) {
            out_b[k].r = 0.5f * (zp_i + zm_i);
            out_b[k].i = 0.5f * (zm_r - zp_r);
        }
    }
}

}  // namespace

bool real_transform_is_direct(int size, int bins) {
    if (size < 2 || size > max_size) return true;
    const int half = size / 2;
    if (bins < 1 || bins > half + 1) bins = half + 1;
    const int length = convolution_size(size, bins);
    return half * (stage_cost(half) + 1) <= length * (stage_cost(length) + 2);
}

bool real_transform_init(RealTransform* transform, int size, int bins) {
    *transform = RealTransform{};
    if (size < 2 || size > max_size || size % 2 != 0 || bins < 1 || bins > size / 2 + 1) return false;
    transform->size = size;
    transform->bins = bins;
    const bool ready = real_transform_is_direct(size, bins) ? init_direct(transform) : init_chirp(transform);
    if (!ready) real_transform_release(transform);
    return ready;
}

void real_transform_pair(RealTransform* transform, const float* a, const float* b, kiss_fft_cpx* out_a,
                         kiss_fft_cpx* out_b) {
    if (transform->direct != nullptr) {
        pair_direct(transform, a, out_a);
        if (b != nullptr && out_b != nullptr) pair_direct(transform, b, out_b);
        return;
    }
    pair_chirp(transform, a, out_b != nullptr ? b : nullptr, out_a, out_b);
}

void real_transform_release(RealTransform* transform) {
    kiss_fftr_free(transform->direct);
    kiss_fft_free(transform->forward);
    kiss_fft_free(transform->inverse);
    std::free(transform->direct_out);
    std::free(transform->chirp);
    std::free(transform->kernel);
    std::free(transform->work);
    std::free(transform->spectrum);
    *transform = RealTransform{};
}

}  // namespace bft8
