/*
 * Tabulates the phasors that undo a tone's rotation, for each tone offset step. The Costas lanes
 * are copied from the tone lanes, so within a step the tones have to be filled first.
 */
#include "tone_trig.h"

#include <cmath>

#include "frame/tones.h"

namespace bft8 {

float tone_offset_of_step(int step) { return static_cast<float>(step) * 0.08f; }

// The factor 0.03125 is 1/32 of a symbol: tone 1 at offset 0 turns back one full cycle over 32
// samples.
float tone_angle_step(int tone, float offset) { return (static_cast<float>(tone) + offset) * -6.2831855f * 0.03125f; }

void tone_trig_fill(ToneTrigTable* table) {
    for (int step = -trig_offset_steps; step <= trig_offset_steps; ++step) {
        PhasorLanes& tones = table->tones[step + trig_offset_steps];
        for (int tone = 0; tone < trig_tone_count; ++tone) {
            float w = tone_angle_step(tone, tone_offset_of_step(step));
            for (int k = 0; k < baseband_symbol_samples; ++k) {
                float angle = static_cast<float>(k) * w;
                tones.cos[k][tone] = cosf(angle);
                tones.sin[k][tone] = sinf(angle);
            }
        }
        PhasorLanes& costas = table->costas[step + trig_offset_steps];
        for (int k = 0; k < baseband_symbol_samples; ++k) {
            for (int j = 0; j < 7; ++j) {
                costas.cos[k][j] = tones.cos[k][ft8_costas_array[j]];
                costas.sin[k][j] = tones.sin[k][ft8_costas_array[j]];
            }
            // Seven Costas symbols leave the eighth lane without a tone; zeros keep it defined and
            // add nothing to a product.
            costas.cos[k][7] = 0.0f;
            costas.sin[k][7] = 0.0f;
        }
    }
}

}  // namespace bft8
