// Sync search: positions in a spectrogram where the FT8 Costas arrays or the FT4 sync blocks stand
// out from their neighbours, best first.
#pragma once

#include <cstdint>

#include "spectrogram.h"

namespace bft8 {

// The level of frame symbol s and tone n is the grid level of block start_block + s, sub-steps
// time_step and freq_step, column base_bin + n.
struct Candidate {
    int16_t sync_score;
    int16_t start_block;  // may be negative: the frame starts before the grid
    int16_t base_bin;     // column of tone 0
    uint8_t time_step;
    uint8_t freq_step;
};
static_assert(sizeof(Candidate) == 8, "Candidate is an 8-byte record");

// The start blocks a search scores, first..last; the text exports search -10..19.
struct StartBlocks {
    int first;
    int last;
};
constexpr StartBlocks default_start_blocks = {-10, 19};

// Scores every position (the start blocks, within as many blocks either side of the grid as it
// holds; every column where all tones fit, every sub-step) and writes the best max_candidates of
// those scoring at least min_score into out, highest first. Returns the number written (0 when
// max_candidates < 1).
int find_candidates(const Spectrogram* grid, int max_candidates, Candidate* out, int min_score,
                    StartBlocks starts = default_start_blocks);

// Average byte difference between each sync tone and its in-band tone neighbours and, within its
// sync block, the same column one symbol before and after; 0 when nothing could be compared.
int costas_score_ft8(const Spectrogram* grid, const Candidate* candidate);
int costas_score_ft4(const Spectrogram* grid, const Candidate* candidate);

// Candidate time in seconds from the first analysed sample (the start of its block, one symbol period
// after the start of the transmission) and frequency of tone 0 in Hz.
float candidate_seconds(const SpectrogramBuilder* builder, const Candidate* candidate);
float candidate_hz(const SpectrogramBuilder* builder, const Candidate* candidate);

}  // namespace bft8
