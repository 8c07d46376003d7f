#include "soft.h"

#include <cmath>
#include <utility>

#include "frame/tones.h"

namespace bft8 {

namespace {

constexpr int segment_symbols = 29;  // data symbols between two sync blocks
constexpr int segments = 3;
constexpr int max_group = 4;
constexpr int max_combinations = 256;  // 4^max_group
constexpr float llr_temper = 0.7f;
// The amplitude A is at least this share of the noise's RMS, so that the coherent set's gain stays
// finite and positive on a frame whose sync tones cancel.
constexpr double least_amplitude_share = 0.05;
// dB from Es/N0 of one 48 ms symbol to SNR in 2500 Hz: 10 log10(2500 x 0.048).
constexpr double symbol_to_reference_db = 20.791812460476248;

float log_sum(float a, float b) {
    const float high = a > b ? a : b;
    return high + std::log1p(std::exp(-std::fabs(a - b)));
}

float magnitude(kiss_fft_cpx z) { return std::sqrt(z.r * z.r + z.i * z.i); }

// LLRs of the two bits of one data symbol from the log-likelihood of each tone: bit 0 is the high
// bit of the Gray value, so tones 3 and 2 (values 2 and 3) carry it set.
void symbol_llrs(const float tone_likelihood[ft4_tones], float* out) {
    float value[ft4_tones];
    for (int v = 0; v < ft4_tones; ++v) value[v] = tone_likelihood[ft4_gray_map[v]];
    out[0] = log_sum(value[2], value[3]) - log_sum(value[0], value[1]);
    out[1] = log_sum(value[1], value[3]) - log_sum(value[0], value[2]);
}

// Soft values of u consecutive data symbols from data symbol first: every one of the 4^u tone
// combinations is summed coherently, and each bit compares the most likely combination with it set
// against the most likely with it clear.
void group_llrs(const Ft4Symbols& symbols, int first, int u, float gain, float* out) {
    float power[max_combinations];
    const int count = 1 << (2 * u);
    for (int h = 0; h < count; ++h) {
        kiss_fft_cpx sum = {0.0f, 0.0f};
        for (int j = 0; j < u; ++j) {
            const int value = (h >> (2 * (u - 1 - j))) & 3;
            const kiss_fft_cpx z = symbols.tones[ft4_frame_symbol(first + j)][ft4_gray_map[value]];
            sum.r += z.r;
            sum.i += z.i;
        }
        power[h] = sum.r * sum.r + sum.i * sum.i;
    }
    // log I0 grows with the magnitude, so the most likely combination is the strongest one and the
    // Bessel function is needed only for the two maxima of each bit.
    for (int r = 0; r < 2 * u; ++r) {
        const int mask = 1 << (2 * u - 1 - r);
        float set = 0.0f;
        float clear = 0.0f;
        for (int h = 0; h < count; ++h) {
            float& side = (h & mask) ? set : clear;
            if (power[h] > side) side = power[h];
        }
        out[r] = log_bessel_i0(gain * std::sqrt(set)) - log_bessel_i0(gain * std::sqrt(clear));
    }
}

void group_set(const Ft4Symbols& symbols, int u, float gain, float out[ft4_codeword_bits]) {
    for (int segment = 0; segment < segments; ++segment) {
        for (int g = 0; g < segment_symbols; g += u) {
            const int length = u < segment_symbols - g ? u : segment_symbols - g;
            const int first = segment * segment_symbols + g;
            group_llrs(symbols, first, length, gain, out + 2 * first);
        }
    }
}

void estimate_levels(const Ft4Symbols& symbols, Ft4Metrics* metrics) {
    double quadrature = 0.0;
    int present = 0;
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        if (!symbols.present[s]) continue;
        for (const kiss_fft_cpx& z : symbols.tones[s]) quadrature += static_cast<double>(z.i) * z.i;
        ++present;
    }
    double in_phase = 0.0;
    int sync_present = 0;
    for (int b = 0; b < 4; ++b) {
        for (int k = 0; k < 4; ++k) {
            const int s = ft4_sync_starts[b] + k;
            if (!symbols.present[s]) continue;
            in_phase += symbols.tones[s][ft4_sync_blocks[4 * b + k]].r;
            ++sync_present;
        }
    }
    // Twice the quadrature power per tone: the noise of a complex amplitude.
    const double noise = present > 0 ? 2.0 * quadrature / (4.0 * present) : 0.0;
    metrics->noise_power = noise > 1e-30 ? static_cast<float>(noise) : 1e-30f;
    const double floor = least_amplitude_share * std::sqrt(static_cast<double>(metrics->noise_power));
    const double amplitude = sync_present > 0 ? in_phase / sync_present : 0.0;
    metrics->amplitude = static_cast<float>(amplitude > floor ? amplitude : floor);
}

// Symbols either side of a symbol over which the faded sets measure its amplitude and phase.
constexpr int track_half_window = 6;
constexpr int local_half_window = 4;
// The mean of the two weakest of four noise powers is 5/12 of their mean.
constexpr double weakest_two_share = 5.0 / 12.0;
constexpr float track_floor = 0.05f;  // amplitude floor, in noise amplitudes

float power_of(kiss_fft_cpx z) { return z.r * z.r + z.i * z.i; }

// Noise power per tone from the two weakest tones of every present symbol.
double weak_tone_noise(const Ft4Symbols& symbols) {
    double sum = 0.0;
    int present = 0;
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        if (!symbols.present[s]) continue;
        float p[ft4_tones];
        for (int t = 0; t < ft4_tones; ++t) p[t] = power_of(symbols.tones[s][t]);
        for (int i = 1; i < ft4_tones; ++i)
            for (int j = i; j > 0 && p[j] < p[j - 1]; --j) std::swap(p[j], p[j - 1]);
        sum += 0.5 * (static_cast<double>(p[0]) + p[1]);
        ++present;
    }
    return present > 0 ? sum / present / weakest_two_share : 0.0;
}

