#include "soft_coherent.h"

#include <algorithm>
#include <cmath>

#include "frame/tones.h"
#include "receive/soft_math.h"
#include "soft_tracked.h"
#include "tone_beliefs.h"

namespace bft8 {

namespace {

// Radians per symbol: the fine sync's 0.08-tone steps leave at most 0.25, and in weak signals it
// picks a neighbouring step often enough (0.5 more) and at its edge the next but one.
constexpr float max_frequency = 1.0f;
constexpr int frequency_steps = 100;   // of the search, each side of 0: a fifth of the peak's width
constexpr float max_tone_turn = 0.5f;  // radians per tone: a start off by 2.5 baseband samples
constexpr int tone_turn_steps = 25;
constexpr float middle_tone = 3.5f;
constexpr int middle_symbol = ft8_symbol_count / 2;

kiss_fft_cpx turned(kiss_fft_cpx z, float angle) {
    const float c = std::cos(angle);
    const float si = std::sin(angle);
    return kiss_fft_cpx{c * z.r - si * z.i, si * z.r + c * z.i};
}

// The expected amplitude of the sent tone of each symbol under the beliefs, tone t turned back by
// tone_turn x (t - 3.5).
void expected_sent(const SymbolSpectra& aligned, const ToneBeliefs& beliefs, float tone_turn,
                   kiss_fft_cpx y[ft8_symbol_count]) {
    kiss_fft_cpx back[trig_tone_count];
    for (int t = 0; t < trig_tone_count; ++t)
        back[t] = turned(kiss_fft_cpx{1.0f, 0.0f}, -tone_turn * (static_cast<float>(t) - middle_tone));
    for (int s = 0; s < ft8_symbol_count; ++s) {
        float re = 0.0f;
        float im = 0.0f;
        for (int t = 0; t < trig_tone_count; ++t) {
            const float p = beliefs.p[s][t];
            const kiss_fft_cpx z = aligned.tones[s][t];
            re += p * (back[t].r * z.r - back[t].i * z.i);
            im += p * (back[t].r * z.i + back[t].i * z.r);
        }
        y[s] = std::isfinite(re) && std::isfinite(im) ? kiss_fft_cpx{re, im} : kiss_fft_cpx{0.0f, 0.0f};
    }
}

// The argument of the largest of level[0 .. 2 steps] (spaced by step, centred on 0), refined to the
// vertex of the parabola through it and its neighbours.
float peak_of(const float* level, int steps, float step) {
    int best = steps;
    for (int i = 0; i <= 2 * steps; ++i)
        if (level[i] > level[best]) best = i;
    return peak_refined(level, best, steps, step);
}

// Each symbol's turn is stepped from one trial frequency to the next by its own factor, so that the
// symbols' updates do not wait on one another; in double, so that 200 steps stay on the unit circle.
float frequency_search(const SymbolSpectra& aligned, const ToneBeliefs& beliefs, float tone_turn) {
    kiss_fft_cpx y[ft8_symbol_count];
    expected_sent(aligned, beliefs, tone_turn, y);
    const double step = static_cast<double>(max_frequency) / frequency_steps;
    double turn_re[ft8_symbol_count];
    double turn_im[ft8_symbol_count];
    double factor_re[ft8_symbol_count];
    double factor_im[ft8_symbol_count];
    for (int s = 0; s < ft8_symbol_count; ++s) {
        const double at = static_cast<double>(s - middle_symbol);
        turn_re[s] = std::cos(max_frequency * at);  // turned back by -max_frequency
        turn_im[s] = std::sin(max_frequency * at);
        factor_re[s] = std::cos(step * at);
        factor_im[s] = -std::sin(step * at);
    }
    float level[2 * frequency_steps + 1];
    for (int i = 0; i <= 2 * frequency_steps; ++i) {
        double re = 0.0;
        double im = 0.0;
        for (int s = 0; s < ft8_symbol_count; ++s) {
            re += turn_re[s] * y[s].r - turn_im[s] * y[s].i;
            im += turn_im[s] * y[s].r + turn_re[s] * y[s].i;
            const double next_re = turn_re[s] * factor_re[s] - turn_im[s] * factor_im[s];
            turn_im[s] = turn_im[s] * factor_re[s] + turn_re[s] * factor_im[s];
            turn_re[s] = next_re;
        }
        level[i] = static_cast<float>(re * re + im * im);
    }
    return peak_of(level, frequency_steps, static_cast<float>(step));
}

// The turn per tone enters only through the sum over tones, so each tone's expected amplitude, turned
// back by the frequency and summed over the frame, is formed once and each trial turn costs 8 terms.
float tone_turn_search(const SymbolSpectra& aligned, const ToneBeliefs& beliefs, float frequency) {
    double sum_re[trig_tone_count] = {};
    double sum_im[trig_tone_count] = {};
    for (int s = 0; s < ft8_symbol_count; ++s) {
        const kiss_fft_cpx back = turned(kiss_fft_cpx{1.0f, 0.0f}, -frequency * static_cast<float>(s - middle_symbol));
        for (int t = 0; t < trig_tone_count; ++t) {
            const float p = beliefs.p[s][t];
            const kiss_fft_cpx z = aligned.tones[s][t];
            const float re = p * (back.r * z.r - back.i * z.i);
            const float im = p * (back.r * z.i + back.i * z.r);
            if (!std::isfinite(re) || !std::isfinite(im)) continue;
            sum_re[t] += re;
            sum_im[t] += im;
        }
    }
    const float step = max_tone_turn / tone_turn_steps;
    float level[2 * tone_turn_steps + 1];
    for (int i = 0; i <= 2 * tone_turn_steps; ++i) {
        const float turn = step * static_cast<float>(i - tone_turn_steps);
        double re = 0.0;
        double im = 0.0;
        for (int t = 0; t < trig_tone_count; ++t) {
            const kiss_fft_cpx back = turned(kiss_fft_cpx{1.0f, 0.0f}, -turn * (static_cast<float>(t) - middle_tone));
            re += back.r * sum_re[t] - back.i * sum_im[t];
            im += back.r * sum_im[t] + back.i * sum_re[t];
        }
        level[i] = static_cast<float>(re * re + im * im);
    }
    return peak_of(level, tone_turn_steps, step);
}

}  // namespace

void tone_beliefs_noncoherent(const SymbolSpectra& aligned, ToneBeliefs* beliefs) {
    AmplitudeTrack track;
    amplitude_track(aligned, ft8_symbol_count, &track);
    const float gain = track.noise_power > 0.0f ? 2.0f * track.amplitude[0] / track.noise_power : 0.0f;
    for (int s = 0; s < ft8_symbol_count; ++s) {
        float level[trig_tone_count];
        for (int t = 0; t < trig_tone_count; ++t) {
            const float x = gain * std::sqrt(tone_power(aligned.tones[s][t]));
            level[t] = std::isfinite(x) ? log_bessel_i0(x) : 0.0f;
        }
        tone_softmax(level, beliefs->p[s]);
    }
    beliefs_certain_sync(beliefs);
}

void phase_reference_fit(const SymbolSpectra& aligned, const ToneBeliefs& beliefs, int half_window,
                         PhaseReference* reference) {
    AmplitudeTrack track;
    amplitude_track(aligned, half_window, &track);
    reference->noise_power = track.noise_power;
    // The turn per tone is small beside the spread of the tones' phases that a wrong frequency
    // leaves, so the frequency is searched first and again once the turn is known.
    reference->frequency = frequency_search(aligned, beliefs, 0.0f);
    reference->tone_turn = tone_turn_search(aligned, beliefs, reference->frequency);
    reference->frequency = frequency_search(aligned, beliefs, reference->tone_turn);
    const float w = reference->frequency;
    kiss_fft_cpx y[ft8_symbol_count];
    expected_sent(aligned, beliefs, reference->tone_turn, y);
    // Turned back, the expected amplitudes share one phase where the channel is steady.
    kiss_fft_cpx still[ft8_symbol_count];
    for (int s = 0; s < ft8_symbol_count; ++s) still[s] = turned(y[s], -w * static_cast<float>(s - middle_symbol));
    for (int s = 0; s < ft8_symbol_count; ++s) {
        const int first = std::max(0, s - half_window);
        const int last = std::min(ft8_symbol_count - 1, s + half_window);
        double re = 0.0;
        double im = 0.0;
        for (int j = first; j <= last; ++j) {
            re += still[j].r;
            im += still[j].i;
        }
        const double size = std::sqrt(re * re + im * im);
        const float angle = w * static_cast<float>(s - middle_symbol);
        const double c = size > 0.0 ? re / size : 1.0;
        const double si = size > 0.0 ? im / size : 0.0;
        // The phase of the window turned forward to symbol s, at the amplitude the power shows.
        const float a = track.amplitude[s];
        const float cw = std::cos(angle);
        const float sw = std::sin(angle);
        reference->gain[s] =
                kiss_fft_cpx{a * static_cast<float>(c * cw - si * sw), a * static_cast<float>(si * cw + c * sw)};
    }
}

void coherent_llrs(const SymbolSpectra& aligned, const PhaseReference& reference, float llr[ldpc_codeword_bits],
                   ToneBeliefs* beliefs) {
    std::fill(llr, llr + ldpc_codeword_bits, 0.0f);
    if (!(reference.noise_power > 0.0f) || !std::isfinite(reference.noise_power)) return;
    for (int half = 0; half < 2; ++half) {
        for (int g = 0; g < half_symbols; ++g) {
            const int s = half_first_symbol[half] + g;
            const float scale = 2.0f / reference.noise_power;
            float by_tone[trig_tone_count];
            for (int t = 0; t < trig_tone_count; ++t) {
                const float turn = reference.tone_turn * (static_cast<float>(t) - middle_tone);
                const kiss_fft_cpx h = turned(reference.gain[s], turn);
                const kiss_fft_cpx z = aligned.tones[s][t];
                const float x = scale * (h.r * z.r + h.i * z.i);
                by_tone[t] = std::isfinite(x) ? x : 0.0f;
            }
            if (beliefs) tone_softmax(by_tone, beliefs->p[s]);
            symbol_bit_llrs(by_tone, llr + 3 * (half_symbols * half + g));
        }
    }
    if (beliefs) beliefs_certain_sync(beliefs);
}

void frame_coherent_values(const SymbolSpectra& spectra, float tone_offset, float values[ldpc_codeword_bits]) {
    SymbolSpectra aligned;
    symbol_phases_align(spectra, tone_offset, &aligned);
    ToneBeliefs beliefs;
    tone_beliefs_noncoherent(aligned, &beliefs);
    PhaseReference reference{};
    phase_reference_fit(aligned, beliefs, ft8_symbol_count, &reference);
    coherent_llrs(aligned, reference, values, &beliefs);
    phase_reference_fit(aligned, beliefs, ft8_symbol_count, &reference);
    coherent_llrs(aligned, reference, values, nullptr);
    metrics_normalize(values);
}

}  // namespace bft8
