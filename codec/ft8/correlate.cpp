/*
 * Correlates the 200 samples per second baseband with tables of phasors, one 32-sample symbol at a
 * time and several lanes at once. One routine gives every lane the same symbol and a different
 * phasor column; the other gives each lane its own symbol, 32 samples after the previous lane's.
 * The second reads a transposed copy of the baseband, which must be filled first and again
 * whenever the baseband changes.
 */
#include "correlate.h"

#include <cstring>

namespace bft8 {

namespace {

constexpr int data_columns = band_transform_size / baseband_symbol_samples;  // 100

void finish(const float zr[trig_lanes], const float zi[trig_lanes], kiss_fft_cpx out[trig_lanes]) {
    for (int lane = 0; lane < trig_lanes; ++lane) out[lane] = kiss_fft_cpx{zr[lane], zi[lane]};
}

}  // namespace

// Nothing is clipped here: first to first + 31 must lie inside the baseband.
void correlate_tones(const Baseband& baseband, int first, const PhasorLanes& p, kiss_fft_cpx out[trig_lanes]) {
    float zr[trig_lanes] = {};
    float zi[trig_lanes] = {};
    for (int k = 0; k < baseband_symbol_samples; ++k) {
        const float re = baseband.samples[first + k].r;
        const float im = baseband.samples[first + k].i;
        for (int lane = 0; lane < trig_lanes; ++lane) {
            // This is (cos + i sin)(re + i im) with no conjugation, so the sense of rotation comes
            // from the signs in the table.
            zr[lane] = zr[lane] + (p.cos[k][lane] * re - p.sin[k][lane] * im);
            zi[lane] = zi[lane] + (p.sin[k][lane] * re + p.cos[k][lane] * im);
        }
    }
    finish(zr, zi, out);
}

void baseband_columns_fill(const Baseband& baseband, BasebandColumns* columns) {
    // The columns left at zero on both sides make symbols outside the baseband add nothing to
    // their lanes.
    std::memset(columns, 0, sizeof *columns);
    for (int m = 0; m < data_columns; ++m) {
        for (int k = 0; k < baseband_symbol_samples; ++k) {
            const kiss_fft_cpx& x = baseband.samples[baseband_symbol_samples * m + k];
            columns->re[k][m + column_pad] = x.r;
            columns->im[k][m + column_pad] = x.i;
        }
    }
}

void correlate_costas_block(const BasebandColumns& columns, long long first, const PhasorLanes& p,
                            kiss_fft_cpx out[trig_lanes]) {
    float zr[trig_lanes] = {};
    float zi[trig_lanes] = {};
    // first = 32 base + phase. Beyond these bases every symbol of the block lies outside the baseband
    // and every lane would read past the padding.
    const long long base = first >= 0 ? first / baseband_symbol_samples : -((-first + 31) / baseband_symbol_samples);
    if (base < -column_pad || base > data_columns - 1) {
        finish(zr, zi, out);
        return;
    }
    // base is rounded down, so phase stays in 0 to 31 for negative starts too: first = -5 gives
    // base -1 and phase 27, and k = 5 wraps to row 0 of column 0, sample 0.
    const int phase = static_cast<int>(first - base * baseband_symbol_samples);
    for (int k = 0; k < baseband_symbol_samples; ++k) {
        // Sample k of lane j is sample first + 32 j + k: row phase + k, wrapping into the next column.
        const int row = phase + k < baseband_symbol_samples ? phase + k : phase + k - baseband_symbol_samples;
        const int column = static_cast<int>(base) + column_pad + (phase + k < baseband_symbol_samples ? 0 : 1);
        // Neighbouring columns are 32 samples apart, so the lanes read consecutive floats from
        // here.
        const float* re = &columns.re[row][column];
        const float* im = &columns.im[row][column];
        for (int lane = 0; lane < trig_lanes; ++lane) {
            zr[lane] = zr[lane] + (p.cos[k][lane] * re[lane] - p.sin[k][lane] * im[lane]);
            zi[lane] = zi[lane] + (p.sin[k][lane] * re[lane] + p.cos[k][lane] * im[lane]);
        }
    }
    finish(zr, zi, out);
}

}  // namespace bft8
