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

// A pass of the deep decoder's sequence: a soft-value set of BitMetricSet, decoded by belief
// propagation with what it assumes forced, accepted by decode_pass's tests.
enum class DeepSet : uint8_t { one_symbol, two_symbol, three_symbol, one_symbol_relative };
enum class DeepAssumes : uint8_t {
    nothing,
    both_calls,  // run when both callsigns are known
    own_call,    // run when the own callsign is known, or both are (the frozen plan's order)
};

struct DeepStep {
    DeepSet set;
    DeepAssumes assumes;
};

struct PassPlan {
    const DeepStep* steps;  // in order
    int step_count;
    int ldpc_iterations;
    bool hypothesis_test;  // whole-reply match after failed passes
};

// The plan of an effort (below 1 acts as 1, above 3 as 3).
PassPlan pass_plan_for(int effort);

// The soft values and forced bits of one pass; forced_count is 0, 29 or 58.
struct PassInput {
    const float* soft;
    const uint8_t* forced_bits;
    int forced_count;
};

constexpr int max_deep_passes = 8;

// The passes a candidate gets under the plan with the callsigns of context known, in order, into
// inputs (room for max_deep_passes); returns their number.
int pass_inputs(const PassPlan& plan, const BitMetricSet& metrics, const ApContext& context,
                PassInput inputs[max_deep_passes]);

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
