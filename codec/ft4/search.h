// Coarse search of the deep FT4 decoder: a power spectrogram of the analysed window and the positions
// where FT4's four sync blocks stand out, over a wide range of start times.
//
// Rows are a quarter symbol (144 samples) apart; each is the transform of one symbol length of audio
// zero-padded to two, so columns are half a tone spacing (10.42 Hz) apart and tone t of a signal whose
// tone 0 lies in column b is column b + 2 t.
#pragma once

#include <cstdint>

#include <kiss_fftr.h>

namespace bft8 {

constexpr int ft4_hop_samples = 144;
constexpr int ft4_hops_per_symbol = 4;
constexpr int ft4_grid_transform = 1152;
constexpr float ft4_column_hz = 12000.0f / 1152.0f;
constexpr int ft4_pattern_max = 105;

struct Ft4Grid {
    kiss_fftr_cfg plan;
    float* frame;       // ft4_grid_transform samples
    kiss_fft_cpx* out;  // ft4_grid_transform / 2 + 1 bins
    int rows;           // analysis instants over the window
    int first_column;   // absolute column (of ft4_column_hz) of column 0
    int columns;        // columns kept: every tone-0 column searched and the six above the last
    float* power;       // rows x columns
    float* tone_sum;    // rows x columns: power of the four tones of a signal with tone 0 here
    float* score;       // rows x columns: sync score of a start row and tone-0 column
};

// Obtains the plan and buffers for tone 0 searched from low_hz to high_hz (clamped to what the
// transform holds). False, with the grid empty and safe to release, when memory cannot be obtained.
bool ft4_grid_init(Ft4Grid* grid, float low_hz, float high_hz);
void ft4_grid_release(Ft4Grid* grid);

// Fills power and tone_sum from the window (ft4_window_samples samples).
void ft4_grid_fill(Ft4Grid* grid, const float* window);

// A position worth a closer look: frame start at window sample 144 x row, tone 0 in absolute column
// column (Hz = column x ft4_column_hz).
struct Ft4Candidate {
    float score;  // pattern tone power over the mean power of the four tones; about 1 for noise
    int row;      // may be negative: the frame starts before the window
    int column;
    int origin;  // -1: found by the sync pattern; else the a-priori template whose pattern found it
};

// Symbols whose tones are known beforehand: the 16 sync symbols of every frame, and with a-priori
// knowledge also the data symbols that carry assumed callsign bits.
struct Ft4Pattern {
    int count;
    uint8_t symbol[ft4_pattern_max];  // frame symbol
    uint8_t tone[ft4_pattern_max];
};

// The pattern of the four sync blocks.
void ft4_sync_pattern(Ft4Pattern* pattern);

// Scores of a start row at every tone-0 column (relative to first_column; score holds grid.columns
// values) over the pattern's symbols inside the audio: their tones' power over the mean power of the
// four tones (about 1 for noise), drawn towards 1 for a pattern partly outside; 0 when fewer than
// half the pattern is inside, and in the six columns above the last searched.
void ft4_pattern_score_row(const Ft4Grid& grid, const Ft4Pattern& pattern, int row, float* score);

// Scores every start row from first_row to last_row and every tone-0 column by the pattern, and
// writes the local maxima scoring at least min_score, best first, into out (at most max_candidates).
// Returns the number written.
int ft4_find_candidates(Ft4Grid* grid, const Ft4Pattern& pattern, int first_row, int last_row, float min_score,
                        int max_candidates, Ft4Candidate* out);

}  // namespace bft8
