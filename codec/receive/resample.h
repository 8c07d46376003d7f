// Rate conversion of one slot of audio to the 12000 Hz of the deep decoder, built on KISS FFT: one
// real transform of the whole span at the input rate, the spectrum cut (or zero-extended) to the
// output band with a raised-cosine edge, and one inverse transform at the output rate. The two
// transform lengths stand in the exact ratio of the rates.
//
// A rate whose ratio to 12000 has a large prime factor would make the transform slow; such a rate is
// taken as the nearest one with only small factors (at most a few parts in ten thousand away), and
// the caller scales times and frequencies back with resampler_time_scale.
#pragma once

#include <kiss_fftr.h>

namespace bft8 {

struct Resampler {
    int from_rate;   // rate of the audio given
    int taken_rate;  // rate the transform treats it as: from_rate, or the nearest fast one
    int to_rate;
    int in_size;  // transform lengths, both even, in_size / out_size = taken_rate / to_rate
    int out_size;
    kiss_fftr_cfg forward;
    kiss_fftr_cfg inverse;
    float* in;               // in_size samples
    kiss_fft_cpx* spectrum;  // in_size / 2 + 1 values (the larger of the two halves)
    float* out;              // out_size samples
};

// Plans a conversion of span_seconds of audio (a little more than the decoder reads, so that the
// circular transform's wrap-around falls in the padding). Returns false, with the resampler empty and
// safe to release, when memory cannot be obtained.
bool resampler_init(Resampler* resampler, int from_rate, int to_rate, float span_seconds);

// Converts the first samples of the span (fewer are zero-padded; non-finite samples are taken as 0)
// into resampler->out. Returns the number of output samples that stand for input: num_samples scaled
// to the output rate, at most out_size.
int resampler_run(Resampler* resampler, const float* samples, int num_samples);

// The factor from the time scale of the output to the true one (taken_rate / from_rate); a frequency
// found in the output divides by it.
double resampler_time_scale(const Resampler* resampler);

void resampler_release(Resampler* resampler);

}  // namespace bft8
