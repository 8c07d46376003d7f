// The deep decoder driver behind bft8_decode2: one slot transform, the receive chain's spectrogram
// and candidate search, then per candidate the band, fine sync, soft values and decoding passes.
#pragma once

#include "ap_context.h"
#include "common/context.h"
#include "fine_sync.h"
#include "passes.h"
#include "receive/candidates.h"
#include "receive/record.h"

namespace bft8 {

struct DepthPlan {
    int candidate_limit;  // capacity given to the candidate search
    int min_sync_score;
};

// 140 / 10 at depth 1 or below, 260 / 6 at depth 2, 400 / 4 at depth 3 or above.
DepthPlan depth_plan_for(int depth);

constexpr int deep_max_lines = 100;
constexpr int deep_min_sync_matches = 6;
constexpr int deep_sample_rate = 12000;

// What the driver knows of one candidate once it is synchronised.
struct CandidateSignal {
    const BitMetricSet* metrics;
    const SymbolSpectra* spectra;  // tone amplitudes at the fine sync
    float tone_offset;             // of the fine sync, tone spacings
    int sync_matches;              // of the 21 Costas symbols
    bool overlaps_decoded;         // within one signal width (50 Hz) of a decode accepted before it
    int origin = -1;               // -1: found by the sync search; else the extra candidate source's
};

// Decodes one candidate into *result; false when it does not decode.
struct CandidatePasses {
    bool (*run)(const void* state, const CandidateSignal& candidate, const ApContext& ap, const DeepSettings& settings,
                PassResult* result);
    const void* state;
};

// Candidates beyond the sync search's, each synchronised on the tones of its pattern.
struct ExtraCandidate {
    Candidate position;          // sync_score unused
    const TonePattern* pattern;  // must outlive the decode
    int origin;                  // handed to the passes in CandidateSignal::origin, 0 or above
};

struct ExtraCandidateSource {
    // Writes at most capacity candidates found in the slot's spectrogram around the sync search's
    // start blocks, best first; returns how many, or -1 when its working memory could not be
    // obtained (the decode then goes without them and says it ran short of memory).
    int (*find)(const void* state, const SpectrogramBuilder& builder, const StartBlocks& starts, ExtraCandidate* out,
                int capacity);
    const void* state;
};

constexpr int deep_max_extra_candidates = 64;

// What one decode is asked for.
struct DeepRequest {
    const char* my_call;   // may be null or empty: no a-priori decoding
    const char* his_call;  // may be null or empty
    int depth;
    float freq_min;  // band of the candidate search, Hz (bft8_decode2: 100..3100)
    float freq_max;
    CandidatePasses passes;  // run null: the deep decoder's own passes at depth
    // Of the candidate search. Frames of later starts than the text exports search may reach past
    // the slot transform's 16 s: the audio is then analysed on a grid as long as they need, and
    // those frames are cut out of a second 16 s window that ends where the latest of them does.
    StartBlocks starts = default_start_blocks;
    CandidateFilter filter = {};                      // none: every candidate
    ExtraCandidateSource extra = {nullptr, nullptr};  // find null: the sync search's candidates alone;
                                                      // tried after all of them
};

// What one call did, for benchmarks that set a decode beside its transforms.
struct DeepDecodeStats {
    int candidates;  // found by the candidate search
    int examined;    // cut out of the slot spectrum (not dropped as near an earlier decode)
};

// Decodes one slot of 12000 Hz audio (samples may be null, num_samples below 0 acts as 0) with the
// context's statics, settings and callsign table, handing each accepted decode to sink as a record
// of pass 1, strongest candidate first, at most deep_max_lines. Stops when the sink refuses a record,
// asks to stop, or memory runs out. stats (may be null) receives the counts. Returns false when
// working memory could not be obtained before the first candidate (or the band cannot be analysed).
bool deep_decode(Context* context, const float* samples, int num_samples, const DeepRequest& request,
                 const RecordSink& sink, DeepDecodeStats* stats);

// Whether the text of an a-priori decode names my_call first and, for both-call and whole-reply
// decodes, his_call second, the two words read as the scan format "%15s %15s" reads them; a decode
// with a CQ assumed must begin with the word CQ.
bool ap_text_consistent(const char* text, ApKind kind, const char* my_call, const char* his_call);

}  // namespace bft8
