// The one shape every slot decoder has (FT8 basic, deep and best; FT4 basic and deep), as a
// resampling library puts each converter behind one table: begin with the expectations, decode a
// pass of audio into a sink under a candidate filter, release; and the traits that say how the
// decoder is to be fed and how its decodes are judged. The multi-pass driver and codec/api choose a
// table and never ask which protocol or decoder it is: what differs is in the traits.
#pragma once

#include "candidate_filter.h"
#include "common/context.h"
#include "common/protocol.h"
#include "expectations.h"
#include "record.h"

namespace bft8 {

// The form of the callsigns a decoder's expectations are compiled from (codec/api/expectations.h).
enum class ExpectedCalls {
    none,      // the decoder assumes nothing: nothing is packed
    as_given,  // the deep decoder's messages, of the callsigns as given (as bft8_decode2 takes them)
    on_air,    // every expected message, the callsigns as decodes read them
};

// The weakest signal, in dB in 2500 Hz as the plausibility test reads it back from the audio,
// believed of a decode by what it assumed.
struct PlausibilityFloors {
    float nothing;
    float own_call_or_cq;
    float both_calls;
    float full_message;
};

// How the multi-pass subtraction follows a transmission of the decoder's protocol.
struct SubtractShape {
    // The complex amplitude is estimated per block of a symbol's share: long enough to cancel the
    // double-frequency term of the mixing, short enough that fading and drift move the phase little
    // from one block to the next.
    int envelope_blocks_per_symbol;
    // Symbols summed coherently when aligning in time: short against slow fading.
    int coherent_group_symbols;
    // Full width of the window that smooths the amplitude estimate: shorter follows fading better,
    // longer lets less noise into the estimate.
    float envelope_seconds;
};

struct SlotDecoderTraits {
    Protocol protocol;
    DecoderKind kind;  // what its records carry
    int working_rate;  // Hz the decoder works at; 0: the audio's own rate (any the spectrogram takes)
    // The earliest audio a decode keeps, s after the slot boundary; earlier samples are skipped.
    double earliest_kept;
    // s of audio the resampler to the working rate holds: for audio from the slot boundary on, and
    // for audio that begins before it.
    float resampled_span;
    float early_resampled_span;
    bool band_of_audio;              // reads no more of the band than the audio's own rate carries, even
                                     // where later passes decode the audio at the model's rate
    float snr_to_2500;               // dB added to the decoder's own SNR for the 2500 Hz figure
    bool coarse_estimates;           // its time and frequency are coarse: subtraction searches around them
    bool judged;                     // its decodes are tested for plausibility before they are taken
    PlausibilityFloors floors;       // of that test
    int ramp_symbols;                // symbols at each end of a frame that carry no tone of the
                                     // message (FT4's ramps): that test leaves them out
    bool examine_near_changes_only;  // a later pass skips new positions far from every change
    SubtractShape subtract;          // of its decodes, between passes
    ExpectedCalls expects;
};

// What one pass decodes.
struct SlotPass {
    int sample_rate;  // of the audio
    float freq_min;   // band analysed, Hz: tone 0 is searched where all tones fit
    float freq_max;
    float start_time;                   // s of sample 0 after the slot boundary
    CandidateFilter* filter = nullptr;  // none: every candidate
};

struct SlotDecoder {
    SlotDecoderTraits traits;
    // Builds what the decoder works from for the decodes to come on context: its templates of
    // expect (read, not kept) at effort 1..3, into *state (null when it needs none). False when
    // memory could not be obtained (and *state null).
    bool (*begin)(Context* context, const Expectations& expect, int effort, void** state);
    // Decodes the audio (sample 0 at time 0 of every record) into sink. candidates (never null)
    // receives the number of candidates examined. False when working memory could not be obtained
    // before any record was made.
    bool (*decode)(Context* context, const void* state, const SlotPass& pass, const float* samples, int num_samples,
                   const RecordSink& sink, int* candidates);
    // Releases what begin obtained; null is ignored.
    void (*release)(void* state);
};

}  // namespace bft8
