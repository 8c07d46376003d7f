/*
 * Chooses which audio a decode reads: the caller's own samples, or a repaired copy. Both repair
 * steps first measure the audio and return the pointer they were given when nothing needs doing,
 * so the holder's buffer is obtained only for an actual repair. They share that one buffer, and
 * both only ever set the short-of-memory flag, so the caller must clear it beforehand.
 */
#include "conditioned_input.h"

#include <cstdlib>

namespace bft8 {

namespace {

// Above this rate (a single pass at the input's own rate) the search is not made: its frames would
// cost more than the decode, and an SDR's rate holds more band than the decoders look at.
constexpr int interference_max_rate = 48000;

// Contents are not carried over, and growing frees the old block, so pointers returned earlier
// from this holder become invalid. On failure the old buffer and capacity stay usable.
bool grow(ConditionedInput* holder, int count) {
    if (holder->capacity >= count) return true;
    float* grown = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(count)));
    if (!grown) return false;
    std::free(holder->buffer);
    holder->buffer = grown;
    holder->capacity = count;
    return true;
}

}  // namespace

const float* condition_input(ConditionedInput* holder, const ConditionTarget& target, const float* samples, int* count,
                             int max_count, int sample_rate, const StepGate& gate, InputCondition* report,
                             bool* short_of_memory) {
    const int looked_at = *count < max_count ? *count : max_count;
    bool stopped = false;
    *report = input_condition_assess(samples, looked_at, sample_rate, gate, &stopped);
    if (stopped) {
        *count = 0;
        return samples;
    }
    if (!input_condition_needed(*report)) return samples;
    // Capacity is compared with the cut length: with 200 samples, a max_count of 180 and a target
    // of 180, the target serves.
    if (target.buffer && target.capacity >= looked_at) {
        input_condition_apply(*report, samples, looked_at, target.buffer);
        *count = looked_at;
        return target.buffer;
    }
    // On failure the report is reset to no repair, keeping only its limit, and *count stays uncut.
    if (!grow(holder, looked_at)) {
        *short_of_memory = true;
        *report = InputCondition{0, 0.0, 0, report->limit};
        return samples;
    }
    input_condition_apply(*report, samples, looked_at, holder->buffer);
    *count = looked_at;
    return holder->buffer;
}

const float* clear_interference(ConditionedInput* holder, const float* audio, bool writable, int count, int sample_rate,
                                const StepGate& gate, Interference* report, bool* short_of_memory) {
    *report = Interference{};
    if (sample_rate > interference_max_rate || count <= 0) return audio;
    bool stopped = false;
    *report = interference_assess(audio, count, sample_rate, gate, &stopped);
    if (report->short_of_memory) *short_of_memory = true;
    if (stopped || !interference_found(*report)) return audio;
    // The cast is written through only when writable; otherwise out is redirected to the holder
    // before the removal.
    float* out = const_cast<float*>(audio);
    if (!writable) {
        if (!grow(holder, count)) {
            *short_of_memory = true;
            *report = Interference{};
            return audio;
        }
        out = holder->buffer;
    }
    if (!interference_remove(*report, audio, count, sample_rate, out)) *short_of_memory = true;
    return out;
}

void conditioned_input_release(ConditionedInput* holder) {
    // Zeroing both fields lets the holder be released again or reused.
    std::free(holder->buffer);
    holder->buffer = nullptr;
    holder->capacity = 0;
}

}  // namespace bft8
