#include "polyphase_dft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bft8 {

namespace {

constexpr double two_pi = 6.283185307179586476925286766559;
// The twiddle of a bin is carried from the one before by one complex product; this often it is
// computed afresh, so that the rounding of the products never adds up beyond a few parts in 1e13.
constexpr int twiddle_refresh = 1024;

// Component r of the span: samples r, r + phases, ..., as the span's contract reads them.
void gather(const PolyphaseDft* d, const float* samples, int count, int fade, int r) {
    const long long span = static_cast<long long>(d->phases) * d->length;
    const long long fade_start = span - fade;
    for (int m = 0; m < d->length; ++m) {
        const long long i = r + static_cast<long long>(d->phases) * m;
        float x = i < count ? samples[i] : 0.0f;
        if (!std::isfinite(x)) x = 0.0f;
        if (i >= fade_start) {
            const int from_end = static_cast<int>(span - 1 - i);
            x *= 0.5f - 0.5f * cosf(3.1415927f * static_cast<float>(from_end) / static_cast<float>(fade));
        }
        d->component[m] = x;
    }
}

// Adds component r's spectrum, rotated by its delay of r samples, into the bins' sums.
void combine(PolyphaseDft* d, int r) {
    const double span = static_cast<double>(d->phases) * d->length;
    const double step_angle = -two_pi * r / span;
    const double step_re = std::cos(step_angle), step_im = std::sin(step_angle);
    double w_re = 1.0, w_im = 0.0;
    const int half = d->length / 2;
    for (int k = 0; k < d->bins; ++k) {
        if (k % twiddle_refresh == 0) {
            const double angle = step_angle * k;
            w_re = std::cos(angle);
            w_im = std::sin(angle);
        }
        // A real component's spectrum repeats every length bins and mirrors about half of it.
        const int j = k % d->length;
        double y_re, y_im;
        if (j <= half) {
            y_re = d->component_bins[j].r;
            y_im = d->component_bins[j].i;
        } else {
            y_re = d->component_bins[d->length - j].r;
            y_im = -d->component_bins[d->length - j].i;
        }
        d->re[k] += w_re * y_re - w_im * y_im;
        d->im[k] += w_re * y_im + w_im * y_re;
        const double next_re = w_re * step_re - w_im * step_im;
        w_im = w_re * step_im + w_im * step_re;
        w_re = next_re;
    }
}

}  // namespace

bool polyphase_dft_init(PolyphaseDft* d, int phases, int length, int bins) {
    std::memset(d, 0, sizeof *d);
    if (phases < 1 || length < 2 || length % 2 != 0 || bins < 1 ||
        bins > static_cast<long long>(phases) * length / 2 + 1)
        return false;
    d->phases = phases;
    d->length = length;
    d->bins = bins;
    d->plan = kiss_fftr_alloc(length, 0, nullptr, nullptr);
    d->component = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(length)));
    d->component_bins = static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * (length / 2 + 1)));
    d->re = static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(bins)));
    d->im = static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(bins)));
    if (!d->plan || !d->component || !d->component_bins || !d->re || !d->im) {
        polyphase_dft_release(d);
        return false;
    }
    return true;
}

bool polyphase_dft_run(PolyphaseDft* d, const float* samples, int count, int fade, const StepGate& gate,
                       kiss_fft_cpx* out) {
    std::memset(d->re, 0, sizeof(double) * static_cast<size_t>(d->bins));
    std::memset(d->im, 0, sizeof(double) * static_cast<size_t>(d->bins));
    for (int r = 0; r < d->phases; ++r) {
        if (!gate_open(gate)) return false;
        gather(d, samples, count, fade, r);
        kiss_fftr(d->plan, d->component, d->component_bins);
        if (!gate_open(gate)) return false;
        combine(d, r);
    }
    for (int k = 0; k < d->bins; ++k) {
        out[k].r = static_cast<float>(d->re[k]);
        out[k].i = static_cast<float>(d->im[k]);
    }
    return true;
}

void polyphase_dft_release(PolyphaseDft* d) {
    kiss_fftr_free(d->plan);
    std::free(d->component);
    std::free(d->component_bins);
    std::free(d->re);
    std::free(d->im);
    std::memset(d, 0, sizeof *d);
}

}  // namespace bft8
