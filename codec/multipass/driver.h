// The multi-pass driver of bft8x: one decoding pass over the slot, every new decode rebuilt from its
// payload and subtracted (subtract.h), the remainder decoded again, until a pass finds nothing new or
// the pass limit is reached. With more than one pass the records' SNR, time and frequency come from
// the signal model: the estimated amplitude against the noise of the final remainder, and the start
// and tone 0 refined on the audio, so that neither a neighbour nor the decoder's grid shows in them.
// A pass after the first has the deep decoders skip the candidates whose work would repeat the pass
// before's (pass_filter.h).
#pragma once

#include "common/context.h"
#include "receive/record.h"
#include "receive/slot_decoder.h"

namespace bft8 {

constexpr int multipass_max_records = 200;  // the most records one decode keeps
constexpr int multipass_max_passes = 8;

struct MultipassStats {
    int passes;      // passes run
    int candidates;  // examined over all passes
};

// Decodes the audio of one slot (sample 0 at time 0 of every record) with the slot decoder and the
// state its begin made, in up to `passes` passes (1..multipass_max_passes), and hands the records to
// sink in the order found, each distinct message once, with its pass and its SNR in 2500 Hz. One
// pass decodes the audio as it is and keeps the decoder's estimates. More than one pass needs the
// audio at 12000 Hz (pass.sample_rate) and
// subtracts; it drops decodes that are remnants of a subtraction or that the signal model cannot
// find above the noise. When the working memory for that cannot be obtained it falls back to one
// pass. The sink's `more` is asked before each candidate and each subtraction: when it says no, the
// records found so far are handed over. stats may be null. Returns false when working memory could not be
// obtained before any record was made.
bool decode_multipass(Context* context, const SlotDecoder& decoder, const void* state, const SlotPass& pass, int passes,
                      const float* samples, int num_samples, const RecordSink& sink, MultipassStats* stats);

}  // namespace bft8
