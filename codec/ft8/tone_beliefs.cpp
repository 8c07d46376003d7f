/*
 * Converts per-tone log-likelihoods of single symbols into probabilities or bit ratios, and
 * refines the peak of a gridded search. The functions keep no state between calls; the Costas
 * lookup decides which symbols have their beliefs overwritten with certainty and which keep what
 * they had.
 */
#include "tone_beliefs.h"

#include <algorithm>
#include <cmath>

#include "frame/tones.h"

namespace bft8 {

namespace {

float log_sum_exp(float a, float b) {
    const float high = std::max(a, b);
    // With both terms at minus infinity, as on the first fold of a ruled-out tone, the difference
    // below would be NaN.
    if (high == -HUGE_VALF) return high;
    return high + std::log1p(std::exp(std::min(a, b) - high));
}

}  // namespace

int ft8_costas_tone(int symbol) {
    for (int start : ft8_costas_starts)
        if (symbol >= start && symbol < start + 7) return ft8_costas_array[symbol - start];
    return -1;
}

void tone_softmax(const float level[trig_tone_count], float p[trig_tone_count]) {
    float high = level[0];
    for (int t = 1; t < trig_tone_count; ++t) high = std::max(high, level[t]);
    double total = 0.0;
    for (int t = 0; t < trig_tone_count; ++t) {
        // The largest term becomes exp(0) = 1, so with finite levels the total is at least 1 and
        // the division never meets zero.
        p[t] = std::exp(level[t] - high);
        total += p[t];
    }
    for (int t = 0; t < trig_tone_count; ++t) p[t] = static_cast<float>(p[t] / total);
}

void beliefs_certain_sync(ToneBeliefs* beliefs) {
    for (int s = 0; s < ft8_symbol_count; ++s) {
        const int tone = ft8_costas_tone(s);
        if (tone < 0) continue;
        for (int t = 0; t < trig_tone_count; ++t) beliefs->p[s][t] = t == tone ? 1.0f : 0.0f;
    }
}

void symbol_bit_llrs(const float tone_level[trig_tone_count], float llr[3]) {
    for (int b = 0; b < 3; ++b) {
        const int mask = 4 >> b;
        float one = -HUGE_VALF;
        float zero = -HUGE_VALF;
        for (int v = 0; v < trig_tone_count; ++v) {
            const float x = tone_level[ft8_gray_map[v]];
            if (v & mask)
                one = log_sum_exp(one, x);
            else
                zero = log_sum_exp(zero, x);
        }
        llr[b] = one - zero;
    }
}

float peak_refined(const float* level, int best, int steps, float step) {
    float x = step * static_cast<float>(best - steps);
    if (best > 0 && best < 2 * steps) {
        const float a = level[best - 1];
        const float b = level[best];
        const float c = level[best + 1];
        const float curve = a - 2.0f * b + c;
        // With levels 1, 3, 2 the curve is -3 and the shift 0.5 x (1 - 2) / -3 = 1/6 of a step,
        // towards the higher neighbour.
        if (curve < 0.0f) x += step * 0.5f * (a - c) / curve;
    }
    return x;
}

}  // namespace bft8
