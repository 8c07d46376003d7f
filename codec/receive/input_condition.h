// Input conditioning of bft8x: the audio a decoder object is given, made safe and level-proof
// before any stage that depends on its level (the basic decoder's level bytes, the deep decoder's
// floors, the resampler's transform, which would spread one huge sample over the whole slot).
//
// Three repairs, each made only where the audio needs it, so that clean audio at a usual level
// passes through untouched, bit for bit:
//   - blanking: non-finite samples, and samples far above the slot's loud level (a click, a sound
//     card's full-scale glitch, one sample of 1e10), become 0; such a sample costs the symbols it
//     touches and nothing more;
//   - DC removal: a mean that noise cannot explain is subtracted;
//   - level: audio whose level lies outside the reference range is multiplied by a power of two
//     that brings it into the middle of the range. A power of two is exact in float, so the decode
//     of audio at 2^k times a level is the decode at that level.
#pragma once

#include "common/step_gate.h"

namespace bft8 {

struct InputCondition {
    int blanked;    // samples set to 0: non-finite or extreme
    double dc;      // subtracted from every sample kept, in the input's units; 0 for none
    int gain_log2;  // the kept samples are multiplied by 2^gain_log2 after the DC is removed
    double limit;   // magnitude above which a finite sample counts as extreme
};

// Whether conditioning changes any sample.
inline bool input_condition_needed(const InputCondition& c) { return c.blanked > 0 || c.dc != 0.0 || c.gain_log2 != 0; }

// Measures num_samples samples at sample_rate and decides what conditioning they need. The
// measurement takes up to three passes over the samples; gate is asked before each, and when it
// says no, *stopped is set and the result is no conditioning.
InputCondition input_condition_assess(const float* samples, int num_samples, int sample_rate, const StepGate& gate,
                                      bool* stopped);

// Writes the conditioned samples to out (num_samples floats; may not overlap samples).
void input_condition_apply(const InputCondition& condition, const float* samples, int num_samples, float* out);

}  // namespace bft8
