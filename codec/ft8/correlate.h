// Correlations of baseband symbols with tone phasors, eight at a time.
//
// Each correlation z = sum over k = 0..31 of x[k] (cos + i sin) accumulates, in sample order,
// re += c x re(x) - s x im(x) and im += s x re(x) + c x im(x); running eight of them in vector lanes
// keeps that order within each one, so the results equal correlating them one by one.
#pragma once

#include <kiss_fft.h>

#include "band.h"
#include "tone_trig.h"

namespace bft8 {

constexpr int last_symbol_start = band_transform_size - baseband_symbol_samples;  // 3168

// The eight tones of the symbol whose first sample is first (0..3168), at one offset step.
void correlate_tones(const Baseband& baseband, int first, const PhasorLanes& phasors, kiss_fft_cpx out[trig_lanes]);

// The baseband cut into 32-sample columns: sample 32 (m - column_pad) + k at [k][m], zero outside
// the baseband. Symbols 32 samples apart then lie side by side, ready for the lanes.
constexpr int column_pad = 8;
constexpr int baseband_columns = band_transform_size / baseband_symbol_samples + 2 * column_pad;

struct BasebandColumns {
    float re[baseband_symbol_samples][baseband_columns];
    float im[baseband_symbol_samples][baseband_columns];
};

void baseband_columns_fill(const Baseband& baseband, BasebandColumns* columns);

// The seven sync symbols of one Costas block starting at first: symbol j at first + 32 j with its
// Costas tone in lane j. Lanes of symbols not wholly inside the baseband hold no defined value.
void correlate_costas_block(const BasebandColumns& columns, long long first, const PhasorLanes& phasors,
                            kiss_fft_cpx out[trig_lanes]);

}  // namespace bft8
