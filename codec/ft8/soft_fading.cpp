#include "soft_fading.h"

#include <algorithm>
#include <cmath>

#include "frame/ldpc_decode.h"
#include "frame/tones.h"
#include "receive/soft_math.h"
#include "soft_tracked.h"
#include "tone_beliefs.h"

namespace bft8 {

namespace {

constexpr float symbol_seconds = 0.16f;
constexpr float middle_tone = 3.5f;
constexpr int middle_symbol = ft8_symbol_count / 2;
// Neighbours each side that estimate a symbol's gain: at 0.5 Hz spread the gain four symbols away is
// still correlated by 0.6, eight away by 0.13.
constexpr int neighbours = 4;
constexpr int max_observations = 2 * neighbours;
constexpr float max_tone_turn = 0.5f;  // radians per tone: a start off by 2.5 baseband samples
constexpr int tone_turn_steps = 25;
constexpr int rounds = 3;             // estimate, likelihoods, beliefs; the last round's likelihoods are kept
constexpr int local_half_window = 2;  // of the magnitudes that give the first beliefs
// The signal power is never taken below this fraction of the noise per cell, so that a frame whose
// power reads zero still gets finite, ordered values.
constexpr float min_signal_power = 0.05f;

using Complex = kiss_fft_cpx;

// The frame as the estimates see it: tone amplitudes turned back by the turn per tone and the
// residual frequency, which symbols lie inside the audio, the noise and the mean signal power.
struct Frame {
    Complex z[ft8_symbol_count][trig_tone_count];
    bool inside[ft8_symbol_count];
    float noise;  // mean |noise|^2 of one cell
    float power;  // mean |gain|^2 of the sent tone
};

// First likelihoods: magnitudes against the amplitude around each symbol (the whole frame's reference
// does not exist under fading).
void magnitude_levels(const SymbolSpectra& aligned, float level[ft8_symbol_count][trig_tone_count]) {
    AmplitudeTrack track;
    amplitude_track(aligned, local_half_window, &track);
    for (int s = 0; s < ft8_symbol_count; ++s) {
        const float gain = track.noise_power > 0.0f ? 2.0f * track.amplitude[s] / track.noise_power : 0.0f;
        for (int t = 0; t < trig_tone_count; ++t) {
            const float x = gain * std::sqrt(tone_power(aligned.tones[s][t]));
            level[s][t] = std::isfinite(x) ? log_bessel_i0(x) : 0.0f;
        }
    }
}

// The turn per tone (a start between baseband samples) and the residual frequency, from the products
// of neighbouring symbols' sent tones: the fading phase changes little from one symbol to the next,
// so the products keep the frequency and, by the tones' difference, the turn. Returned in *turn and
// *frequency (radians per tone and per symbol).
void turn_and_frequency(const SymbolSpectra& aligned, const ToneBeliefs& beliefs, float* turn, float* frequency) {
    double d_re[2 * trig_tone_count - 1] = {};
    double d_im[2 * trig_tone_count - 1] = {};
    for (int s = 0; s + 1 < ft8_symbol_count; ++s) {
        for (int a = 0; a < trig_tone_count; ++a) {
            const float pa = beliefs.p[s][a];
            if (!(pa > 1e-4f)) continue;
            const Complex za = aligned.tones[s][a];
            for (int b = 0; b < trig_tone_count; ++b) {
                const float w = pa * beliefs.p[s + 1][b];
                const Complex zb = aligned.tones[s + 1][b];
                // conj(za) x zb
                const float re = w * (za.r * zb.r + za.i * zb.i);
                const float im = w * (za.r * zb.i - za.i * zb.r);
                if (!std::isfinite(re) || !std::isfinite(im)) continue;
                d_re[b - a + trig_tone_count - 1] += re;
                d_im[b - a + trig_tone_count - 1] += im;
            }
        }
    }
    const float step = max_tone_turn / tone_turn_steps;
    float level[2 * tone_turn_steps + 1];
    double sum_re[2 * tone_turn_steps + 1];
    double sum_im[2 * tone_turn_steps + 1];
    int best = 0;
    for (int i = 0; i <= 2 * tone_turn_steps; ++i) {
        const double u = step * static_cast<double>(i - tone_turn_steps);
        double re = 0.0;
        double im = 0.0;
        for (int k = 0; k < 2 * trig_tone_count - 1; ++k) {
            const double angle = -u * static_cast<double>(k - (trig_tone_count - 1));
            const double c = std::cos(angle);
            const double si = std::sin(angle);
            re += c * d_re[k] - si * d_im[k];
            im += si * d_re[k] + c * d_im[k];
        }
        sum_re[i] = re;
        sum_im[i] = im;
        level[i] = static_cast<float>(re * re + im * im);
        if (level[i] > level[best]) best = i;
    }
    *turn = peak_refined(level, best, tone_turn_steps, step);
    const double re = sum_re[best];
    const double im = sum_im[best];
    *frequency = re != 0.0 || im != 0.0 ? static_cast<float>(std::atan2(im, re)) : 0.0f;
}

Complex rotated(Complex z, float angle) {
    const float c = std::cos(angle);
    const float si = std::sin(angle);
    return Complex{c * z.r - si * z.i, si * z.r + c * z.i};
}

void frame_turned(const SymbolSpectra& aligned, float turn, float frequency, Frame* frame) {
    for (int s = 0; s < ft8_symbol_count; ++s) {
        bool any = false;
        for (int t = 0; t < trig_tone_count; ++t) {
            const float angle =
                    -turn * (static_cast<float>(t) - middle_tone) - frequency * static_cast<float>(s - middle_symbol);
            Complex z = rotated(aligned.tones[s][t], angle);
            if (!std::isfinite(z.r) || !std::isfinite(z.i)) z = Complex{0.0f, 0.0f};
            frame->z[s][t] = z;
            any = any || z.r != 0.0f || z.i != 0.0f;
        }
        frame->inside[s] = any;
    }
}

// Solves m x = c for a symmetric positive definite m of size n (Cholesky, in place); false when m
// is not positive definite.
bool solve_symmetric(double m[max_observations][max_observations], double c[max_observations], int n) {
    for (int j = 0; j < n; ++j) {
        double d = m[j][j];
        for (int k = 0; k < j; ++k) d -= m[j][k] * m[j][k];
        if (!(d > 0.0)) return false;
        m[j][j] = std::sqrt(d);
        for (int i = j + 1; i < n; ++i) {
            double e = m[i][j];
            for (int k = 0; k < j; ++k) e -= m[i][k] * m[j][k];
            m[i][j] = e / m[j][j];
        }
    }
    for (int i = 0; i < n; ++i) {
        double e = c[i];
        for (int k = 0; k < i; ++k) e -= m[i][k] * c[k];
        c[i] = e / m[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double e = c[i];
        for (int k = i + 1; k < n; ++k) e -= m[k][i] * c[k];
        c[i] = e / m[i][i];
    }
    return true;
}

// Tone log-likelihoods of every symbol: the gain of the sent tone estimated from the neighbours'
// expected sent tones (each an observation q x gain + noise, q the probability its beliefs give the
// tone actually sent), then the sent cell as the estimate plus an error of the estimate's variance.
void tone_levels(const Frame& frame, const ToneBeliefs& beliefs, const float correlation[max_observations + 1],
                 float level[ft8_symbol_count][trig_tone_count]) {
    const double noise = frame.noise;
    const double power = frame.power;
    Complex x[ft8_symbol_count];
    double gain[ft8_symbol_count];
    double spread[ft8_symbol_count];
    for (int s = 0; s < ft8_symbol_count; ++s) {
        double re = 0.0, im = 0.0, q = 0.0, cube = 0.0;
        for (int t = 0; t < trig_tone_count; ++t) {
            const double p = beliefs.p[s][t];
            re += p * frame.z[s][t].r;
            im += p * frame.z[s][t].i;
            q += p * p;
            cube += p * p * p;
        }
        x[s] = Complex{static_cast<float>(re), static_cast<float>(im)};
        gain[s] = q;
        spread[s] = noise * q + power * std::max(cube - q * q, 0.0);
    }
    for (int s = 0; s < ft8_symbol_count; ++s) {
        int index[max_observations];
        int n = 0;
        for (int j = s - neighbours; j <= s + neighbours; ++j)
            if (j != s && j >= 0 && j < ft8_symbol_count && frame.inside[j]) index[n++] = j;
        double m[max_observations][max_observations];
        double c[max_observations];
        double cross[max_observations];
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b)
                m[a][b] = gain[index[a]] * gain[index[b]] * power * correlation[std::abs(index[a] - index[b])];
            m[a][a] += spread[index[a]];
            cross[a] = c[a] = gain[index[a]] * power * correlation[std::abs(index[a] - s)];
        }
        double h_re = 0.0, h_im = 0.0, error = power;
        if (n > 0 && solve_symmetric(m, c, n)) {
            for (int a = 0; a < n; ++a) {
                h_re += c[a] * x[index[a]].r;
                h_im += c[a] * x[index[a]].i;
                error -= c[a] * cross[a];
            }
        }
        error = std::max(error, 1e-3 * power);
        const double square_law = error / (noise * (noise + error));
        const double coherent = 2.0 / (noise + error);
        for (int t = 0; t < trig_tone_count; ++t) {
            const Complex z = frame.z[s][t];
            const double v = square_law * tone_power(z) + coherent * (z.r * h_re + z.i * h_im);
            level[s][t] = std::isfinite(v) ? static_cast<float>(v) : 0.0f;
        }
    }
}

void bit_llrs(const float level[ft8_symbol_count][trig_tone_count], float llr[ldpc_codeword_bits]) {
    for (int half = 0; half < 2; ++half) {
        for (int g = 0; g < half_symbols; ++g) {
            const int s = half_first_symbol[half] + g;
            symbol_bit_llrs(level[s], llr + 3 * (half_symbols * half + g));
        }
    }
}

// The log-likelihood each tone of each data symbol has from the prior ratios of its three bits (zero
// for sync symbols and without a prior).
void prior_levels(const float* prior, float level[ft8_symbol_count][trig_tone_count]) {
    for (int s = 0; s < ft8_symbol_count; ++s)
        for (int t = 0; t < trig_tone_count; ++t) level[s][t] = 0.0f;
    if (!prior) return;
    for (int half = 0; half < 2; ++half) {
        for (int g = 0; g < half_symbols; ++g) {
            const int s = half_first_symbol[half] + g;
            const float* bits = prior + 3 * (half_symbols * half + g);
            for (int v = 0; v < trig_tone_count; ++v) {
                float x = 0.0f;
                for (int b = 0; b < 3; ++b) {
                    const float l = std::isfinite(bits[b]) ? bits[b] : 0.0f;
                    x += (v & (4 >> b)) ? 0.5f * l : -0.5f * l;
                }
                level[s][ft8_gray_map[v]] = x;
            }
        }
    }
}

// Beliefs from the likelihoods of each tone and its prior.
void beliefs_from(const float level[ft8_symbol_count][trig_tone_count],
                  const float prior[ft8_symbol_count][trig_tone_count], ToneBeliefs* beliefs) {
    for (int s = 0; s < ft8_symbol_count; ++s) {
        float both[trig_tone_count];
        for (int t = 0; t < trig_tone_count; ++t) both[t] = level[s][t] + prior[s][t];
        tone_softmax(both, beliefs->p[s]);
    }
    beliefs_certain_sync(beliefs);
}

void fading_values(const SymbolSpectra& spectra, float tone_offset, float doppler_spread, const float* prior,
                   float llr[ldpc_codeword_bits]) {
    std::fill(llr, llr + ldpc_codeword_bits, 0.0f);
    SymbolSpectra aligned;
    symbol_phases_align(spectra, tone_offset, &aligned);
    AmplitudeTrack whole;
    amplitude_track(aligned, ft8_symbol_count, &whole);
    if (!(whole.noise_power > 0.0f) || !std::isfinite(whole.noise_power)) return;

    // A Gaussian Doppler spectrum of standard deviation spread / 2 correlates the gain over a lag tau
    // by exp(-2 pi^2 sigma^2 tau^2).
    float correlation[max_observations + 1];
    const double sigma = 0.5 * std::max(doppler_spread, 0.0f);
    for (int k = 0; k <= max_observations; ++k) {
        const double tau = symbol_seconds * static_cast<double>(k);
        correlation[k] = static_cast<float>(std::exp(-2.0 * 9.8696044 * sigma * sigma * tau * tau));
    }

    Frame frame;
    frame.noise = whole.noise_power;
    frame.power = std::max(whole.amplitude[0] * whole.amplitude[0], min_signal_power * whole.noise_power);
    float known[ft8_symbol_count][trig_tone_count];
    prior_levels(prior, known);
    float level[ft8_symbol_count][trig_tone_count];
    magnitude_levels(aligned, level);
    ToneBeliefs beliefs;
    beliefs_from(level, known, &beliefs);
    for (int round = 0; round < rounds; ++round) {
        float turn = 0.0f;
        float frequency = 0.0f;
        turn_and_frequency(aligned, beliefs, &turn, &frequency);
        frame_turned(aligned, turn, frequency, &frame);
        tone_levels(frame, beliefs, correlation, level);
        beliefs_from(level, known, &beliefs);
    }
    bit_llrs(level, llr);
}

}  // namespace

