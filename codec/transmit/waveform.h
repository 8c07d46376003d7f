// GFSK synthesis of a tone sequence: continuous phase, Gaussian-shaped frequency transitions and
// raised-cosine ramps at both ends. Every step is fixed in precision and order so that the waveform
// is reproducible to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bft8 {

// Samples per symbol: sample_rate x symbol_period + 0.5, truncated, in single precision; 0 when
// sample_rate is not positive. Never overflows: the largest int rate gives about 3.4e8 for FT8.
int samples_per_symbol(int sample_rate, float symbol_period);

// Phase advance per sample of one tone spacing (2 pi / n), computed in double, rounded to single.
float gfsk_tone_step(int n);

// Phase advance per sample of frequency at sample_rate, computed in double, rounded to single.
// A frequency whose step does not fit a float is first reduced modulo 2 pi (whole turns per sample).
float gfsk_base_step(float frequency, int sample_rate);

// The frequency pulse of one symbol in tone spacings, 3n values spanning the symbol's own period
// and one period on either side: pulse[i] = (erf(c (t + 0.5)) - erf(c (t - 0.5))) / 2, t = i/n - 1.5.
void gfsk_pulse(int n, float c, float* pulse);

// The phase advance of every sample, (symbol_count + 2) x n values: base everywhere, plus each
// symbol's pulse scaled by its tone, plus one dummy symbol before and after repeating the first and
// last tones. Entry n + j is the advance from output sample j to j + 1.
void gfsk_phase_steps(const uint8_t* tones, int symbol_count, int n, float base, float k, const float* pulse,
                      float* steps);

// sample_count samples sin(phase), the phase starting at 0 and advancing by steps[n + j] after
// sample j, kept in [0, 2 pi) by the floating remainder.
void gfsk_accumulate(const float* steps, int n, size_t sample_count, float* samples);

// Raised-cosine fade-in and fade-out over the first and last n / 8 samples; none when n < 8.
void gfsk_apply_ramps(int n, size_t sample_count, float* samples);

// The whole waveform of symbol_count tones, symbol_count x n samples into samples, with shaping
// constant c. Returns false, having written nothing, when working memory cannot be obtained.
bool gfsk_synthesise(const uint8_t* tones, int symbol_count, int n, float c, float frequency, int sample_rate,
                     float* samples);

}  // namespace bft8
