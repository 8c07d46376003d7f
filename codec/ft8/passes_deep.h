// Decoding passes of one candidate: LDPC decoding of each soft-value set in turn, later ones with the
// expected callsign bits forced, each result checked against the soft values and its CRC; when all
// fail, the soft values are matched against the whole expected replies.
#pragma once

#include <cstdint>

#include "expect.h"
#include "common/context.h"
#include "receive/record.h"
#include "soft.h"

namespace bft8 {

struct PassPlan {
    int plain_passes;  // passes without forced bits
    int pass_count;
    int both_calls_pass_limit;  // forced passes below this use both callsigns when known
    int ldpc_iterations;
    bool hypothesis_test;  // whole-reply match after failed passes
};

// The plan of a effort (below 1 acts as 1, above 3 as 3) and the callsigns known.
PassPlan pass_plan_for(int effort, const ApContext& context);

// The soft values and forced bits of one pass; forced_count is 0, 29 or 58.
struct PassInput {
    const float* soft;
    const uint8_t* forced_bits;
    int forced_count;
};

PassInput pass_input(const PassPlan& plan, int pass, const BitMetricSet& metrics, const ApContext& context);

constexpr int plain_disagreement_limit = 38;
constexpr int forced_disagreement_limit = 30;

// One pass: soft x scale as log-likelihoods, the forced bits (and the standard message type) set to
// just beyond the strongest value, LDPC decoding, then the disagreement, CRC and nonzero tests.
// Fills *message only on success. give_up_early: as ldpc_belief_decode's.
bool decode_pass(const PassInput& input, int ldpc_iterations, float scale, DecodedMessage* message,
                 bool give_up_early = false);

struct HypothesisMatch {
    int index;          // -1 when there is no hypothesis
    float correlation;  // sum of the soft values signed by the hypothesis's codeword bits
};

// The hypothesis with the highest correlation, the earliest among equals.
HypothesisMatch hypothesis_match(const float metrics_3sym[ldpc_codeword_bits], const MessageHypothesis* hypotheses,
                                 int count);

struct PassResult {
    DecodedMessage message;
    ApKind kind;
};

// Runs the passes of the effort's plan with the settings' scale, then, where the plan allows, the
// whole-reply match against their hthr. Returns false when the candidate does not decode.
bool decode_passes_run(const BitMetricSet& metrics, const ApContext& context, int effort, const DeepSettings& settings,
                       PassResult* result);

}  // namespace bft8