void fading_llrs(const SymbolSpectra& spectra, float tone_offset, float doppler_spread, float llr[ldpc_codeword_bits]) {
    fading_values(spectra, tone_offset, doppler_spread, nullptr, llr);
}

void fading_llrs_fed_back(const SymbolSpectra& spectra, float tone_offset, float doppler_spread,
                          const float fading[ldpc_codeword_bits], int iterations, float llr[ldpc_codeword_bits]) {
    float posterior[ldpc_codeword_bits];
    uint8_t decided[ldpc_codeword_bits];
    int unsatisfied = 0;
    ldpc_belief_posterior(fading, iterations, decided, &unsatisfied, posterior);
    float extrinsic[ldpc_codeword_bits];
    for (int k = 0; k < ldpc_codeword_bits; ++k) extrinsic[k] = posterior[k] - fading[k];
    fading_values(spectra, tone_offset, doppler_spread, extrinsic, llr);
}

float codeword_information_limited(const float llr[ldpc_codeword_bits], const uint8_t codeword[ldpc_codeword_bits],
                                   float limit) {
    double bits = 0.0;
    for (int k = 0; k < ldpc_codeword_bits; ++k) {
        float l = codeword[k] ? llr[k] : -llr[k];
        if (!std::isfinite(l)) l = 0.0f;
        l = std::min(std::max(l, -limit), limit);
        // log2(2 / (1 + e^-l)), computed without overflow on either side
        const double against = l >= 0.0f ? std::log1p(std::exp(-static_cast<double>(l)))
                                         : -static_cast<double>(l) + std::log1p(std::exp(static_cast<double>(l)));
        bits += 1.0 - against / 0.6931471805599453;
    }
    return static_cast<float>(bits);
}

float codeword_information(const float llr[ldpc_codeword_bits], const uint8_t codeword[ldpc_codeword_bits]) {
    return codeword_information_limited(llr, codeword, HUGE_VALF);
}

}  // namespace bft8
