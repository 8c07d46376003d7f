/*
 * Turns a candidate's tone powers into bit log-likelihood ratios in two passes. The first pools
 * the cells of the frame into one noise level and averages the power above it around each symbol.
 * The second scales each data symbol's magnitudes by that local amplitude and weighs the tones
 * against each other bit by bit, so the track has to be filled from the same spectra first.
 */
#include "soft_tracked.h"

#include <algorithm>
#include <cmath>

#include "frame/tones.h"
#include "receive/soft_math.h"

namespace bft8 {

namespace {

constexpr int cell_count = ft8_symbol_count * trig_tone_count;
constexpr float ln2 = 0.69314718f;
// A symbol in a deep fade still gets this fraction of the noise amplitude, so that its soft values
// stay finite and ordered.
constexpr float amplitude_floor = 0.05f;

float power_of(kiss_fft_cpx z) { return z.r * z.r + z.i * z.i; }

float log_sum_exp(float a, float b) {
    const float high = std::max(a, b);
    return high + std::log1p(std::exp(std::min(a, b) - high));
}

}  // namespace

void amplitude_track(const SymbolSpectra& spectra, int half_window, AmplitudeTrack* track) {
    float cells[cell_count];
    int filled = 0;
    float excess[ft8_symbol_count];
    for (int s = 0; s < ft8_symbol_count; ++s) {
        float total = 0.0f;
        for (int t = 0; t < trig_tone_count; ++t) {
            const float p = power_of(spectra.tones[s][t]);
            total += p;
            // Zero and non-finite cells stay out of the median, so blank symbols do not drag the
            // noise estimate down.
            if (p > 0.0f && std::isfinite(p)) cells[filled++] = p;
        }
        excess[s] = total;
    }
    float noise = 0.0f;
    if (filled > 0) {
        std::nth_element(cells, cells + filled / 2, cells + filled);
        noise = cells[filled / 2] / ln2;  // the median of an exponential variable is ln 2 x its mean
    }
    track->noise_power = noise;
    // Each of the eight cells holds the mean noise on average; the rest is signal power. It may be
    // negative in a weak symbol and is averaged signed, so that noise cancels over the window.
    for (int s = 0; s < ft8_symbol_count; ++s) excess[s] -= trig_tone_count * noise;
    const float floor = amplitude_floor * amplitude_floor * noise;
    for (int s = 0; s < ft8_symbol_count; ++s) {
        const int first = std::max(0, s - half_window);
        const int last = std::min(ft8_symbol_count - 1, s + half_window);
        double sum = 0.0;
        for (int j = first; j <= last; ++j) sum += excess[j];
        // The window shrinks at the frame's ends: symbol 0 with half_window 3 averages symbols 0
        // to 3 and divides by 4.
        const float power = static_cast<float>(sum / (last - first + 1));
        track->amplitude[s] = std::sqrt(power > floor ? power : floor);
    }
}

void tracked_llrs(const SymbolSpectra& spectra, const AmplitudeTrack& track, float llr[ldpc_codeword_bits]) {
    std::fill(llr, llr + ldpc_codeword_bits, 0.0f);
    if (!(track.noise_power > 0.0f) || !std::isfinite(track.noise_power)) return;
    for (int half = 0; half < 2; ++half) {
        for (int g = 0; g < half_symbols; ++g) {
            const int s = half_first_symbol[half] + g;
            // The other factors of the likelihood are common to all eight tones and cancel in the
            // ratios, which leaves the Bessel term of this gain times the magnitude.
            const float gain = 2.0f * track.amplitude[s] / track.noise_power;
            float level[trig_tone_count];  // by symbol value
            for (int v = 0; v < trig_tone_count; ++v) {
                const float x = gain * std::sqrt(power_of(spectra.tones[s][ft8_gray_map[v]]));
                level[v] = std::isfinite(x) ? log_bessel_i0_single(x) : 0.0f;
            }
            for (int b = 0; b < 3; ++b) {
                const int mask = 4 >> b;
                float one = -HUGE_VALF;
                float zero = -HUGE_VALF;
                for (int v = 0; v < trig_tone_count; ++v) {
                    if (v & mask)
                        one = log_sum_exp(one, level[v]);
                    else
                        zero = log_sum_exp(zero, level[v]);
                }
                llr[3 * (29 * half + g) + b] = one - zero;
            }
        }
    }
}

}  // namespace bft8
