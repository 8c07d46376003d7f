/*
 * Computes the phasor table in single precision, one row per tone and offset step, with both
 * helpers feeding the angle of each row.
 */
#include "tone_trig.h"

#include <cmath>

namespace bft8 {

float tone_offset_of_step(int step) { return static_cast<float>(step) * 0.08f; }

// The factor 0.03125 is 1/32, so tone 2 at step -5 (offset -0.4) turns backwards 1.6 cycles over
// the 32 samples.
float tone_angle_step(int tone, float offset) {
    return (static_cast<float>(tone) + offset) * -6.2831855f * 0.03125f;
}

void tone_trig_fill(ToneTrigTable* table) {
    for (int tone = 0; tone < trig_tone_count; ++tone) {
        for (int step = -trig_offset_steps; step <= trig_offset_steps; ++step) {
            float w = tone_angle_step(tone, tone_offset_of_step(step));
            TonePhasor& row = table->rows[tone][step + trig_offset_steps];
            for (int k = 0; k < baseband_symbol_samples; ++k) {
                float angle = static_cast<float>(k) * w;
                row.cos[k] = cosf(angle);
                row.sin[k] = sinf(angle);
            }
        }
    }
}

}  // namespace bft8
