// Soft values of an FT4 candidate: four sets of log-likelihood ratios of its 174 codeword bits from
// the aligned tone amplitudes, and the SNR of a decode.
//
// The amplitude A of a sent tone and the noise power come from the aligned amplitudes themselves: A
// from the in-phase amplitude of the sync tones, the noise from the quadrature amplitudes of every
// tone. The coherent set compares tones by their in-phase amplitude (the carrier phase known); the
// non-coherent set by their magnitude (phase unknown: the log of the Bessel function I0); the pair
// and quad sets by the magnitudes of coherent sums over two and four consecutive data symbols, which
// hold up when the phase wanders over the frame.
#pragma once

#include <cstdint>

#include "receive/soft_math.h"
#include "sync.h"

namespace bft8 {

constexpr int ft4_codeword_bits = 174;

struct Ft4Metrics {
    float coherent[ft4_codeword_bits];  // positive favouring 1
    float noncoherent[ft4_codeword_bits];
    float pairs[ft4_codeword_bits];
    float quads[ft4_codeword_bits];
    float local[ft4_codeword_bits];      // faded frames (ft4_local_metrics_compute)
    float partial[ft4_codeword_bits];    // faded frames, the phase known in part (the same)
    float partial_tones[87][ft4_tones];  // ... and the log-likelihood of each tone behind it
    float amplitude;    // A: mean in-phase amplitude of the sync tones (at least a small positive floor)
    float noise_power;  // mean power of one amplitude without signal
};

// Soft values of a frame whose amplitude and phase change over its length (Doppler spread): tones
// are compared by their in-phase amplitude against a phase reference summed from the neighbouring
// symbols' known or strongest tones, so the phase need hold only over those, each symbol weighed by
// the signal amplitude measured around it (against the noise of the weaker tones of every symbol,
// which a faded signal's power does not reach).
// The partial set takes the reference for what it is, a noisy measure of the phase: the phase has
// a von Mises distribution around the reference's direction, as sure as the reference is strong
// against the noise, and each tone's likelihood is the average over it, log I0(|g z + k u|) (g z
// the tone's amplitude weighed as in the coherent set, u the reference's direction, k its
// strength). A weak reference leaves the magnitude's (non-coherent) likelihood, a strong one the
// in-phase amplitude's.
void ft4_local_metrics_compute(const Ft4Symbols& symbols, const int8_t known[ft4_frame_symbols], Ft4Metrics* metrics);

// The pair and quad sets are computed only when groups is true (they cost most of the call and
// serve only candidates coherent enough to try them); otherwise they are left as they were.
void ft4_metrics_compute(const Ft4Symbols& symbols, bool groups, Ft4Metrics* metrics);

// The aligned amplitudes' power on the sent tones against the other three, as dB in 2500 Hz;
// ft4_snr_floor_db when no signal power is left over the noise (far below any decode).
constexpr float ft4_snr_floor_db = -30.0f;
float ft4_snr_estimate(const Ft4Symbols& symbols, const uint8_t tones[ft4_frame_symbols]);

}  // namespace bft8
