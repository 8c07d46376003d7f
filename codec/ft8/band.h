// The slot spectrum of one call and the baseband signal of one candidate cut out of it.
//
// The whole slot is transformed once; each candidate then costs only a 3200-point inverse transform
// of the 62.5 Hz around its tones, shifted so that its tone 0 sits at 0 Hz. The result is a complex
// signal at 200 samples per second in which an FT8 symbol spans 32 samples.
#pragma once

#include <kiss_fft.h>

#include "statics.h"

namespace bft8 {

struct Baseband {
    kiss_fft_cpx samples[band_transform_size];  // index k is k / 200 s after sample 0 of the slot
};

// Fills the statics' slot spectrum with the forward transform of the first 192000 samples, zero
// padded. samples may be null (silence); num_samples below 1 gives silence. Returns false when the
// work array cannot be obtained.
bool slot_spectrum_compute(const DeepDecoderStatics* statics, const float* samples, int num_samples);

// The same transform into spectrum (slot_transform_size values): the spectrum of a second window
// of audio longer than the slot.
bool window_spectrum_compute(const DeepDecoderStatics* statics, const float* samples, int num_samples,
                             kiss_fft_cpx* spectrum);

// Slot spectrum bins of a candidate band: tone 0 at centre, from 9.375 Hz below it to 53.125 Hz above.
struct BandBins {
    int low;
    int centre;
    int high;
};

BandBins band_bins(float coarse_freq);

// Where bin low + m of a band lands in the shifted band: (low - centre + m) modulo 3200, non-negative.
int band_target(const BandBins& bins, int m);

// Raised-cosine weight of bin low + m of a band: rising over its first 101 bins, falling over its
// last 101.
float band_weight(const float taper[edge_taper_size], int span, int m);

// Cuts the band of a candidate whose tone 0 lies at coarse_freq Hz out of the slot spectrum into
// baseband. A non-finite frequency or a band wholly above 6000 Hz gives an all-zero baseband. Returns
// false when the work arrays cannot be obtained.
bool band_extract(const DeepDecoderStatics* statics, float coarse_freq, Baseband* baseband);

// The same cut out of spectrum (slot_transform_size values) in place of the statics' slot spectrum.
bool band_extract_from(const DeepDecoderStatics* statics, const kiss_fft_cpx* spectrum, float coarse_freq,
                       Baseband* baseband);

}  // namespace bft8
