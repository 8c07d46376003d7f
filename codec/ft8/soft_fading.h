// Soft values of an FT8 candidate under fading, and how much of the frame a decoded codeword explains.
//
// Under a Doppler spread of about half a hertz the channel gain of the sent tone (amplitude and phase)
// wanders within a few symbols: no reference for the whole frame holds, but the gain of one symbol is
// still close to its neighbours'. Each symbol's gain is estimated from the neighbouring symbols' sent
// tones alone (least mean square error for a Rayleigh channel with a Gaussian Doppler spectrum, the
// symbol's own tones left out so that its noise does not confirm itself), and the tone log-likelihoods
// follow from the estimate and its error variance: coherent where the estimate is good, square-law
// where it is poor. The sent tones of data symbols come from beliefs that these likelihoods sharpen
// in turn, starting from magnitudes alone.
//
// A fade over part of the frame leaves strong values in the rest, where ordered statistics finds a
// codeword close to them by chance; soft distances, weighted by those values, cannot tell it from the
// sent one. The information a codeword explains can: with calibrated log-likelihoods each bit adds at
// most one bit of evidence for the codeword, so a stretch of the frame no longer than the message
// cannot make a decode believable alone.
#pragma once

#include <cstdint>

#include "soft.h"

namespace bft8 {

// Log-likelihood ratios (natural log, positive favouring 1) of the 174 codeword bits under a fading
// channel with the given Doppler spread (Hz, twice the standard deviation of its spectrum). All zero
// when the spectra are silent.
void fading_llrs(const SymbolSpectra& spectra, float tone_offset, float doppler_spread, float llr[ldpc_codeword_bits]);

// The fading values again after belief propagation of them (iterations) failed: what it came to
// believe of every bit, apart from the bit's own value, weighs the tones the channel estimate takes as
// sent. Where a fade or a neighbour misled the first estimate, the code's beliefs on the neighbouring
// symbols' tones estimate each symbol's gain better than their magnitudes did. Returns the channel's
// values alone (natural log), without those beliefs.
void fading_llrs_fed_back(const SymbolSpectra& spectra, float tone_offset, float doppler_spread,
                          const float fading[ldpc_codeword_bits], int iterations, float llr[ldpc_codeword_bits]);

// The evidence, in bits, that natural-log ratios give the codeword (one bit per byte) over a codeword
// drawn at random: the sum over bits of log2(2 / (1 + exp(-L))) with L signed towards the codeword's
// bit. At most 174; about 91 is where a wrong codeword of the code becomes as likely as the one sent.
float codeword_information(const float llr[ldpc_codeword_bits], const uint8_t codeword[ldpc_codeword_bits]);

// The evidence as codeword_information counts it with every ratio first limited to -limit .. limit:
// a bit is trusted at most as far as a chance of 1 in 1 + e^limit of being wrong. A neighbour's tone
// or a misjudged fade makes a few values certain and wrong; unlimited, each of them outweighs dozens
// of bits that agree.
float codeword_information_limited(const float llr[ldpc_codeword_bits], const uint8_t codeword[ldpc_codeword_bits],
                                   float limit);

}  // namespace bft8
