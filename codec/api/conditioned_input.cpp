#include "conditioned_input.h"

#include <cstdlib>

namespace bft8 {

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
    if (target.buffer && target.capacity >= looked_at) {
        input_condition_apply(*report, samples, looked_at, target.buffer);
        *count = looked_at;
        return target.buffer;
    }
    if (holder->capacity < looked_at) {
        float* grown = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(looked_at)));
        if (!grown) {
            *short_of_memory = true;
            *report = InputCondition{0, 0.0, 0, report->limit};
            return samples;
        }
        std::free(holder->buffer);
        holder->buffer = grown;
        holder->capacity = looked_at;
    }
    input_condition_apply(*report, samples, looked_at, holder->buffer);
    *count = looked_at;
    return holder->buffer;
}

void conditioned_input_release(ConditionedInput* holder) {
    std::free(holder->buffer);
    holder->buffer = nullptr;
    holder->capacity = 0;
}

}  // namespace bft8
