// One decoding pass over the audio of one slot into records, with either decoder, on a context. The
// multi-pass driver of bft8x calls it once per pass.
#pragma once

#include "common/context.h"
#include "common/protocol.h"
#include "receive/record.h"

namespace bft8 {

struct SlotRequest {
    Protocol protocol;
    DecoderKind decoder;   // deep: FT8's deep decoder, or for FT4 the deep FT4 decoder
    int sample_rate;       // of the audio: any rate the spectrogram takes for basic, 12000 for deep
    float freq_min;        // band analysed, Hz: tone 0 is searched where all tones fit inside
    float freq_max;
    int effort;            // the deep decoder's depth, 1..3
    const char* my_call;   // a-priori callsigns of the deep decoder; null or empty for none
    const char* his_call;
    bool strongest;        // FT8 deep: the engine's passes beyond the deep decoder's (bft8x BEST); false
                           // keeps the deep decoder exactly as the text exports run it
    float start_time;      // s of sample 0 after the slot boundary: the deep FT4 decoder searches
                           // starts 2.5 s either side of on time; the other decoders take audio from
                           // the boundary on and ignore it
};

// The highest freq_max the basic decoder can analyse at sample_rate (the band must end below the
// transform's last bin).
float basic_band_limit(Protocol protocol, int sample_rate);

// Decodes the audio (sample 0 at time 0 of every record) into sink. candidates (may be null)
// receives the number of candidates examined. Returns false when working memory could not be obtained
// before any record was made.
bool decode_slot_pass(Context* context, const SlotRequest& request, const float* samples, int num_samples,
                      const RecordSink& sink, int* candidates);

}  // namespace bft8
