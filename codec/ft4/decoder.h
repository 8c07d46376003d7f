// The deep FT4 decoder: one window transform and a coarse sync search over a wide range of start
// times, then per candidate the band, fine sync, frame-coherent alignment, soft values and decoding
// passes. Its plans and buffers are obtained for one call and released at its end.
#pragma once

#include "common/context.h"
#include "receive/candidate_filter.h"
#include "passes.h"
#include "receive/expectations.h"
#include "receive/record.h"

namespace bft8 {

// Start times searched, in seconds from the slot boundary: a transmission sent on time starts 0.5 s
// after it, and clocks may be off by 2.5 s either way (with 0.1 s to spare). The analysed window
// begins at the earliest start.
constexpr float ft4_earliest_start = -2.1f;
constexpr float ft4_latest_start = 3.1f;
constexpr int ft4_max_records = 100;

struct Ft4Request {
    float start_time;                   // seconds of sample 0 after the slot boundary (negative: before it)
    const Ft4ApContext* ap;             // the templates and replies of the a-priori passes
    const Expectations* expect;         // what the text of an a-priori decode must show
    int effort;                         // 1..3 (below acts as 1, above as 3)
    float freq_min;                     // tone 0 is searched from freq_min to freq_max, Hz (within what the
    float freq_max;                     // coarse search's transform holds)
    CandidateFilter* filter = nullptr;  // none: every candidate
};

// What one call did, for benchmarks and tests.
struct Ft4Stats {
    int candidates;  // found by the coarse search
    int examined;    // cut out and synchronised
};

// Candidate capacity and lowest coarse score of an effort.
struct Ft4EffortPlan {
    int candidate_limit;
    float min_score;
    int min_sync_matches;       // of the 16 sync symbols with their sync tone strongest (candidates
                                // of the sync search)
    int template_candidates;    // more candidates searched by the pattern of each a-priori template
                                // of both callsign fields (0: none)
    int template_sync_matches;  // the sync matches asked of those
};
Ft4EffortPlan ft4_effort_plan_for(int effort);

// Decodes one slot of 12000 Hz audio (samples may be null when count is 0) with the context's
// callsign table, handing each distinct accepted message to sink as a record of pass 1 (time in
// seconds from sample 0 to the start of the first symbol, start offset 0), at most ft4_max_records,
// strongest candidate first. Stops when the sink refuses a record or asks to stop. stats (may be
// null) receives the counts. Returns false when working memory could not be obtained.
bool ft4_deep_decode(Context* context, const float* samples, int count, const Ft4Request& request,
                     const RecordSink& sink, Ft4Stats* stats);

}  // namespace bft8
