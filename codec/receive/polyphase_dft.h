// The lowest bins of the real DFT of a long span of audio, computed in bounded steps: the span of
// phases x length samples is split into its `phases` polyphase components (every phases-th sample),
// each transformed on its own with a plan of `length` points, and the component spectra are
// combined with their twiddle factors into the bins wanted. The work is that of one transform of
// the span, but it comes in 2 x phases steps of one component each, so a caller can stop between
// steps (a time budget), and the memory is that of one component rather than the whole span.
#pragma once

#include <kiss_fftr.h>

#include "common/step_gate.h"

namespace bft8 {

struct PolyphaseDft {
    int phases;  // q: the span is phases x length samples
    int length;  // M, even: points of each component's transform
    int bins;    // bins 0..bins-1 of the span's transform are made
    kiss_fftr_cfg plan;
    float* component;              // length samples
    kiss_fft_cpx* component_bins;  // length / 2 + 1 values
    double* re;                    // bins sums
    double* im;
};

// Plans the transform. Returns false, with the object empty and safe to release, when memory cannot
// be obtained or the sizes are impossible (length odd or below 2, bins below 1 or beyond the span's
// half).
bool polyphase_dft_init(PolyphaseDft* dft, int phases, int length, int bins);

// The bins of the span whose first count samples are given (the rest zero; non-finite samples taken
// as 0) and whose last `fade` samples fade out under a raised cosine, written to out (bins values,
// out[k] = sum of x[i] exp(-2 pi i k i / span)). Returns false, with out unfinished, when the gate
// stopped it.
bool polyphase_dft_run(PolyphaseDft* dft, const float* samples, int count, int fade, const StepGate& gate,
                       kiss_fft_cpx* out);

void polyphase_dft_release(PolyphaseDft* dft);

}  // namespace bft8
