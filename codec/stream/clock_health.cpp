#include "clock_health.h"

#include <algorithm>
#include <cmath>

namespace bft8 {

namespace {

// The standard deviation of a normal distribution over its median absolute deviation.
constexpr float mad_to_sigma = 1.4826f;
// The standard error of the middle half's mean over that of a mean, for normal samples.
constexpr float middle_error_factor = 1.14f;

// The mean of the middle half of the values: as robust as the median to the few clocks far off,
// and closer to the centre when the clocks scatter evenly.
float middle_mean(float* values, int n) {
    std::sort(values, values + n);
    const int from = n / 4, to = n - n / 4;
    double sum = 0;
    for (int i = from; i < to; ++i) sum += values[i];
    return static_cast<float>(sum / (to - from));
}

float median(float* values, int n) {
    std::nth_element(values, values + n / 2, values + n);
    float m = values[n / 2];
    if (n % 2 == 0) m = 0.5f * (m + *std::max_element(values, values + n / 2));
    return m;
}

}  // namespace

void clock_health_clear(ClockHealth* clock) {
    for (int& c : clock->counts) c = 0;
    clock->next = 0;
    clock->estimate = 0.0f;
    clock->uncertainty = -1.0f;
}

void clock_health_add_slot(ClockHealth* clock, const float* offsets, int count) {
    if (count > BFT8X_MAX_RECORDS) count = BFT8X_MAX_RECORDS;
    std::copy(offsets, offsets + count, clock->offsets[clock->next]);
    clock->counts[clock->next] = count;
    clock->next = (clock->next + 1) % clock_slots;
    int n = 0;
    for (int s = 0; s < clock_slots; ++s)
        for (int i = 0; i < clock->counts[s]; ++i) clock->scratch[n++] = clock->offsets[s][i];
    if (n < clock_min_decodes) {
        clock->uncertainty = -1.0f;
        return;
    }
    const float m = middle_mean(clock->scratch, n);
    for (int i = 0; i < n; ++i) clock->scratch[i] = std::fabs(clock->scratch[i] - m);
    const float sigma = mad_to_sigma * median(clock->scratch, n);
    clock->estimate = m;
    clock->uncertainty = middle_error_factor * sigma / std::sqrt(static_cast<float>(n));
}

}  // namespace bft8
