// Float-to-integer conversion that is defined for every float.
#pragma once

#include <cmath>

namespace bft8 {

// Nearest integer, halves away from zero, limited to lo..hi; NaN gives lo.
inline int nearest_int_clamped(float x, int lo, int hi) {
    float r = roundf(x);
    if (!(r >= static_cast<float>(lo))) return lo;
    if (!(r <= static_cast<float>(hi))) return hi;
    return static_cast<int>(r);
}

}  // namespace bft8
