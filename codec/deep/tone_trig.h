// Cosines and sines of the per-sample angles of the deep decoder's symbol correlations.
//
// Fine synchronisation and the symbol spectra correlate 32 baseband samples with the phasor of a tone
// (0..7) moved by a tone offset l x 0.08 (l = -5..5). Those are the only angles ever used, so they are
// tabulated once per process; each entry is the value the correlation would compute in place, bit for
// bit, so the table changes only the speed.
#pragma once

namespace bft8 {

constexpr int baseband_symbol_samples = 32;  // one FT8 symbol at 200 samples per second
constexpr int trig_tone_count = 8;
constexpr int trig_offset_steps = 5;  // tone offsets l x 0.08 for l = -5..5
constexpr int trig_offset_count = 2 * trig_offset_steps + 1;

struct TonePhasor {
    float cos[baseband_symbol_samples];
    float sin[baseband_symbol_samples];
};

struct ToneTrigTable {
    TonePhasor rows[trig_tone_count][trig_offset_count];  // [tone][l + 5]
};

// The tone offset of step l, in tone spacings: the integer converted to float, times the float 0.08.
float tone_offset_of_step(int step);

// The angle step of tone plus offset, in radians per sample: (tone + offset) x (-6.2831855) x 0.03125.
float tone_angle_step(int tone, float offset);

// Fills every row: cos and sin of the float product k x tone_angle_step for k = 0..31.
void tone_trig_fill(ToneTrigTable* table);

// The phasor of tone 0..7 at offset step -5..5.
inline const TonePhasor& tone_phasor(const ToneTrigTable& table, int tone, int step) {
    return table.rows[tone][step + trig_offset_steps];
}

}  // namespace bft8
