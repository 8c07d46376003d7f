#include "soft.h"

#include <cmath>

#include "correlate.h"
#include "frame/tones.h"

namespace bft8 {

namespace {

constexpr int half_first_bit[2] = {0, 87};
constexpr int max_group_hypotheses = 512;  // three symbols of 8 tones

float power_of(kiss_fft_cpx z) { return z.r * z.r + z.i * z.i; }

// The Costas tone of a sync symbol, or -1 for a data symbol.
int costas_tone(int symbol) {
    for (int start : ft8_costas_starts)
        if (symbol >= start && symbol < start + 7) return ft8_costas_array[symbol - start];
    return -1;
}

int strongest_tone(const kiss_fft_cpx tones[trig_tone_count]) {
    float best = -1.0f;
    int tone = 0;
    for (int t = 0; t < trig_tone_count; ++t) {
        float p = power_of(tones[t]);
        if (p > best) {
            best = p;
            tone = t;
        }
    }
    return tone;
}

// Stands for a combination whose power is NaN: below every power, so the maxima skip it as the
// strict comparisons of the plain definition do.
constexpr float no_power = -1.0f;

float larger(float a, float b) { return b > a ? b : a; }

// Soft values of one group of u consecutive data symbols from frame symbol first_symbol: every one of
// the 8^u tone combinations is summed coherently, and each bit compares the strongest combination with
// it set against the strongest with it clear.
//
// The maxima are taken over powers and rooted once: sqrtf is monotonic, so the root of the largest
// power is the largest magnitude, bit for bit. Folding the combinations one bit at a time gives the
// maxima of every bit in about 1.5 x 8^u comparisons.
void group_metrics(const SymbolSpectra& spectra, int first_symbol, int u, float* out, float* out_rel) {
    // Combination h puts the value of symbol j in bits 3(u - 1 - j) .. 3(u - 1 - j) + 2. The sums are
    // built one symbol at a time, so each keeps the order 0 + x0 + x1 + x2 while shorter prefixes
    // are shared.
    kiss_fft_cpx sums[max_group_hypotheses];
    kiss_fft_cpx next[max_group_hypotheses];
    sums[0] = kiss_fft_cpx{0.0f, 0.0f};
    int count = 1;
    for (int j = 0; j < u; ++j) {
        const kiss_fft_cpx* x = spectra.tones[first_symbol + j];
        for (int h = 0; h < count; ++h) {
            for (int value = 0; value < 8; ++value) {
                const kiss_fft_cpx& t = x[ft8_gray_map[value]];
                next[8 * h + value] = kiss_fft_cpx{sums[h].r + t.r, sums[h].i + t.i};
            }
        }
        count *= 8;
        for (int h = 0; h < count; ++h) sums[h] = next[h];
    }
    float level[max_group_hypotheses];
    for (int h = 0; h < count; ++h) {
        float power = sums[h].r * sums[h].r + sums[h].i * sums[h].i;
        level[h] = power >= 0.0f ? power : no_power;
    }

    // Bit position b (from the least significant) is bit r = 3u - 1 - b of the group. After folding
    // positions 0 .. b - 1 away, the combinations with it clear sit at even and with it set at odd
    // indices.
    const int bits = 3 * u;
    for (int b = 0; b < bits; ++b) {
        const int n = count >> b;
        float zero = no_power;
        float one = no_power;
        for (int h = 0; h < n; h += 2) {
            zero = larger(zero, level[h]);
            one = larger(one, level[h + 1]);
            level[h / 2] = larger(level[h], level[h + 1]);
        }
        const float one_magnitude = one >= 0.0f ? sqrtf(one) : -1.0e30f;
        const float zero_magnitude = zero >= 0.0f ? sqrtf(zero) : -1.0e30f;
        out[bits - 1 - b] = one_magnitude - zero_magnitude;
        if (out_rel) {
            // The two halves together hold every combination.
            const float largest = larger(zero, one);
            const float top = largest > 0.0f ? sqrtf(largest) : 0.0f;
            out_rel[bits - 1 - b] = top > 0.0f ? (one_magnitude - zero_magnitude) / top : 0.0f;
        }
    }
}

}  // namespace

int symbol_spectra_compute(const Baseband& baseband, const ToneTrigTable& trig, const FineSync& sync,
                           SymbolSpectra* spectra) {
    int matches = 0;
    const PhasorLanes& phasors = trig.tones[sync.offset_step + trig_offset_steps];
    for (int s = 0; s < ft8_symbol_count; ++s) {
        long long first = static_cast<long long>(sync.start_index) + s * baseband_symbol_samples;
        if (first < 0 || first > last_symbol_start) {
            for (kiss_fft_cpx& z : spectra->tones[s]) z = kiss_fft_cpx{0.0f, 0.0f};
        } else {
            correlate_tones(baseband, static_cast<int>(first), phasors, spectra->tones[s]);
        }
        int expected = costas_tone(s);
        if (expected >= 0 && strongest_tone(spectra->tones[s]) == expected) ++matches;
    }
    return matches;
}

void symbol_phases_align(const SymbolSpectra& spectra, float tone_offset, SymbolSpectra* aligned) {
    for (int s = 0; s < ft8_symbol_count; ++s) {
        // The whole turns drop out before the angle is formed, so it stays within one turn.
        float turns = tone_offset * static_cast<float>(s);
        turns = turns - std::floor(turns);
        const float angle = -6.2831855f * turns;
        const float c = cosf(angle);
        const float si = sinf(angle);
        for (int t = 0; t < trig_tone_count; ++t) {
            const kiss_fft_cpx z = spectra.tones[s][t];
            aligned->tones[s][t] = kiss_fft_cpx{c * z.r - si * z.i, si * z.r + c * z.i};
        }
    }
}

void bit_metrics_compute(const SymbolSpectra& spectra, float tone_offset, BitMetricSet* metrics) {
    SymbolSpectra aligned;
    symbol_phases_align(spectra, tone_offset, &aligned);
    float* by_length[4] = {nullptr, metrics->metrics_1sym, metrics->metrics_2sym, metrics->metrics_3sym};
    const SymbolSpectra* source[4] = {nullptr, &spectra, &aligned, &aligned};
    for (int n = 1; n <= 3; ++n) {
        for (int half = 0; half < 2; ++half) {
            for (int g = 0; g < half_symbols; g += n) {
                int u = n < half_symbols - g ? n : half_symbols - g;
                int k = 3 * g + half_first_bit[half];
                float* rel = n == 1 ? metrics->metrics_1sym_rel + k : nullptr;
                group_metrics(*source[n], half_first_symbol[half] + g, u, by_length[n] + k, rel);
            }
        }
    }
    metrics_normalize(metrics->metrics_1sym);
    metrics_normalize(metrics->metrics_2sym);
    metrics_normalize(metrics->metrics_3sym);
    metrics_normalize(metrics->metrics_1sym_rel);
}

void metrics_normalize(float values[ldpc_codeword_bits]) {
    double sum = 0.0;
    double sum_of_squares = 0.0;
    for (int k = 0; k < ldpc_codeword_bits; ++k) {
        float v = values[k];
        float square = v * v;
        sum += v;
        sum_of_squares += square;
    }
    double mean = sum / ldpc_codeword_bits;
    double mean_square = sum_of_squares / ldpc_codeword_bits;
    double variance = mean_square - mean * mean;
    double spread = variance > 0.0 ? std::sqrt(variance) : std::sqrt(mean_square);
    if (!(spread > 0.0)) return;
    for (int k = 0; k < ldpc_codeword_bits; ++k) values[k] = static_cast<float>(values[k] / spread);
}

float snr_estimate(const SymbolSpectra& spectra, const uint8_t tones[ft8_symbol_count]) {
    double signal = 0.0;
    double noise = 0.0;
    for (int s = 0; s < ft8_symbol_count; ++s) {
        for (int t = 0; t < trig_tone_count; ++t) {
            float p = power_of(spectra.tones[s][t]);
            if (t == tones[s]) {
                signal += p;
            } else {
                noise += p;
            }
        }
    }
    // Written so that a non-finite sum falls to the floor rather than through it.
    double per_tone = noise / 7.0;
    if (!(per_tone > 1e-20)) per_tone = 1e-20;
    double ratio = signal / per_tone - 1.0;
    if (!(ratio > 0.001)) ratio = 0.001;
    double snr = 10.0 * std::log10(ratio) - 26.0;
    if (snr < -28.0) snr = -28.0;
    return static_cast<float>(snr);
}

}  // namespace bft8
