// Soft-value arithmetic both protocols' decoders share.
#pragma once

namespace bft8 {

// log(I0(x)) of the modified Bessel function of order 0, for x >= 0 (its magnitude for a negative
// x), by the polynomial approximations of Abramowitz and Stegun (9.8.1, 9.8.2), computed in double.
// The likelihood of a tone whose amplitude is x when its phase is unknown.
float log_bessel_i0(float x);

// The same in single precision throughout, for x >= 0: the amplitude-tracked FT8 values are computed
// with it, and their decodes must stay as they are.
float log_bessel_i0_single(float x);

}  // namespace bft8
