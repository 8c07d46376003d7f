#include "sync.h"

#include "correlate.h"

namespace bft8 {

namespace {

constexpr int costas_block_samples = 36 * baseband_symbol_samples;  // 1152
// Keeps the search's index arithmetic far from overflow; no baseband is anywhere near this long.
constexpr int index_limit = 1 << 28;

}  // namespace

float costas_power(const BasebandColumns& columns, const ToneTrigTable& trig, int start, int offset_step) {
    const PhasorLanes& phasors = trig.costas[offset_step + trig_offset_steps];
    float total = 0.0f;
    for (int block = 0; block < 3; ++block) {
        // Computed in 64 bits: start comes from a caller and may lie anywhere.
        const long long block_first = static_cast<long long>(start) + block * costas_block_samples;
        kiss_fft_cpx z[trig_lanes];
        correlate_costas_block(columns, block_first, phasors, z);
        for (int j = 0; j < 7; ++j) {
            const long long first = block_first + j * baseband_symbol_samples;
            if (first < 0 || first > last_symbol_start) continue;
            total = total + z[j].r * z[j].r + z[j].i * z[j].i;
        }
    }
    return total;
}

namespace {

// The stages of the search with power(start, offset_step); the running best carries from stage to
// stage, so a later stage moves the result only by beating every power seen before, and every
// comparison is strict.
template <typename Power>
FineSync staged_search(int initial_index, Power power) {
    if (initial_index < -index_limit) initial_index = -index_limit;
    if (initial_index > index_limit) initial_index = index_limit;
    float best = -1.0f;
    auto beats_best = [&](int start, int step) {
        float p = power(start, step);
        if (!(p > best)) return false;
        best = p;
        return true;
    };
    int t1 = initial_index;
    for (int t = initial_index - 40; t <= initial_index + 16; t += 2)
        if (beats_best(t, 0)) t1 = t;
    int t2 = t1;
    for (int t = t1 - 1; t <= t1 + 1; ++t)
        if (beats_best(t, 0)) t2 = t;
    int step = 0;
    for (int l = -trig_offset_steps; l <= trig_offset_steps; ++l)
        if (beats_best(t2, l)) step = l;
    int w = t2;
    for (int t = t2 - 3; t <= t2 + 3; ++t)
        if (beats_best(t, step)) w = t;

    FineSync sync;
    sync.start_index = w;
    sync.offset_step = step;
    sync.tone_offset = tone_offset_of_step(step);
    return sync;
}

}  // namespace

FineSync fine_sync_search(const Baseband& baseband, const ToneTrigTable& trig, int initial_index) {
    // 30 kB, filled once for the 50 trials.
    BasebandColumns columns;
    baseband_columns_fill(baseband, &columns);
    return staged_search(initial_index, [&](int start, int step) { return costas_power(columns, trig, start, step); });
}

float pattern_power(const Baseband& baseband, const ToneTrigTable& trig, const TonePattern& pattern, int start,
                    int offset_step) {
    const PhasorLanes& phasors = trig.tones[offset_step + trig_offset_steps];
    float total = 0.0f;
    const int count = pattern.count < tone_pattern_max ? pattern.count : tone_pattern_max;
    for (int j = 0; j < count; ++j) {
        const long long first = static_cast<long long>(start) + pattern.symbol[j] * baseband_symbol_samples;
        if (first < 0 || first > last_symbol_start) continue;
        kiss_fft_cpx z[trig_lanes];
        correlate_tones(baseband, static_cast<int>(first), phasors, z);
        const kiss_fft_cpx& on = z[pattern.tone[j] & 7];
        total += on.r * on.r + on.i * on.i;
    }
    return total;
}

FineSync pattern_sync_search(const Baseband& baseband, const ToneTrigTable& trig, int initial_index,
                             const TonePattern& pattern) {
    return staged_search(initial_index,
                         [&](int start, int step) { return pattern_power(baseband, trig, pattern, start, step); });
}

}  // namespace bft8