int strongest_tone(const kiss_fft_cpx tones[ft4_tones]) {
    int best = 0;
    for (int t = 1; t < ft4_tones; ++t)
        if (power_of(tones[t]) > power_of(tones[best])) best = t;
    return best;
}

}  // namespace

void ft4_local_metrics_compute(const Ft4Symbols& symbols, const int8_t known[ft4_frame_symbols], Ft4Metrics* metrics) {
    const double noise = weak_tone_noise(symbols);
    const float noise_power = noise > 1e-30 ? static_cast<float>(noise) : 1e-30f;
    // Each symbol's power above the noise, and its reference tone (known, or the strongest).
    double excess[ft4_frame_symbols];
    kiss_fft_cpx picked[ft4_frame_symbols];
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        excess[s] = 0.0;
        picked[s] = kiss_fft_cpx{0.0f, 0.0f};
        if (!symbols.present[s]) continue;
        double total = 0.0;
        for (int t = 0; t < ft4_tones; ++t) total += power_of(symbols.tones[s][t]);
        excess[s] = total - ft4_tones * static_cast<double>(noise_power);
        const int tone = s == 0 || s == ft4_frame_symbols - 1 ? 0 : known[s];
        picked[s] = symbols.tones[s][tone >= 0 ? tone : strongest_tone(symbols.tones[s])];
    }
    const float floor = track_floor * track_floor * noise_power;
    for (int i = 0; i < 87; ++i) {
        const int s = ft4_frame_symbol(i);
        double sum = 0.0;
        int count = 0;
        for (int j = s - track_half_window; j <= s + track_half_window; ++j) {
            if (j < 0 || j >= ft4_frame_symbols || !symbols.present[j]) continue;
            sum += excess[j];
            ++count;
        }
        const float power = count > 0 ? static_cast<float>(sum / count) : 0.0f;
        const float amplitude = std::sqrt(power > floor ? power : floor);
        // The reference leaves the symbol itself out, so that its own strongest tone does not
        // confirm itself.
        kiss_fft_cpx reference = {0.0f, 0.0f};
        for (int j = s - local_half_window; j <= s + local_half_window; ++j) {
            if (j == s || j < 0 || j >= ft4_frame_symbols) continue;
            reference.r += picked[j].r;
            reference.i += picked[j].i;
        }
        const float reference_magnitude = std::sqrt(power_of(reference));
        const float gain = llr_temper * 4.0f * amplitude / noise_power;
        // The reference's direction, and how sure it is: 2 A |r| / N in the scale of gain.
        const float ur = reference_magnitude > 0.0f ? reference.r / reference_magnitude : 0.0f;
        const float ui = reference_magnitude > 0.0f ? reference.i / reference_magnitude : 0.0f;
        const float sureness = 0.5f * gain * reference_magnitude;
        float local[ft4_tones];
        float* partial = metrics->partial_tones[i];
        for (int t = 0; t < ft4_tones; ++t) {
            const kiss_fft_cpx z = symbols.tones[s][t];
            // The in-phase amplitude against the reference's direction.
            const float in_phase =
                    reference_magnitude > 0.0f ? (z.r * reference.r + z.i * reference.i) / reference_magnitude : 0.0f;
            local[t] = gain * in_phase;
            const float re = gain * z.r + sureness * ur;
            const float im = gain * z.i + sureness * ui;
            partial[t] = log_bessel_i0(std::sqrt(re * re + im * im));
        }
        symbol_llrs(local, metrics->local + 2 * i);
        symbol_llrs(partial, metrics->partial + 2 * i);
    }
}

