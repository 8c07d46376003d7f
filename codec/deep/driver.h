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

// Whether the text of an a-priori decode names my_call first and, for both-call and whole-reply
// decodes, his_call second, the two words read as the scan format "%15s %15s" reads them.
bool ap_text_consistent(const char* text, ApKind kind, const char* my_call, const char* his_call);

// The marker ending the line of a decode of this kind: "", "\ta1", "\ta2" or "\ta3".
const char* ap_marker(ApKind kind);

}  // namespace bft8
