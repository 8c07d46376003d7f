/*
 * Turns the soft bit values of one candidate into a message through an ordered list of
 * belief-propagation attempts that ends at the first one accepted. pass_plan_for picks the list
 * for an effort, pass_inputs drops the steps whose callsigns are not known and ties the others to
 * their soft values, and decode_pass tries one of them. When they all fail, the three-symbol
 * values may still be correlated with the codewords of whole expected messages. The inputs point
 * into the caller's metrics and context, which must outlive them.
 */
#include "passes_deep.h"

#include <cmath>
#include <cstring>

#include "frame/crc.h"
#include "frame/ldpc_decode.h"
#include "frame/ldpc_tables.h"

namespace bft8 {

namespace {

// A forced count is the length of a run of leading payload bits, 0..28 or 0..57, and is also the
// key from which kind_of names the result, so both places must use the same figures.
constexpr int my_call_bit_count = 29;
constexpr int both_calls_bit_count = 58;
// A forced bit is set just beyond the strongest value, so that belief propagation never overturns it.
constexpr float forced_margin = 1.01f;
// Payload bits 74..76, the message type: forced to 0, 0, 1 (a standard message) in forced passes.
constexpr int type_bits[3] = {74, 75, 76};

bool is_type_bit(int k) { return k >= type_bits[0] && k <= type_bits[2]; }

// Counts the bits whose decided value contradicts the sign of the soft value; a soft value of
// exactly 0 reads as a 0 bit. Forced and type bits are left out, since they were imposed and say
// nothing about how well the decode fits the received signal.
int disagreements(const float soft[ldpc_codeword_bits], const uint8_t decided[ldpc_codeword_bits], int forced_count) {
    int count = 0;
    for (int k = 0; k < ldpc_codeword_bits; ++k) {
        if (forced_count > 0 && (k < forced_count || is_type_bit(k))) continue;
        if ((soft[k] > 0.0f) != (decided[k] == 1)) ++count;
    }
    return count;
}

// Needs values that are already scaled, because the peak is taken from them: a largest magnitude
// of 20 forces a 1 to +20.2 and a 0 to -20.2. If every value is 0, the peak is 0 as well and the
// forced bits carry no weight.
void force_bits(const PassInput& input, float llr[ldpc_codeword_bits]) {
    float largest = 0.0f;
    for (int k = 0; k < ldpc_codeword_bits; ++k)
        if (std::fabs(llr[k]) > largest) largest = std::fabs(llr[k]);
    const float peak = forced_margin * largest;
    for (int k = 0; k < input.forced_count; ++k) llr[k] = input.forced_bits[k] ? peak : -peak;
    llr[type_bits[0]] = -peak;
    llr[type_bits[1]] = -peak;
    llr[type_bits[2]] = peak;
}

ApKind kind_of(int forced_count) {
    if (forced_count == both_calls_bit_count) return ApKind::ap_both_calls;
    if (forced_count == my_call_bit_count) return ApKind::ap_my_call;
    return ApKind::ap_none;
}

// Effort 1: the one- and two-symbol sets. Efforts 2 and 3: the four plain sets, then the callsign
// passes on the three- and one-symbol sets, both callsigns before the own.
constexpr DeepStep effort1_steps[] = {
        {DeepSet::one_symbol, DeepAssumes::nothing},
        {DeepSet::two_symbol, DeepAssumes::nothing},
};
// The first accepted pass ends the run, so the order decides how a decode is labelled: with the
// plain sets in front, a message that decodes unaided is reported as assuming nothing.
constexpr DeepStep effort2_steps[] = {
        {DeepSet::one_symbol, DeepAssumes::nothing},      {DeepSet::two_symbol, DeepAssumes::nothing},
        {DeepSet::three_symbol, DeepAssumes::nothing},    {DeepSet::one_symbol_relative, DeepAssumes::nothing},
        {DeepSet::three_symbol, DeepAssumes::both_calls}, {DeepSet::one_symbol, DeepAssumes::both_calls},
        {DeepSet::three_symbol, DeepAssumes::own_call},   {DeepSet::one_symbol, DeepAssumes::own_call},
};
static_assert(sizeof effort2_steps / sizeof effort2_steps[0] <= max_deep_passes, "room for every pass");

// Belief-propagation iterations of each pass: the top effort spends more on each candidate.
constexpr int iterations_effort2 = 40;
constexpr int iterations_effort3 = 60;

const float* set_of(const BitMetricSet& metrics, DeepSet set) {
    switch (set) {
        case DeepSet::one_symbol: return metrics.metrics_1sym;
        case DeepSet::two_symbol: return metrics.metrics_2sym;
        case DeepSet::three_symbol: return metrics.metrics_3sym;
        case DeepSet::one_symbol_relative: return metrics.metrics_1sym_rel;
    }
    return metrics.metrics_1sym;
}

}  // namespace

PassPlan pass_plan_for(int effort) {
    if (effort <= 1)
        return PassPlan{.steps = effort1_steps,
                        .step_count = 2,
                        .ldpc_iterations = iterations_effort2,
                        .hypothesis_test = false};
    return PassPlan{.steps = effort2_steps,
                    .step_count = static_cast<int>(sizeof effort2_steps / sizeof effort2_steps[0]),
                    .ldpc_iterations = effort == 2 ? iterations_effort2 : iterations_effort3,
                    .hypothesis_test = true};
}

// At effort 2 or 3 this yields 4 inputs with no callsign known, 6 with only the own and 8 with
// both. The own-call steps also run when just both_calls_known is set, so own_call_bits must be
// filled in that case too.
int pass_inputs(const PassPlan& plan, const BitMetricSet& metrics, const ApContext& context,
                PassInput inputs[max_deep_passes]) {
    int count = 0;
    for (int i = 0; i < plan.step_count && count < max_deep_passes; ++i) {
        const DeepStep& step = plan.steps[i];
        const float* soft = set_of(metrics, step.set);
        if (step.assumes == DeepAssumes::nothing)
            inputs[count++] = PassInput{soft, nullptr, 0};
        else if (step.assumes == DeepAssumes::both_calls && context.both_calls_known)
            inputs[count++] = PassInput{soft, context.both_calls_bits, both_calls_bit_count};
        else if (step.assumes == DeepAssumes::own_call && (context.own_call_known || context.both_calls_known))
            inputs[count++] = PassInput{soft, context.own_call_bits, my_call_bit_count};
    }
    return count;
}

bool decode_pass(const PassInput& input, int ldpc_iterations, float scale, DecodedMessage* message,
                 bool give_up_early) {
    float llr[ldpc_codeword_bits];
    for (int k = 0; k < ldpc_codeword_bits; ++k) llr[k] = input.soft[k] * scale;
    if (input.forced_count > 0) force_bits(input, llr);

    uint8_t decided[ldpc_codeword_bits];
    int unsatisfied = 0;
    ldpc_belief_decode(llr, ldpc_iterations, decided, &unsatisfied, give_up_early);
    if (unsatisfied > 0) return false;

    int limit = input.forced_count > 0 ? forced_disagreement_limit : plain_disagreement_limit;
    // The comparison uses the received values from before scaling and forcing, so forcing cannot
    // hide a decode that contradicts the signal. A count equal to the limit still passes.
    if (disagreements(input.soft, decided, input.forced_count) > limit) return false;

    // The first bit goes highest: k = 0 sets 0x80 of byte 0, k = 9 sets 0x40 of byte 1.
    uint8_t packed[12] = {0};
    for (int k = 0; k < ldpc_message_bits; ++k)
        if (decided[k]) packed[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
    // The stored CRC must be read before crc14_verify clears it from packed; the payload copied
    // below then carries no CRC bits in its last byte.
    uint16_t received = crc14_stored(packed);
    uint16_t computed = 0;
    crc14_verify(packed, &computed);  // clears the CRC bits of bytes 9 and 10
    if (received != computed) return false;

    // The all-zero word satisfies every parity check of a linear code, so it needs a test of its
    // own.
    bool all_zero = true;
    for (int i = 0; i < 10; ++i) all_zero = all_zero && packed[i] == 0;
    if (all_zero) return false;

    std::memcpy(message->payload, packed, sizeof message->payload);
    message->crc = received;
    return true;
}

// A soft value of +2 adds 2 where the codeword bit is 1 and takes away 2 where it is 0. Only a
// strictly higher sum replaces the best, which keeps the earliest of equals.
HypothesisMatch hypothesis_match(const float metrics_3sym[ldpc_codeword_bits], const MessageHypothesis* hypotheses,
                                 int count) {
    HypothesisMatch best = {-1, -1.0e9f};
    for (int h = 0; h < count; ++h) {
        float correlation = 0.0f;
        for (int k = 0; k < ldpc_codeword_bits; ++k)
            correlation = correlation + (hypotheses[h].codeword_bits[k] ? metrics_3sym[k] : -metrics_3sym[k]);
        if (correlation > best.correlation) best = HypothesisMatch{h, correlation};
    }
    return best;
}

bool decode_passes_run(const BitMetricSet& metrics, const ApContext& context, int effort, const DeepSettings& settings,
                       PassResult* result) {
    const PassPlan plan = pass_plan_for(effort);
    const float scale = settings.scale;
    PassInput inputs[max_deep_passes];
    const int count = pass_inputs(plan, metrics, context, inputs);
    for (int pass = 0; pass < count; ++pass) {
        if (decode_pass(inputs[pass], plan.ldpc_iterations, scale, &result->message, settings.ldpc_gives_up)) {
            result->kind = kind_of(inputs[pass].forced_count);
            return true;
        }
    }
    if (!plan.hypothesis_test || context.hypothesis_count < 1) return false;
    HypothesisMatch match = hypothesis_match(metrics.metrics_3sym, context.hypotheses, context.hypothesis_count);
    // The correlation is of unscaled soft values, so hthr is in their units, and it must be
    // exceeded, not just met. The message is then copied from the hypothesis, without a CRC or
    // disagreement test.
    if (match.index < 0 || !(match.correlation > settings.hthr)) return false;
    result->message = context.hypotheses[match.index].message;
    result->kind = ApKind::ap_full_message;
    return true;
}

}  // namespace bft8
