/*
 * Transforms the audio window once, then cuts each candidate's band out of the stored spectrum
 * with a much smaller inverse transform. ft4_window_fill must run before ft4_band_extract, which
 * only reads the spectrum, so candidates can be extracted in any order. The shifted buffer is
 * scratch that each extraction overwrites, so one Ft4Band serves one extraction at a time.
 */
#include "band.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "receive/spectrogram.h"

namespace bft8 {

namespace {

constexpr int spectrum_bins = ft4_window_samples / 2 + 1;
constexpr int band_low = -3 * ft4_bins_per_tone / 2;  // 1.5 tone spacings below tone 0
constexpr int band_high = 9 * ft4_bins_per_tone / 2;  // 4.5 above
constexpr int taper_bins = ft4_bins_per_tone / 2;     // raised-cosine edge of half a tone spacing

// Weight by distance to the nearer band edge: about 0 at the edge, half way up near 54 bins in,
// and 1 from 108 bins on.
float edge_weight(int m) {
    const int from_edge = m - band_low < band_high - m ? m - band_low : band_high - m;
    if (from_edge >= taper_bins) return 1.0f;
    const double x = 3.141592653589793 * (static_cast<double>(from_edge) + 0.5) / taper_bins;
    return static_cast<float>(0.5 - 0.5 * std::cos(x));
}

}  // namespace

bool ft4_band_init(Ft4Band* band) {
    *band = Ft4Band{};
    band->window_plan = kiss_fftr_alloc(ft4_window_samples, 0, nullptr, nullptr);
    band->band_plan = kiss_fft_alloc(ft4_baseband_size, 1, nullptr, nullptr);
    band->window = static_cast<float*>(std::malloc(sizeof(float) * ft4_window_samples));
    band->spectrum = static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * spectrum_bins));
    band->shifted = static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * ft4_baseband_size));
    if (band->window_plan && band->band_plan && band->window && band->spectrum && band->shifted) return true;
    ft4_band_release(band);
    return false;
}

// Leaves null pointers behind, so the decoder's destructor can release again after a failed init.
void ft4_band_release(Ft4Band* band) {
    kiss_fftr_free(band->window_plan);
    kiss_fft_free(band->band_plan);
    std::free(band->window);
    std::free(band->spectrum);
    std::free(band->shifted);
    *band = Ft4Band{};
}

void ft4_window_fill(Ft4Band* band, const float* samples, int count, int first) {
    std::memset(band->window, 0, sizeof(float) * ft4_window_samples);
    // With first = -100 the loop starts at sample 100, which lands at position 0; 64-bit
    // arithmetic keeps the sum from overflowing.
    const long long begin = first < 0 ? -static_cast<long long>(first) : 0;
    for (long long i = begin; i < count; ++i) {
        const long long position = first + i;
        if (position >= ft4_window_samples) break;
        // A non-finite sample would spread over the whole spectrum; it counts as silence.
        const float x = received_sample(samples[i]);
        band->window[position] = std::isfinite(x) ? x : 0.0f;
    }
    kiss_fftr(band->window_plan, band->window, band->spectrum);
}

int ft4_bin_of(float hz) {
    const float bin = std::round(hz / ft4_bin_hz);
    // The negated comparison also sends NaN to bin 0, before the cast to int.
    if (!(bin >= 0.0f)) return 0;
    if (!(bin <= static_cast<float>(spectrum_bins - 1))) return spectrum_bins - 1;
    return static_cast<int>(bin);
}

void ft4_band_extract(Ft4Band* band, int centre_bin, kiss_fft_cpx* baseband) {
    std::memset(band->shifted, 0, sizeof(kiss_fft_cpx) * ft4_baseband_size);
    for (int m = band_low; m < band_high; ++m) {
        const int bin = centre_bin + m;
        if (bin < 0 || bin >= spectrum_bins) continue;
        const float w = edge_weight(m);
        // Negative frequencies wrap to the top of the transform: m = -324 goes to bin 3132, while
        // m = 0 stays at 0.
        const int target = (m + ft4_baseband_size) % ft4_baseband_size;
        band->shifted[target] = kiss_fft_cpx{band->spectrum[bin].r * w, band->spectrum[bin].i * w};
    }
    kiss_fft(band->band_plan, band->shifted, baseband);
}

}  // namespace bft8
