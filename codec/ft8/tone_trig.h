// Cosines and sines of the per-sample angles of the deep decoder's symbol correlations.
//
// Fine synchronisation and the symbol spectra correlate 32 baseband samples with the phasor of a tone
// (0..7) moved by a tone offset l x 0.08 (l = -5..5). Those are the only angles ever used, so they are
// tabulated once per process; each entry is the value the correlation would compute in place, bit for
// bit, so the table changes only the speed. Entries are stored sample-major with eight lanes, so that
// eight correlations run side by side in vector registers.
#pragma once

namespace bft8 {

constexpr int baseband_symbol_samples = 32;  // one FT8 symbol at 200 samples per second
constexpr int trig_tone_count = 8;
constexpr int trig_offset_steps = 5;  // tone offsets l x 0.08 for l = -5..5
constexpr int trig_offset_count = 2 * trig_offset_steps + 1;
constexpr int trig_lanes = 8;

// cos[k][lane] and sin[k][lane] for sample k of a symbol.
struct PhasorLanes {
    float cos[baseband_symbol_samples][trig_lanes];
    float sin[baseband_symbol_samples][trig_lanes];
};

struct ToneTrigTable {
    PhasorLanes tones[trig_offset_count];   // [l + 5], lane t = tone t
    PhasorLanes costas[trig_offset_count];  // [l + 5], lane j = the Costas tone of sync symbol j; lane 7 zero
};

// The tone offset of step l, in tone spacings: the integer converted to float, times the float 0.08.
float tone_offset_of_step(int step);

// The angle step of tone plus offset, in radians per sample: (tone + offset) x (-6.2831855) x 0.03125.
float tone_angle_step(int tone, float offset);

// Fills both tables: cos and sin of the float product k x tone_angle_step for k = 0..31.
void tone_trig_fill(ToneTrigTable* table);

}  // namespace bft8
