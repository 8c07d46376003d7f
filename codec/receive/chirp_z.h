// The spectrogram's real-input transform for any even length. KISS FFT factors a length into 2, 3,
// 4 and 5 and falls back to a generic butterfly of cost n x p for every other prime factor p, so a
// length with a large prime factor (a sample rate such as 47999 or 383857 Hz) costs minutes instead
// of milliseconds. Such lengths go through Bluestein's chirp-z transform instead: the transform
// written as a convolution, computed with KISS FFT at a fast length. Lengths KISS FFT handles quickly
// keep KISS FFT's own real transform, so their values are exactly what it gives.
#pragma once

#include <kiss_fft.h>
#include <kiss_fftr.h>

namespace bft8 {

struct RealTransform {
    int size;  // n, even
    int bins;  // values wanted from the start of each transform, 1..n/2+1

    // Exact path: KISS FFT's real transform into n/2+1 scratch values.
    kiss_fftr_cfg direct;
    kiss_fft_cpx* direct_out;

    // Chirp-z path: two real frames a and b travel as one complex frame a + ib, whose transform is
    // wanted at indices -(bins-1)..bins-1 to separate them again.
    int conv_size;         // L: a fast length of at least n + 2 * bins - 2
    kiss_fft_cfg forward;  // length L, both made with KISS FFT's own allocation
    kiss_fft_cfg inverse;
    kiss_fft_cpx* chirp;     // n values exp(-i pi j^2 / n)
    kiss_fft_cpx* kernel;    // L values: spectrum of the conjugate chirp, scaled by 1 / L
    kiss_fft_cpx* work;      // L values each: KISS FFT would allocate on every call if input and
    kiss_fft_cpx* spectrum;  // output were one buffer
};

// True when KISS FFT's own real transform of this even length costs no more than the chirp-z route
// for `bins` values. The cost of a length is counted as KISS FFT spends it: per value, one unit for
// each radix-2, 3, 4 or 5 stage and p units for each stage of another prime p (measured at
// 15000-point transforms, a factor 17 costs about as much as 17 radix-4 stages); the chirp-z route
// takes one convolution-length transform per frame plus two units of products. Lengths of 2, 3 and
// 5 alone (12000 and 48000 Hz) and common rates such as 44100 Hz for FT8 (7^2) keep the exact path;
// FT4 at 44100 Hz (2116 = 4 x 23^2) takes the chirp-z route. bins outside 1..size/2+1 count as
// size/2+1; sizes the transform refuses count as exact.
bool real_transform_is_direct(int size, int bins);

// Prepares the transform of real frames of `size` samples, keeping the first `bins` values. Returns
// false, with the transform empty and safe to release, for an odd size or one below 2, bins outside
// 1..size/2+1, or when memory cannot be obtained.
bool real_transform_init(RealTransform* transform, int size, int bins);

// Transforms frames a and b (size samples each, unscaled forward DFT as KISS FFT computes it) into
// out_a and out_b (bins values each). b and out_b may both be null to transform a alone.
void real_transform_pair(RealTransform* transform, const float* a, const float* b, kiss_fft_cpx* out_a,
                         kiss_fft_cpx* out_b);

// Frees everything init obtained; the transform is left empty.
void real_transform_release(RealTransform* transform);

}  // namespace bft8
