// The basic decoder behind bft8_decode: every distinct message of a filled spectrogram as a record,
// best candidate first.
#pragma once

#include <cstdint>

#include "candidates.h"
#include "payload/callsign_table.h"
#include "record.h"
#include "slot_decoder.h"
#include "spectrogram.h"

namespace bft8 {

constexpr int basic_max_candidates = 200;
constexpr int basic_min_score = 10;
constexpr int basic_ldpc_iterations = 30;
constexpr int max_decoded_messages = 100;

// Power of each level byte, 10^((b * 0.5 - 120) / 10) in double with the exponent formed in single:
// computed once per decode rather than eight times per symbol.
struct LevelPowers {
    double power[256];
};
void make_level_powers(LevelPowers* powers);

// SNR in dB (2500 Hz reference) of a decoded candidate from the grid levels on its tones against
// seven columns beside the signal; -24 when nothing could be measured, else clamped to -28..40.
float estimate_snr(const Spectrogram* grid, const Candidate* candidate, const uint8_t* tones, int symbols,
                   const LevelPowers* powers);

// What one decode did beyond its records.
struct BasicDecodeStats {
    int candidates;  // found by the candidate search
    int examined;    // decoded or tried before the decode stopped (all, unless the sink asked to stop)
};

// Searches the filled grid of builder over the start blocks, decodes the candidates best first, unpacks each new message
// through ops and hands it to sink as a record of pass 1. Stops at 100 messages (undecodable texts
// included), when the sink refuses a record or asks to stop. stats may be null.
void decode_spectrogram(const SpectrogramBuilder* builder, const CallsignHashOps* ops, const RecordSink& sink,
                        BasicDecodeStats* stats, StartBlocks starts = default_start_blocks);

// The highest freq_max the spectrogram decoder can analyse at sample_rate (the band must end below
// the transform's last bin).
float basic_band_limit(Protocol protocol, int sample_rate);

// One pass of the basic decoder over a slot's audio at the pass's rate and band, searching the start
// blocks given (a grid as long as the frames of the latest need): decoded into sink through the
// context's callsign table. candidates receives the number examined. False when the spectrogram's
// memory could not be obtained.
bool basic_slot_pass(Context* context, Protocol protocol, const SlotPass& pass, StartBlocks starts,
                     const float* samples, int num_samples, const RecordSink& sink, int* candidates);

}  // namespace bft8
