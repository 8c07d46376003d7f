// The FT8 slot decoders behind the one table of receive/slot_decoder.h: basic (the spectrogram
// decoder of bft8_decode), deep (bft8_decode2's deep decoder, frozen: its passes and figures are
// those of the text export) and best (the deep decoder's stages with the stronger passes, the
// searches for expected frames and the plausibility test of its decodes).
#pragma once

#include "receive/candidates.h"
#include "receive/slot_decoder.h"

namespace bft8 {

extern const SlotDecoder ft8_basic_decoder;
extern const SlotDecoder ft8_deep_decoder;
extern const SlotDecoder ft8_best_decoder;

// FT8 transmissions searched, in s after the slot boundary, when the audio begins before it: on
// time is 0.5 s, clocks may be off by 2.5 s either way (with 0.1 s to spare).
constexpr float ft8_earliest_start = -2.1f;
constexpr float ft8_latest_start = 3.1f;
// Audio before the earliest start that FT8's decoders read: the fine sync of the earliest frames
// looks up to 0.06 s before their start.
constexpr float ft8_window_lead = 0.2f;

// The candidate search's start blocks for FT8 audio whose sample 0 lies start_time s after the
// boundary: the text exports' from the boundary on, on time +-2.5 s for audio that begins before it.
StartBlocks ft8_start_blocks(float start_time);

}  // namespace bft8
