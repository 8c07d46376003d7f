// The deep decoder driver behind bft8_decode2: one slot transform, the receive chain's spectrogram
// and candidate search, then per candidate the band, fine sync, soft values and decoding passes.
#pragma once

#include "ap_context.h"
#include "passes.h"

namespace bft8 {

struct DepthPlan {
    int candidate_limit;  // capacity given to the candidate search
    int min_sync_score;
};

// 140 / 10 at depth 1 or below, 260 / 6 at depth 2, 400 / 4 at depth 3 or above.
DepthPlan depth_plan_for(int depth);

constexpr int deep_max_lines = 100;
constexpr int deep_min_sync_matches = 6;

// What one call did, for benchmarks that set a decode beside its transforms.
struct DeepDecodeStats {
    int candidates;  // found by the candidate search
    int examined;    // cut out of the slot spectrum (not dropped as near an earlier decode)
};

// bft8_decode2; stats (may be null) receives the counts.
int deep_decode(const float* samples, int num_samples, const char* my_call, const char* his_call, int depth,
                char* out, int out_size, DeepDecodeStats* stats);

// Whether the text of an a-priori decode names my_call first and, for both-call and whole-reply
// decodes, his_call second, the two words read as the scan format "%15s %15s" reads them.
bool ap_text_consistent(const char* text, ApKind kind, const char* my_call, const char* his_call);

// The marker ending the line of a decode of this kind: "", "\ta1", "\ta2" or "\ta3".
const char* ap_marker(ApKind kind);

}  // namespace bft8
