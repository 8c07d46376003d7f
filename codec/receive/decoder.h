// The basic decoder behind bft8_decode: every distinct message of a filled spectrogram as one text
// line "%.1f\t%.4f\t%.3f\t%s\n" (SNR dB, time s, frequency Hz, text).
#pragma once

#include <cstdint>

#include "candidates.h"
#include "spectrogram.h"

namespace bft8 {

constexpr int basic_max_candidates = 200;
constexpr int basic_min_score = 10;
constexpr int basic_ldpc_iterations = 30;
constexpr int max_decoded_messages = 100;

// Candidate time in seconds from the first analysed sample and frequency of tone 0 in Hz.
float candidate_seconds(const SpectrogramBuilder* builder, const Candidate* candidate);
float candidate_hz(const SpectrogramBuilder* builder, const Candidate* candidate);

// Power of each level byte, 10^((b * 0.5 - 120) / 10) in double with the exponent formed in single:
// computed once per decode rather than eight times per symbol.
struct LevelPowers {
    double power[256];
};
void make_level_powers(LevelPowers* powers);

// SNR in dB (2500 Hz reference) of a decoded candidate from the grid levels on its tones against
// seven columns beside the signal; -24 when nothing could be measured, else clamped to -28..40.
float estimate_snr(const Spectrogram* grid, const Candidate* candidate, const uint8_t* tones, int symbols,
                   const LevelPowers* powers);

// Searches the filled grid of builder, decodes the candidates best first and writes one line per
// distinct message into out (out_size >= 1), which is made an empty string first. Stops at 100
// messages (undecodable texts included) or at the first line that does not fit. Returns the number
// of complete lines.
int decode_spectrogram(const SpectrogramBuilder* builder, char* out, int out_size);

}  // namespace bft8
