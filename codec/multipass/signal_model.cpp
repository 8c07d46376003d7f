#include "signal_model.h"

#include <algorithm>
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

namespace {

int nominal_count(Protocol p) { return symbol_count[protocol_index(p)] * model_symbol_samples(p); }

int stretched_count(Protocol p, double stretch) {
    return static_cast<int>(std::lround(static_cast<double>(nominal_count(p)) * stretch));
}

double clamped_stretch(double stretch) {
    if (!(stretch >= 1.0 - max_clock_error)) return 1.0 - max_clock_error;
    return std::min(stretch, 1.0 + max_clock_error);
}

// The phase steps of the transmission as sent (steps[n + i] after sample i), read at the audio's
// samples: sample j of the audio lies at j / stretch samples of the transmission, and the phase
// advances over it by 1 / stretch of a step there (linearly interpolated).
void stretch_steps(const float* steps, int sent_count, double stretch, int count, float* advance) {
    const double scale = 1.0 / stretch;
    for (int j = 0; j < count; ++j) {
        const double at = (j + 0.5) * scale - 0.5;
        const int i = std::max(0, std::min(sent_count - 1, static_cast<int>(std::floor(at))));
        const double frac = std::max(0.0, std::min(1.0, at - i));
        const double a = steps[i], b = steps[std::min(sent_count - 1, i + 1)];
        advance[j] = static_cast<float>((a + (b - a) * frac) * scale);
    }
}

}  // namespace

SignalModel::SignalModel(Protocol p)
    : protocol(p),
      count(nominal_count(p)),
      capacity(stretched_count(p, 1.0 + max_clock_error) + 1),
      stretch(1.0),
      re(static_cast<size_t>(capacity), HeapFill::none),
      im(static_cast<size_t>(capacity), HeapFill::none),
      pulse(3 * static_cast<size_t>(model_symbol_samples(p)), HeapFill::none),
      steps((static_cast<size_t>(symbol_count[protocol_index(p)]) + 2) * static_cast<size_t>(model_symbol_samples(p)),
            HeapFill::none),
      advance(static_cast<size_t>(capacity), HeapFill::none),
      clock_sum(0.0),
      clock_weight(0.0),
      clock_measures(0) {
    if (pulse.data) gfsk_pulse(model_symbol_samples(p), gfsk_shaping[protocol_index(p)], pulse.data);
}

void signal_model_build(const uint8_t tones[max_symbol_count], float frequency, SignalModel& model) {
    const int index = protocol_index(model.protocol);
    const int n = model_symbol_samples(model.protocol);
    const int symbols = symbol_count[index];
    // The transmit chain's phase advances, its pulse and tone spacing, but with the carrier taken
    // out: only the deviation (at most 50 Hz FT8, 63 Hz FT4) is left in each step.
    const double carrier = 6.283185307179586 * frequency / model_sample_rate;
    gfsk_phase_steps(tones, symbols, n, 0.0f, gfsk_tone_step(n), model.pulse.data, model.steps.data);
    model.stretch = clamped_stretch(model.stretch);
    model.count = stretched_count(model.protocol, model.stretch);

    // exp(i phase) by recurrence: each step rotates by the carrier and by the small deviation, whose
    // rotation comes from its Taylor series (error below 1e-9 for steps of at most 0.04 rad), held
    // in the model's own arrays until the recurrence reaches it. The magnitude is pinned to 1 once
    // per symbol so that rounding cannot build up. The frame is cut into runs of whole symbols that
    // recur side by side (one rotation waits on the one before, so a single run would leave the
    // processor idle), each from its phase summed to its start.
    const double cr = std::cos(carrier), ci = std::sin(carrier);
    const float* advance = model.steps.data + n;
    if (model.stretch != 1.0) {
        stretch_steps(advance, nominal_count(model.protocol), model.stretch, model.count, model.advance.data);
        advance = model.advance.data;
    }
    float* rot_re = model.re.data;
    float* rot_im = model.im.data;
    const float fr = static_cast<float>(cr), fi = static_cast<float>(ci);
    for (int j = 0; j < model.count; ++j) {
        const float d = advance[j];
        const float d2 = d * d;
        const float dr = 1.0f - d2 * (0.5f - d2 * (1.0f / 24.0f)), di = d * (1.0f - d2 * (1.0f / 6.0f));
        rot_re[j] = fr * dr - fi * di;
        rot_im[j] = fr * di + fi * dr;
    }
    constexpr int runs = 4;
    const int run_samples = (model.count / n + runs) / runs * n;  // whole symbols, the last run may be short
    double zr[runs], zi[runs];
    double phase = -1.5707963267948966;  // the encoder sends sin(phase) = Re(-i exp(i phase))
    for (int r = 0; r < runs; ++r) {
        zr[r] = std::cos(phase);
        zi[r] = std::sin(phase);
        // Four partial sums, named so that they stay in registers.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        const int first = r * run_samples, end = std::min(model.count, first + run_samples);
        int j = first;
        for (; j + 4 <= end; j += 4) {
            s0 += static_cast<double>(advance[j]);
            s1 += static_cast<double>(advance[j + 1]);
            s2 += static_cast<double>(advance[j + 2]);
            s3 += static_cast<double>(advance[j + 3]);
        }
        for (; j < end; ++j) s0 += static_cast<double>(advance[j]);
        phase += carrier * (end - first) + (s0 + s1) + (s2 + s3);
        phase = std::remainder(phase, 6.283185307179586);
    }
    for (int i = 0; i < run_samples; ++i) {
        for (int r = 0; r < runs; ++r) {
            const int j = r * run_samples + i;
            if (j >= model.count) continue;
            const double rr = rot_re[j], ri = rot_im[j];
            model.re.data[j] = static_cast<float>(zr[r]);
            model.im.data[j] = static_cast<float>(zi[r]);
            const double nr = zr[r] * rr - zi[r] * ri, ni = zr[r] * ri + zi[r] * rr;
            zr[r] = nr;
            zi[r] = ni;
        }
        if ((i + 1) % n == 0) {
            for (int r = 0; r < runs; ++r) {
                const double m = std::sqrt(zr[r] * zr[r] + zi[r] * zi[r]);
                zr[r] /= m;
                zi[r] /= m;
            }
        }
    }
    gfsk_apply_ramps(n, static_cast<size_t>(model.count), model.re.data);
    gfsk_apply_ramps(n, static_cast<size_t>(model.count), model.im.data);
}

}  // namespace bft8
