// Soft values of an FT8 candidate against a phase reference for the whole frame.
//
// FT8's tones are spaced by its symbol rate and the transmitter keeps the phase continuous, so at
// every symbol boundary the carrier phase is the same whatever tones were sent: once the spectra are
// aligned for the fine sync's tone offset, the sent tone of every symbol carries one phase, turned
// only by the residual frequency error, and by fading where there is any. A reference that knows that
// phase lets each symbol's soft values project the tone amplitudes on it (coherent detection) rather
// than compare magnitudes, which is worth close to 3 dB at the code's threshold.
//
// The reference comes from the Costas symbols and from soft decisions on the data symbols: the
// expected amplitude of the sent tone of every symbol, turned back by a residual frequency found by a
// search, summed over a window that is the whole frame in white noise and a few symbols under fading.
// Beliefs sharpened by the projections on a first reference give a better second one.
#pragma once

#include <cstdint>

#include "soft.h"
#include "tone_beliefs.h"

namespace bft8 {

struct PhaseReference {
    float noise_power;                    // mean |noise|^2 of one tone cell
    float frequency;                      // residual turn per symbol, radians
    float tone_turn;                      // turn per tone (a start between baseband samples), radians
    kiss_fft_cpx gain[ft8_symbol_count];  // expected amplitude of the sent tone in each symbol
};

// Beliefs from the tone magnitudes alone (noncoherent), sync symbols set to their Costas tone.
void tone_beliefs_noncoherent(const SymbolSpectra& aligned, ToneBeliefs* beliefs);

// The reference from the beliefs: the residual frequency by a search over +-1 rad per symbol and the
// turn per tone over +-0.5 rad, then the phase and amplitude of each symbol from the symbols within
// half_window of it (the whole frame when half_window >= 79).
void phase_reference_fit(const SymbolSpectra& aligned, const ToneBeliefs& beliefs, int half_window,
                         PhaseReference* reference);

// Log-likelihood ratios (positive favouring 1) of the 174 codeword bits, each data symbol's tone
// amplitudes projected on the reference; beliefs (may be null) receives the tone probabilities the
// projections give. All zero when the spectra are silent.
void coherent_llrs(const SymbolSpectra& aligned, const PhaseReference& reference, float llr[ldpc_codeword_bits],
                   ToneBeliefs* beliefs);

// The soft values of a candidate as the best decoder's passes use them: the spectra aligned for
// tone_offset, the whole-frame reference fitted to the noncoherent beliefs, refined once on the
// beliefs its own projections give, and the values normalised as the deep decoder's sets are.
void frame_coherent_values(const SymbolSpectra& spectra, float tone_offset, float values[ldpc_codeword_bits]);

}  // namespace bft8
