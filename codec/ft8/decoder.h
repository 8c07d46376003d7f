// The deep decoder driver behind bft8_decode2: one slot transform, the receive chain's spectrogram
// and candidate search, then per candidate the band, fine sync, soft values and decoding passes.
#pragma once

#include "expect.h"
#include "common/context.h"
#include "sync.h"
#include "passes_deep.h"
#include "receive/candidates.h"
#include "receive/candidate_filter.h"
#include "receive/expectations.h"
#include "receive/record.h"

namespace bft8 {

struct BestTemplates;

struct Ft8EffortPlan {
    int candidate_limit;  // capacity given to the candidate search
    int min_sync_score;
};

// 140 / 10 at effort 1 or below, 260 / 6 at effort 2, 400 / 4 at effort 3 or above.
Ft8EffortPlan ft8_effort_plan_for(int effort);

constexpr int deep_max_lines = 100;
constexpr int deep_min_sync_matches = 6;
constexpr int deep_sample_rate = 12000;

// What one decode is asked for.
struct DeepRequest {
    const ApContext* ap;         // the deep passes' templates (ap_context_build)
    const Expectations* expect;  // what the text of an a-priori decode must show
    int effort;
    float freq_min;  // band of the candidate search, Hz (bft8_decode2: 100..3100)
    float freq_max;
    // Of the candidate search. Frames of later starts than the text exports search may reach past
    // the slot transform's 16 s: the audio is then analysed on a grid as long as they need, and
    // those frames are cut out of a second 16 s window that ends where the latest of them does.
    StartBlocks starts = default_start_blocks;
    CandidateFilter* filter = nullptr;  // none: every candidate
    // null: the deep decoder's own passes at effort, as bft8_decode2 runs them. Else the best
    // decoder's passes with these expectations, and after the sync search's candidates those of
    // its searches for expected frames.
    const BestTemplates* best = nullptr;
};

// What one call did, for benchmarks that set a decode beside its transforms.
struct DeepDecodeStats {
    int candidates;  // found by the candidate search
    int examined;    // cut out of the slot spectrum (not dropped as near an earlier decode)
};

// Decodes one slot of 12000 Hz audio (samples may be null, num_samples below 0 acts as 0) with the
// context's statics, settings and callsign table (which learns the callsigns decoded), handing each accepted decode to sink as a record
// of pass 1, strongest candidate first, at most deep_max_lines. Stops when the sink refuses a record,
// asks to stop, or memory runs out. stats (may be null) receives the counts. Returns false when
// working memory could not be obtained before the first candidate (or the band cannot be analysed).
bool deep_decode(Context* context, const float* samples, int num_samples, const DeepRequest& request,
                 const RecordSink& sink, DeepDecodeStats* stats);

}  // namespace bft8
