// The conditioned copy of a decode's audio that a bft8x decoder object keeps (receive/
// input_condition.h): made only when the audio needs a repair, in a buffer the object obtains the
// first time one is needed and keeps, so later decodes obtain no memory for it.
#pragma once

#include "receive/input_condition.h"
#include "receive/interference.h"

namespace bft8 {

struct ConditionedInput {
    float* buffer;  // capacity samples, or null before the first repair
    int capacity;
};

// A buffer the caller has at hand for the repaired copy (the resampler's input), so that none is
// obtained for it; null when there is none.
struct ConditionTarget {
    float* buffer;
    int capacity;
};

// The audio to decode in place of samples[0..*count): samples itself when it needs no repair (or
// when the buffer cannot be obtained: *short_of_memory is then set), else the repaired copy, in
// target when it holds it, else in the holder. Only the first max_count samples are looked at, and *count is cut to them when a copy is
// made (the decoders read no further). report receives what was done. When gate stops the
// measurement, *count is made 0: nothing is left to decode.
const float* condition_input(ConditionedInput* holder, const ConditionTarget& target, const float* samples, int* count,
                             int max_count, int sample_rate, const StepGate& gate, InputCondition* report,
                             bool* short_of_memory);

// The audio at the decoders' rate with static crashes blanked and carriers removed (receive/
// interference.h): audio itself when neither is found, or when the search is stopped by gate; else
// the repaired audio, in audio itself when `writable` (a buffer of the object's), else in the
// holder. When the holder's buffer cannot be obtained, or the removal its working memory, the audio
// is left (partly) unrepaired and *short_of_memory is set. report receives what was found.
const float* clear_interference(ConditionedInput* holder, const float* audio, bool writable, int count, int sample_rate,
                                const StepGate& gate, Interference* report, bool* short_of_memory);

void conditioned_input_release(ConditionedInput* holder);

}  // namespace bft8
