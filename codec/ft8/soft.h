// Tone amplitudes of a candidate's 79 symbols, the sync agreement count, the four sets of soft bit
// values and the SNR of a decode.
#pragma once

#include <cstdint>

#include <kiss_fft.h>

#include "band.h"
#include "common/protocol.h"
#include "sync.h"
#include "frame/ldpc_tables.h"
#include "tone_trig.h"

namespace bft8 {

// The two halves of the frame's data between the Costas arrays.
constexpr int half_symbols = 29;               // data symbols in each half of the frame
constexpr int half_first_symbol[2] = {7, 43};  // frame symbol of each half's first data symbol

struct SymbolSpectra {
    kiss_fft_cpx tones[ft8_symbol_count][trig_tone_count];  // zero for symbols not wholly inside
};

// Soft values in codeword bit order, positive favouring 1; each set normalised on its own.
struct BitMetricSet {
    float metrics_1sym[ldpc_codeword_bits];      // strongest single-symbol amplitude with the bit 1 minus with 0
    float metrics_2sym[ldpc_codeword_bits];      // the same over coherent sums of two symbols
    float metrics_3sym[ldpc_codeword_bits];      // ... of three symbols
    float metrics_1sym_rel[ldpc_codeword_bits];  // metrics_1sym over the strongest amplitude of its symbol
};

// Complex amplitude of every tone of every symbol at the fine start and offset. Returns the number of
// the 21 sync symbols whose strongest tone is their Costas tone.
int symbol_spectra_compute(const Baseband& baseband, const ToneTrigTable& trig, const FineSync& sync,
                           SymbolSpectra* spectra);

// The amplitudes with the phase that the tone offset turns from symbol to symbol taken out.
//
// Each symbol's correlation starts its phasor afresh, so it removes the offset within the symbol but
// not the 2 pi x tone_offset that a signal off the band centre turns by from one symbol to the next.
// Up to a tone offset of 0.25 (the half sub-bin the candidate search can be off) that rotation reaches
// 90 degrees per symbol and wrecks the coherent sums of two and three symbols. Symbol s is turned back
// by 2 pi x frac(tone_offset x s).
void symbol_phases_align(const SymbolSpectra& spectra, float tone_offset, SymbolSpectra* aligned);

// The single-symbol sets come from the amplitudes as they are; the two- and three-symbol sets, which
// add amplitudes coherently, from the amplitudes aligned for tone_offset.
void bit_metrics_compute(const SymbolSpectra& spectra, float tone_offset, BitMetricSet* metrics);

// Divides the values by their standard deviation (by their root mean square when that is zero);
// sums in 64 bits.
void metrics_normalize(float values[ldpc_codeword_bits]);

// Power on the sent tones against the mean power of the other seven, in dB, minus 26; at least -28.
float snr_estimate(const SymbolSpectra& spectra, const uint8_t tones[ft8_symbol_count]);

}  // namespace bft8
