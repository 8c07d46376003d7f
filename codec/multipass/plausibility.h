// The plausibility test of the decodes of a judged decoder (FT8 best, FT4 deep): the tone sequence
// of the decoded message is read back from the audio it claims to explain, symbol by symbol, and the
// decode is believed only when the audio holds that sequence as strongly as a transmission of its
// measured strength would. A code word can pass the CRC and the decoders' own reliability tests
// while the audio holds something else: a swept or keyed carrier, a transmission of the other mode,
// the sidelobes of a strong signal, or noise that a whole-message hypothesis was matched against.
#pragma once

#include "receive/record.h"
#include "receive/slot_decoder.h"

namespace bft8 {

struct PlausibilityFigures {
    int symbols;              // symbols read (those inside the audio)
    float win_rate;           // share of them in which the decoded tone holds the most power
    float expected_win_rate;  // that share for a steady signal of the measured strength in noise
    float tone_snr;           // decoded tone's mean power above the noise, in noise powers
    float significance;       // tone_snr in standard deviations of the noise-only mean
};

// Reads the record's tone sequence from samples (12000 Hz, sample 0 at time 0 of the record) and
// fills figures; the ramp_symbols at each end of the frame carry no tone of the message and are
// left out. False when too few symbols lie inside the audio to judge.
bool plausibility_measure(const float* samples, int num_samples, const DecodeRecord& record, int ramp_symbols,
                          PlausibilityFigures* figures);

// True when the record explains the audio as a transmission would (or when too little of it lies
// inside the audio to tell), at a strength no weaker than the floor of what it assumed; the
// decoder's traits give the floors and the frame's ramps.
bool record_plausible(const float* samples, int num_samples, const DecodeRecord& record,
                      const SlotDecoderTraits& traits);

}  // namespace bft8