void ft4_metrics_compute(const Ft4Symbols& symbols, bool groups, Ft4Metrics* metrics) {
    estimate_levels(symbols, metrics);
    // 2 A / sigma^2 with sigma^2 the noise power per real dimension, tempered: belief propagation
    // on this code decodes more often from values a little less confident than the estimates.
    const float gain = llr_temper * 4.0f * metrics->amplitude / metrics->noise_power;
    for (int i = 0; i < 87; ++i) {
        const int s = ft4_frame_symbol(i);
        float coherent[ft4_tones];
        float noncoherent[ft4_tones];
        for (int t = 0; t < ft4_tones; ++t) {
            coherent[t] = gain * symbols.tones[s][t].r;
            noncoherent[t] = log_bessel_i0(gain * magnitude(symbols.tones[s][t]));
        }
        symbol_llrs(coherent, metrics->coherent + 2 * i);
        symbol_llrs(noncoherent, metrics->noncoherent + 2 * i);
    }
    if (!groups) return;
    group_set(symbols, 2, gain, metrics->pairs);
    group_set(symbols, max_group, gain, metrics->quads);
}

float ft4_snr_estimate(const Ft4Symbols& symbols, const uint8_t tones[ft4_frame_symbols]) {
    double signal = 0.0;
    double noise = 0.0;
    int present = 0;
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        if (!symbols.present[s]) continue;
        for (int t = 0; t < ft4_tones; ++t) {
            const kiss_fft_cpx z = symbols.tones[s][t];
            const double p = static_cast<double>(z.r) * z.r + static_cast<double>(z.i) * z.i;
            if (t == tones[s])
                signal += p;
            else
                noise += p;
        }
        ++present;
    }
    if (present == 0) return ft4_snr_floor_db;
    const double per_tone = noise / (3.0 * present);
    const double excess = signal / present - per_tone;
    // Written so that a non-finite sum falls to the floor rather than through it.
    if (!(per_tone > 0.0) || !(excess > 0.0)) return ft4_snr_floor_db;
    const double snr = 10.0 * std::log10(excess / per_tone) - symbol_to_reference_db;
    return snr > ft4_snr_floor_db ? static_cast<float>(snr) : ft4_snr_floor_db;
}

}  // namespace bft8
