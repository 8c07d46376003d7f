#include "input_condition.h"

#include <cmath>
#include <cstring>

namespace bft8 {

namespace {

// Level measure: the mean power of 10 ms blocks, read at the 90th percentile of the blocks that are
// not exact silence. A transmission fills well over 10 % of a slot's blocks (FT4 about half of
// them), so the strongest station sets it, while a few blocks of clicks or glitches cannot.
constexpr int blocks_per_second = 100;
constexpr double level_percentile = 0.9;
// Histogram of block powers in steps of a quarter octave (0.75 dB), over a range wider than any
// float's square.
constexpr int bins_per_octave = 4;
constexpr int lowest_octave = -320;
constexpr int highest_octave = 320;
constexpr int histogram_bins = (highest_octave - lowest_octave) * bins_per_octave;

// A finite sample is extreme above this many times the level's RMS (30 dB): Gaussian noise never
// reaches it (32 sigma), nor does the peak of the sum of the 30 signals of a crowded band.
constexpr double extreme_factor = 32.0;

// A mean is DC when it exceeds this many standard errors of the mean of the samples: noise alone
// never gives it (the chance is about 1e-15).
constexpr double dc_standard_errors = 8.0;

// Reference range of the level's RMS, as powers of two (1/256 .. 4): in it the noise floor sits far
// above the basic decoder's lowest level byte (-120 dB) and a station that fills the slot reaches
// its highest (7.5 dB above a unit sinusoid's bin) only at the top, and the level of usual audio
// (full scale 1.0, noise of standard deviation 1 with a crowded band on it) is left alone. Audio
// outside is brought to the middle, the level of a typical recording at full scale 1.0.
constexpr int range_low_log2 = -8;
constexpr int range_high_log2 = 2;
constexpr int target_log2 = -2;

// Gains beyond these would leave float's normal range for any sample; audio that far out (a level
// of 1e-30 or 1e30) is subnormal dust or overflow in any case.
constexpr int max_gain_log2 = 100;

struct LevelHistogram {
    int counts[histogram_bins];
    int blocks;
};

int histogram_bin(double power) {
    int exponent = 0;
    const double mantissa = std::frexp(power, &exponent);  // power = mantissa * 2^exponent, mantissa in [0.5, 1)
    const int sub = static_cast<int>((mantissa - 0.5) * 2.0 * bins_per_octave);
    int bin = (exponent - lowest_octave) * bins_per_octave + sub;
    if (bin < 0) bin = 0;
    if (bin >= histogram_bins) bin = histogram_bins - 1;
    return bin;
}

// The lower edge of a bin as a power.
double bin_power(int bin) {
    const int exponent = bin / bins_per_octave + lowest_octave;
    const double mantissa = 0.5 + 0.5 * static_cast<double>(bin % bins_per_octave) / bins_per_octave;
    return std::ldexp(mantissa, exponent);
}

// What a sample contributes once conditioned so far: 0 for a blanked one.
double kept_value(float x, double limit, double dc) {
    if (!std::isfinite(x) || std::fabs(x) > limit) return 0.0;
    return static_cast<double>(x) - dc;
}

// The level's mean power of the samples as conditioned with limit and dc; 0 for silence.
double level_power(const float* samples, int count, int block, double limit, double dc, LevelHistogram& h) {
    std::memset(&h, 0, sizeof h);
    for (int start = 0; start < count; start += block) {
        const int end = start + block < count ? start + block : count;
        double sum = 0.0;
        for (int i = start; i < end; ++i) {
            const double v = kept_value(samples[i], limit, dc);
            sum += v * v;
        }
        if (sum == 0.0) continue;  // silence or padding says nothing about the level
        ++h.counts[histogram_bin(sum / (end - start))];
        ++h.blocks;
    }
    if (h.blocks == 0) return 0.0;
    const int rank = static_cast<int>(level_percentile * (h.blocks - 1));
    int seen = 0;
    for (int bin = 0; bin < histogram_bins; ++bin) {
        seen += h.counts[bin];
        if (seen > rank) return bin_power(bin);
    }
    return bin_power(histogram_bins - 1);
}

// The power of two that brings an RMS into the reference range; 0 inside it.
int gain_for(double rms) {
    if (!(rms > 0.0)) return 0;
    int exponent = 0;
    std::frexp(rms, &exponent);  // rms in [2^(exponent-1), 2^exponent)
    const int log2_floor = exponent - 1;
    if (log2_floor >= range_low_log2 && log2_floor < range_high_log2) return 0;
    int gain = target_log2 - log2_floor;
    if (gain > max_gain_log2) gain = max_gain_log2;
    if (gain < -max_gain_log2) gain = -max_gain_log2;
    return gain;
}

}  // namespace

InputCondition input_condition_assess(const float* samples, int num_samples, int sample_rate, const StepGate& gate,
                                      bool* stopped) {
    const InputCondition none = {0, 0.0, 0, HUGE_VAL};
    InputCondition c = none;
    *stopped = false;
    if (!samples || num_samples <= 0) return c;
    if (!gate_open(gate)) {
        *stopped = true;
        return none;
    }
    const int block = sample_rate / blocks_per_second > 0 ? sample_rate / blocks_per_second : 1;
    LevelHistogram histogram;

    // Extremes are judged against the raw level: a large DC raises it, which only makes blanking
    // more cautious.
    const double raw_power = level_power(samples, num_samples, block, HUGE_VAL, 0.0, histogram);
    const double limit = raw_power > 0.0 ? extreme_factor * std::sqrt(raw_power) : HUGE_VAL;
    c.limit = limit;

    if (!gate_open(gate)) {
        *stopped = true;
        return none;
    }
    double sum = 0.0;
    double sum_squares = 0.0;
    int kept = 0;
    for (int i = 0; i < num_samples; ++i) {
        const float x = samples[i];
        if (!std::isfinite(x) || std::fabs(x) > limit) {
            ++c.blanked;
            continue;
        }
        sum += x;
        sum_squares += static_cast<double>(x) * x;
        ++kept;
    }
    if (kept > 1) {
        const double mean = sum / kept;
        const double variance = sum_squares / kept - mean * mean;
        const double standard_error = std::sqrt(variance > 0.0 ? variance / kept : 0.0);
        if (std::fabs(mean) > dc_standard_errors * standard_error && mean != 0.0) c.dc = mean;
    }

    if ((c.blanked > 0 || c.dc != 0.0) && !gate_open(gate)) {
        *stopped = true;
        return none;
    }
    const double power = c.blanked == 0 && c.dc == 0.0
                                 ? raw_power
                                 : level_power(samples, num_samples, block, limit, c.dc, histogram);
    c.gain_log2 = gain_for(std::sqrt(power));
    return c;
}

void input_condition_apply(const InputCondition& c, const float* samples, int num_samples, float* out) {
    const float gain = std::ldexp(1.0f, c.gain_log2);
    for (int i = 0; i < num_samples; ++i) out[i] = static_cast<float>(kept_value(samples[i], c.limit, c.dc)) * gain;
}

}  // namespace bft8
