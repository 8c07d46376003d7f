// What the best FT8 decoder's soft-value sets share: beliefs on the tone of each symbol, the tone of each
// Costas symbol, and the step from per-tone log-likelihoods of a data symbol to its three bits.
#pragma once

#include "soft.h"

namespace bft8 {

// Probability of each tone in each symbol (tone order, not symbol value); sync symbols are certain.
struct ToneBeliefs {
    float p[ft8_symbol_count][trig_tone_count];
};

inline float tone_power(kiss_fft_cpx z) { return z.r * z.r + z.i * z.i; }

// The tone a Costas symbol carries, -1 for a data symbol (or a symbol outside the frame).
int ft8_costas_tone(int symbol);

// Probabilities from log-likelihoods, the largest first subtracted so that nothing overflows.
void tone_softmax(const float level[trig_tone_count], float p[trig_tone_count]);

// Sets every Costas symbol's beliefs to its known tone.
void beliefs_certain_sync(ToneBeliefs* beliefs);

// The three codeword bits' log-likelihood ratios (positive favouring 1) of one data symbol from its
// tones' log-likelihoods (tone order), through the Gray map.
void symbol_bit_llrs(const float tone_level[trig_tone_count], float llr[3]);

// The argument of level[best] in a search of level[0 .. 2 steps] spaced by step and centred on 0,
// refined to the vertex of the parabola through it and its neighbours where they curve down.
float peak_refined(const float* level, int best, int steps, float step);

}  // namespace bft8
