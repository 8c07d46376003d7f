// Soft values of an FT8 candidate that follow the signal's amplitude through fading: each symbol's
// tone magnitudes enter the noncoherent log-likelihood of its bits with the signal amplitude measured
// around that symbol, so a faded stretch of the frame counts for little and a strong one for much,
// where the deep decoder's sets, normalised over the whole frame, weigh them alike.
#pragma once

#include "soft.h"

namespace bft8 {

// Noise power per tone cell and the signal amplitude of every symbol, as the soft values use them.
struct AmplitudeTrack {
    float noise_power;                  // mean |noise|^2 of one tone cell
    float amplitude[ft8_symbol_count];  // signal amplitude around each symbol, in tone-cell units
};

// Noise from the median cell power of the frame; the amplitude of symbol s from the power above the
// noise in the symbols within half_window of s (the whole frame when half_window >= 79).
void amplitude_track(const SymbolSpectra& spectra, int half_window, AmplitudeTrack* track);

// Log-likelihood ratios (natural log, positive favouring 1) of the 174 codeword bits from the tone
// magnitudes of each data symbol alone, given the track. All zero when the spectra are silent.
void tracked_llrs(const SymbolSpectra& spectra, const AmplitudeTrack& track, float llr[ldpc_codeword_bits]);

}  // namespace bft8
