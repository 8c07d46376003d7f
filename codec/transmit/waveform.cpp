#include "waveform.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "common/heap_array.h"

namespace bft8 {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr float two_pi_f = 6.2831855f;  // 2 pi rounded to single: the phase wraps here

}  // namespace

int samples_per_symbol(int sample_rate, float symbol_period) {
    if (sample_rate <= 0) return 0;
    return static_cast<int>(static_cast<float>(sample_rate) * symbol_period + 0.5f);
}

float gfsk_tone_step(int n) { return static_cast<float>(two_pi / n); }

float gfsk_base_step(float frequency, int sample_rate) {
    double step = static_cast<double>(frequency) * two_pi / sample_rate;
    // Only a frequency near the float limit at a very low rate gets here; converting the step to
    // float as it is would be undefined.
    if (std::fabs(step) > static_cast<double>(FLT_MAX)) step = std::fmod(step, two_pi);
    return static_cast<float>(step);
}

void gfsk_pulse(int n, float c, float* pulse) {
    size_t count = 3 * static_cast<size_t>(n);
    for (size_t i = 0; i < count; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(n) - 1.5f;
        pulse[i] = 0.5f * (std::erf(c * (t + 0.5f)) - std::erf(c * (t - 0.5f)));
    }
}

void gfsk_phase_steps(const uint8_t* tones, int symbol_count, int n, float base, float k, const float* pulse,
                      float* steps) {
    size_t period = static_cast<size_t>(n);
    size_t total = (static_cast<size_t>(symbol_count) + 2) * period;
    for (size_t j = 0; j < total; ++j) steps[j] = base;
    // Each symbol's pulse covers its own period and half the transitions into its neighbours.
    for (int i = 0; i < symbol_count; ++i) {
        float* out = steps + static_cast<size_t>(i) * period;
        float deviation = static_cast<float>(tones[i]) * k;
        for (size_t j = 0; j < 3 * period; ++j) out[j] += pulse[j] * deviation;
    }
    // Dummy symbols before and after hold the first and last tones, so that the frequency does not
    // glide in from or out to the base frequency.
    float first = static_cast<float>(tones[0]);
    float last = static_cast<float>(tones[symbol_count - 1]);
    float* tail = steps + static_cast<size_t>(symbol_count) * period;
    for (size_t j = 0; j < 2 * period; ++j) {
        steps[j] += pulse[period + j] * k * first;
        tail[j] += pulse[j] * k * last;
    }
}

void gfsk_accumulate(const float* steps, int n, size_t sample_count, float* samples) {
    const float* advance = steps + n;
    float phase = 0.0f;
    for (size_t j = 0; j < sample_count; ++j) {
        samples[j] = std::sin(phase);
        phase = std::fmod(phase + advance[j], two_pi_f);
    }
}

void gfsk_apply_ramps(int n, size_t sample_count, float* samples) {
    if (n < 8) return;
    int m = n / 8;
    for (int r = 0; r < m; ++r) {
        float x = static_cast<float>(r * pi / m);
        float e = (1.0f - std::cos(x)) * 0.5f;
        samples[r] *= e;
        samples[sample_count - 1 - static_cast<size_t>(r)] *= e;
    }
}

bool gfsk_synthesise(const uint8_t* tones, int symbol_count, int n, float c, float frequency, int sample_rate,
                     float* samples) {
    size_t period = static_cast<size_t>(n);
    HeapArray<float> steps((static_cast<size_t>(symbol_count) + 2) * period, HeapFill::none);
    HeapArray<float> pulse(3 * period, HeapFill::none);
    if (!steps.data || !pulse.data) return false;

    gfsk_pulse(n, c, pulse.data);
    gfsk_phase_steps(tones, symbol_count, n, gfsk_base_step(frequency, sample_rate), gfsk_tone_step(n), pulse.data,
                     steps.data);
    size_t sample_count = static_cast<size_t>(symbol_count) * period;
    gfsk_accumulate(steps.data, n, sample_count, samples);
    gfsk_apply_ramps(n, sample_count, samples);
    return true;
}

}  // namespace bft8
