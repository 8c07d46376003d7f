/*
 * Evaluates log(I0(x)) with one polynomial for small arguments and another for large ones, split
 * at 3.75. The two functions share the coefficients but differ in precision and in how they treat
 * the sign and the split point, so their results are not interchangeable bit for bit.
 */
#include "soft_math.h"

#include <cmath>

namespace bft8 {

float log_bessel_i0(float x) {
    const double a = std::fabs(static_cast<double>(x));
    if (a <= 3.75) {
        const double t = (a / 3.75) * (a / 3.75);
        const double i0 =
                1.0 +
                t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
        return static_cast<float>(std::log(i0));
    }
    // The growth e^a / sqrt(a) is added as logarithms, so no exponential is formed that could
    // overflow; a = 100 gives about 96.78.
    const double t = 3.75 / a;
    const double p = 0.39894228 +
                     t * (0.01328592 +
                          t * (0.00225319 +
                               t * (-0.00157565 +
                                    t * (0.00916281 +
                                         t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return static_cast<float>(a - 0.5 * std::log(a) + std::log(p));
}

float log_bessel_i0_single(float x) {
    // No magnitude is taken here, so x must not be negative. Exactly 3.75 goes to the second
    // polynomial, unlike in the double version.
    if (x < 3.75f) {
        const float t = (x / 3.75f) * (x / 3.75f);
        const float i0 =
                1.0f + t * (3.5156229f +
                            t * (3.0899424f + t * (1.2067492f + t * (0.2659732f + t * (0.0360768f + t * 0.0045813f)))));
        return std::log(i0);
    }
    const float t = 3.75f / x;
    const float p =
            0.39894228f +
            t * (0.01328592f +
                 t * (0.00225319f +
                      t * (-0.00157565f +
                           t * (0.00916281f +
                                t * (-0.02057706f + t * (0.02635537f + t * (-0.01647633f + t * 0.00392377f)))))));
    return x + std::log(p) - 0.5f * std::log(x);
}

}  // namespace bft8
