// One decoding pass over the audio of one slot into records, with either decoder, on a context. The
// multi-pass driver of bft8x calls it once per pass.
#pragma once

#include "common/context.h"
#include "common/protocol.h"
#include "receive/candidates.h"
#include "receive/candidate_filter.h"
#include "receive/record.h"

namespace bft8 {

struct SlotRequest {
    Protocol protocol;
    DecoderKind decoder;  // deep: FT8's deep decoder, or for FT4 the deep FT4 decoder
    int sample_rate;      // of the audio: any rate the spectrogram takes for basic, 12000 for deep
    float freq_min;       // band analysed, Hz: tone 0 is searched where all tones fit inside
    float freq_max;
    int effort;                         // the deep decoder's depth, 1..3
    const char* my_call;                // a-priori callsigns of the deep decoder; null or empty for none
    const char* his_call;               // (with strongest, FT8 expects a standard callsign as its messages read it)
    bool strongest;                     // FT8 deep: the engine's passes beyond the deep decoder's (bft8x BEST); false
                                        // keeps the deep decoder exactly as the text exports run it
    float start_time;                   // s of sample 0 after the slot boundary: the deep FT4 decoder searches
                                        // starts 2.5 s either side of on time; FT8's decoders do so for audio
                                        // that begins before the boundary (below 0), and otherwise search as the
                                        // text exports do; basic FT4 takes audio from the boundary on and ignores it
    CandidateFilter* filter = nullptr;  // of the deep decoders' candidates (FT8 and FT4), none: every one;
                                        // the basic decoder examines all of its own
    int contact_state = 0;              // FT8 with both callsigns: a ContactState narrowing the messages expected
};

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

// The highest freq_max the basic decoder can analyse at sample_rate (the band must end below the
// transform's last bin).
float basic_band_limit(Protocol protocol, int sample_rate);

// Decodes the audio (sample 0 at time 0 of every record) into sink. candidates (may be null)
// receives the number of candidates examined. Returns false when working memory could not be obtained
// before any record was made.
bool decode_slot_pass(Context* context, const SlotRequest& request, const float* samples, int num_samples,
                      const RecordSink& sink, int* candidates);

}  // namespace bft8
