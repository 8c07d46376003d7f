/*
 * Turns a block of real samples into one long spectrum, then cuts a narrow band around a candidate
 * frequency out of it as a complex baseband. The slot spectrum is shared through the statics:
 * slot_spectrum_compute has to fill it before band_extract reads it, and one fill serves many
 * frequencies. The _from and window_ variants do the same work on a spectrum the caller owns. Both
 * stages return false only when a work buffer cannot be allocated, leaving their output untouched.
 */
#include "band.h"

#include <cstring>

#include "common/heap_array.h"
#include "common/rounding.h"
#include "receive/spectrogram.h"

namespace bft8 {

namespace {

constexpr int nyquist_bin = slot_transform_size / 2;
constexpr float bins_per_hz = 16.0f;
constexpr float band_below_hz = 9.375f;
constexpr float band_above_hz = 53.125f;
// 1 / sqrt(192000 x 3200): the two unscaled transforms together keep the signal's amplitude.
constexpr float band_scale = 4.0343577e-05f;
// Far beyond any bin, yet small enough that band_target cannot overflow.
constexpr int bin_limit = 1 << 28;

}  // namespace

bool slot_spectrum_compute(const DeepDecoderStatics* statics, const float* samples, int num_samples) {
    return window_spectrum_compute(statics, samples, num_samples, statics->slot_spectrum);
}

bool window_spectrum_compute(const DeepDecoderStatics* statics, const float* samples, int num_samples,
                             kiss_fft_cpx* spectrum) {
    HeapArray<kiss_fft_cpx> work(slot_transform_size);
    if (!work.data) return false;
    // Null samples or a count of zero or less count as an empty block, which still gets
    // transformed and returns true.
    int count = samples && num_samples > 0 ? num_samples : 0;
    if (count > slot_transform_size) count = slot_transform_size;
    // Only the real parts of the first count entries are written, so the transform relies on
    // HeapArray for zeros everywhere else.
    for (int n = 0; n < count; ++n) work.data[n].r = received_sample(samples[n]);
    kiss_fft(statics->slot_plan, work.data, spectrum);
    return true;
}

BandBins band_bins(float coarse_freq) {
    BandBins bins;
    bins.centre = nearest_int_clamped(coarse_freq * bins_per_hz, -bin_limit, bin_limit);
    // Capped at the Nyquist bin so that extraction never reads the mirrored upper half of the
    // spectrum.
    bins.high = nearest_int_clamped((coarse_freq + band_above_hz) * bins_per_hz, -bin_limit, nyquist_bin);
    bins.low = nearest_int_clamped((coarse_freq - band_below_hz) * bins_per_hz, -bin_limit, bin_limit);
    if (bins.low < 2) bins.low = 1;  // the DC bin never enters a band
    return bins;
}

int band_target(const BandBins& bins, int m) {
    // The centre bin lands on index 0 and the bins below it wrap to the top: at 1000 Hz low is
    // 15850 and centre 16000, so m = 0 gives -150, which becomes 3050 in a 3200-point transform.
    int target = (bins.low - bins.centre + m) % band_transform_size;
    if (target < 0) target += band_transform_size;
    return target;
}

float band_weight(const float taper[edge_taper_size], int span, int m) {
    const int edge = edge_taper_size - 1;
    float weight = 1.0f;
    if (m <= edge) weight = taper[edge - m];
    // A band narrower than two tapers has bins inside both edges, and there the two weights
    // multiply.
    if (span - m <= edge) weight = weight * taper[edge - (span - m)];
    return weight;
}

bool band_extract(const DeepDecoderStatics* statics, float coarse_freq, Baseband* baseband) {
    return band_extract_from(statics, statics->slot_spectrum, coarse_freq, baseband);
}

bool band_extract_from(const DeepDecoderStatics* statics, const kiss_fft_cpx* spectrum, float coarse_freq,
                       Baseband* baseband) {
    HeapArray<kiss_fft_cpx> work(band_transform_size);
    HeapArray<kiss_fft_cpx> shifted(band_transform_size);
    if (!work.data || !shifted.data) return false;
    BandBins bins = band_bins(coarse_freq);
    // A non-finite frequency clamps to a band with high below low, like a band above 6000 Hz.
    if (bins.high >= bins.low) {
        int span = bins.high - bins.low;
        // Both end bins are included, and the cap keeps two bins from sharing one target.
        int count = (span < band_transform_size - 1 ? span : band_transform_size - 1) + 1;
        for (int m = 0; m < count; ++m) {
            float weight = band_weight(statics->edge_taper, span, m);
            const kiss_fft_cpx& bin = spectrum[bins.low + m];
            kiss_fft_cpx& to = work.data[band_target(bins, m)];
            to.r = bin.r * weight;
            to.i = bin.i * weight;
        }
    }
    kiss_fft(statics->band_plan, work.data, shifted.data);
    for (int k = 0; k < band_transform_size; ++k) {
        baseband->samples[k].r = shifted.data[k].r * band_scale;
        baseband->samples[k].i = shifted.data[k].i * band_scale;
    }
    return true;
}

}  // namespace bft8
