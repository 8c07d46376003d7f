#include "plausibility.h"

#include <algorithm>
#include <cmath>

#include "signal_model.h"

namespace bft8 {

namespace {

constexpr int max_tones = 8;
constexpr int least_symbols = 24;
// How far the share of symbols the decoded tone wins may fall below that of a steady signal of the
// measured strength: binomial spread, and fading, which lowers the share at a given mean strength.
constexpr float least_shortfall = 0.35f;
constexpr float shortfall_spreads = 4.0f;
// A record whose frame starts further than this from the audio's sample 0 is not measured.
constexpr double farthest_start_seconds = 60.0;
// The read-back strength is referred to this bandwidth, as every SNR of a record is.
constexpr float reference_bandwidth_hz = 2500.0f;
// The least tone SNR read back: far below every floor, and a finite logarithm.
constexpr float least_tone_snr = 1e-6f;
// A code word matched to noise or to the sidelobes of a strong signal has its other tones at the
// same power as the decoded ones, below the floor of what the decode assumed.
float floor_of(const PlausibilityFloors& floors, ApKind ap) {
    switch (ap) {
        case ApKind::ap_my_call:
        case ApKind::ap_cq: return floors.own_call_or_cq;
        case ApKind::ap_both_calls: return floors.both_calls;
        case ApKind::ap_full_message: return floors.full_message;
        default: return floors.nothing;
    }
}

// Power of each tone in each symbol of the frame starting at sample `start` with tone 0 at freq.
// Symbols not wholly inside the audio are marked absent.
int symbol_powers(const float* samples, int num_samples, Protocol p, long start, float freq, float power[][max_tones],
                  bool present[]) {
    const int index = protocol_index(p);
    const int n = model_symbol_samples(p);
    const int tones = tone_count[index];
    const double spacing = 1.0 / symbol_period[index];
    const double two_pi = 6.283185307179586;
    int count = 0;
    for (int k = 0; k < symbol_count[index]; ++k) {
        const long first = start + static_cast<long>(k) * n;
        present[k] = first >= 0 && first + n <= num_samples;
        if (!present[k]) continue;
        ++count;
        // The phase restarts at every symbol: only the power counts. The tones' rotations run side
        // by side, each one the same recurrence, so that they overlap rather than wait on each other.
        float c[max_tones], s[max_tones], wr[max_tones], wi[max_tones], re[max_tones], im[max_tones];
        for (int t = 0; t < max_tones; ++t) {  // FT4's four beyond its tones are computed and unused
            const double step = -two_pi * (freq + spacing * t) / model_sample_rate;
            c[t] = static_cast<float>(std::cos(step));
            s[t] = static_cast<float>(std::sin(step));
            wr[t] = 1.0f;
            wi[t] = re[t] = im[t] = 0.0f;
        }
        const float* x = samples + first;
        for (int j = 0; j < n; ++j) {
            for (int t = 0; t < max_tones; ++t) {
                re[t] += x[j] * wr[t];
                im[t] += x[j] * wi[t];
                const float nr = wr[t] * c[t] - wi[t] * s[t];
                wi[t] = wr[t] * s[t] + wi[t] * c[t];
                wr[t] = nr;
            }
        }
        for (int t = 0; t < tones; ++t) power[k][t] = re[t] * re[t] + im[t] * im[t];
    }
    return count;
}

// Probability that the signal's tone holds the most power among m tones, non-coherently, at a
// signal-to-noise ratio gamma per symbol (signal energy over noise energy of one tone).
float win_probability(int m, float gamma) {
    double sum = 0.0, binomial = 1.0;
    for (int i = 0; i < m; ++i) {
        sum += (i % 2 ? -1.0 : 1.0) * binomial / (i + 1) * std::exp(-i * static_cast<double>(gamma) / (i + 1));
        binomial = binomial * (m - 1 - i) / (i + 1);
    }
    return static_cast<float>(std::min(1.0, std::max(0.0, sum)));
}

}  // namespace

bool plausibility_measure(const float* samples, int num_samples, const DecodeRecord& record, int ramp_symbols,
                          PlausibilityFigures* figures) {
    *figures = PlausibilityFigures{0, 0.0f, 0.0f, 0.0f, 0.0f};
    if (!samples || num_samples <= 0 || !std::isfinite(record.time) || !std::isfinite(record.freq)) return false;
    const Protocol p = record.protocol;
    const int index = protocol_index(p);
    const int tones = tone_count[index];
    uint8_t sequence[max_symbol_count];
    model_tones(p, record.message.payload, sequence);
    const double start_s = static_cast<double>(record.time) - record.start_offset;
    if (std::fabs(start_s) > farthest_start_seconds) return false;
    const long start = std::lround(start_s * model_sample_rate);
    float power[max_symbol_count][max_tones];
    bool present[max_symbol_count];
    if (symbol_powers(samples, num_samples, p, start, record.freq, power, present) < least_symbols) return false;
    const int first = ramp_symbols;
    const int last = symbol_count[index] - ramp_symbols;
    float others[max_symbol_count * max_tones];
    int other_count = 0, symbols = 0, wins = 0;
    double tone_power = 0.0;
    for (int k = first; k < last; ++k) {
        if (!present[k]) continue;
        ++symbols;
        const int d = sequence[k] % tones;
        bool won = true;
        for (int t = 0; t < tones; ++t) {
            if (t == d) continue;
            others[other_count++] = power[k][t];
            if (power[k][t] >= power[k][d]) won = false;
        }
        wins += won ? 1 : 0;
        tone_power += power[k][d];
    }
    if (symbols < least_symbols) return false;
    // A symbol outside the audio is one the audio does not show: a transmission that mostly lies
    // outside it was not decoded from it.
    const int frame = last - first;
    // The noise of one tone from the median of the other tones' powers (exponential: median = ln 2 x mean).
    std::nth_element(others, others + other_count / 2, others + other_count);
    const double noise = std::max(1e-30, static_cast<double>(others[other_count / 2]) / std::log(2.0));
    const double snr = tone_power / symbols / noise - 1.0;
    figures->symbols = symbols;
    figures->win_rate = static_cast<float>(wins) / static_cast<float>(frame);
    figures->tone_snr = static_cast<float>(snr);
    figures->expected_win_rate = win_probability(tones, static_cast<float>(std::max(0.0, snr)));
    figures->significance = static_cast<float>(snr * std::sqrt(static_cast<double>(symbols)));
    return true;
}

bool record_plausible(const float* samples, int num_samples, const DecodeRecord& record,
                      const SlotDecoderTraits& traits) {
    PlausibilityFigures f;
    if (!plausibility_measure(samples, num_samples, record, traits.ramp_symbols, &f)) return true;
    // Binomial spread of the share over the frame's symbols.
    const float p = f.expected_win_rate;
    const float spread = std::sqrt(p * (1.0f - p) / static_cast<float>(symbol_count[protocol_index(record.protocol)]));
    if (f.win_rate < p - std::max(least_shortfall, shortfall_spreads * spread)) return false;
    const int index = protocol_index(record.protocol);
    const float floor_db = floor_of(traits.floors, record.ap);
    const float measured_db =
            10.0f * std::log10(std::max(least_tone_snr, f.tone_snr) / (reference_bandwidth_hz * symbol_period[index]));
    return measured_db >= floor_db;
}

}  // namespace bft8
