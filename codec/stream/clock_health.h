// The receiver's clock error estimated from the start times of recent decodes: transmitters start
// 0.5 s after the boundary by their own clocks, which scatter by tenths of a second, so the median
// offset of many decodes over the last few slots tells how late the receiver's clock runs (a
// positive estimate: the transmissions arrive late by it). The mean of the middle half and the
// median spread around it resist the few stations whose clocks are far off.
#pragma once

#include "bft8x.h"

namespace bft8 {

// Slots whose decodes the estimate uses: enough decodes on a busy band, short enough to follow a
// clock that is corrected.
constexpr int clock_slots = 4;
// Decodes below which no estimate is given: a median of fewer says little.
constexpr int clock_min_decodes = 3;

struct ClockHealth {
    float offsets[clock_slots][BFT8X_MAX_RECORDS];
    int counts[clock_slots];
    int next;  // slot row written next
    float scratch[clock_slots * BFT8X_MAX_RECORDS];
    float estimate;     // s
    float uncertainty;  // s; negative without an estimate
};

void clock_health_clear(ClockHealth* clock);

// Adds the offsets (s from on time) of one slot's decodes and updates the estimate.
void clock_health_add_slot(ClockHealth* clock, const float* offsets, int count);

}  // namespace bft8
