#include "signal_model.h"

#include <cmath>

#include "frame/tones.h"
#include "transmit/waveform.h"

namespace bft8 {

int model_symbol_samples(Protocol p) { return samples_per_symbol(model_sample_rate, symbol_period[protocol_index(p)]); }

void model_tones(Protocol p, const uint8_t payload[payload_bytes], uint8_t tones[max_symbol_count]) {
    if (p == Protocol::ft4)
        ft4_tones_from_payload(payload, tones);
    else
        ft8_tones_from_payload(payload, tones);
}

SignalModel::SignalModel(Protocol p)
    : protocol(p),
      count(symbol_count[protocol_index(p)] * model_symbol_samples(p)),
      re(static_cast<size_t>(count), HeapFill::none),
      im(static_cast<size_t>(count), HeapFill::none) {}

void signal_model_build(const uint8_t tones[max_symbol_count], float frequency, SignalModel& model) {
    const int index = protocol_index(model.protocol);
    const int n = model_symbol_samples(model.protocol);
    const int symbols = symbol_count[index];
    // The transmit chain's phase advances, its pulse and tone spacing, but with the carrier taken
    // out: only the deviation (at most 50 Hz FT8, 63 Hz FT4) is left in each step.
    HeapArray<float> steps((static_cast<size_t>(symbols) + 2) * static_cast<size_t>(n), HeapFill::none);
    HeapArray<float> pulse(3 * static_cast<size_t>(n), HeapFill::none);
    const double carrier = 6.283185307179586 * frequency / model_sample_rate;
    if (!steps.data || !pulse.data) {
        // Without the working memory the model is left silent: subtracting it changes nothing.
        for (int j = 0; j < model.count; ++j) model.re.data[j] = model.im.data[j] = 0.0f;
        return;
    }
    gfsk_pulse(n, gfsk_shaping[index], pulse.data);
    gfsk_phase_steps(tones, symbols, n, 0.0f, gfsk_tone_step(n), pulse.data, steps.data);

    // exp(i phase) by recurrence: each step rotates by the carrier and by the small deviation, whose
    // rotation comes from its Taylor series (error below 1e-9 for steps of at most 0.04 rad).
    // The magnitude is pinned to 1 once per symbol so that rounding cannot build up.
    const double cr = std::cos(carrier), ci = std::sin(carrier);
    const float* advance = steps.data + n;
    double zr = 0.0, zi = -1.0;  // the encoder sends sin(phase) = Re(-i exp(i phase))
    for (int j = 0; j < model.count; ++j) {
        model.re.data[j] = static_cast<float>(zr);
        model.im.data[j] = static_cast<float>(zi);
        double d = advance[j];
        double d2 = d * d;
        double dr = 1.0 - d2 * (0.5 - d2 / 24.0), di = d * (1.0 - d2 / 6.0);
        double rr = cr * dr - ci * di, ri = cr * di + ci * dr;
        double nr = zr * rr - zi * ri, ni = zr * ri + zi * rr;
        zr = nr;
        zi = ni;
        if ((j + 1) % n == 0) {
            double m = std::sqrt(zr * zr + zi * zi);
            zr /= m;
            zi /= m;
        }
    }
    gfsk_apply_ramps(n, static_cast<size_t>(model.count), model.re.data);
    gfsk_apply_ramps(n, static_cast<size_t>(model.count), model.im.data);
}

}  // namespace bft8
