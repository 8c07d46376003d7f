#include "passes_deep.h"

#include <cmath>
#include <cstring>

#include "frame/crc.h"
#include "frame/ldpc_decode.h"
#include "frame/ldpc_tables.h"

namespace bft8 {

namespace {

constexpr int my_call_bit_count = 29;
constexpr int both_calls_bit_count = 58;
// Payload bits 74..76, the message type: forced to 0, 0, 1 (a standard message) in forced passes.
constexpr int type_bits[3] = {74, 75, 76};

bool is_type_bit(int k) { return k >= type_bits[0] && k <= type_bits[2]; }

int disagreements(const float soft[ldpc_codeword_bits], const uint8_t decided[ldpc_codeword_bits], int forced_count) {
    int count = 0;
    for (int k = 0; k < ldpc_codeword_bits; ++k) {
        if (forced_count > 0 && (k < forced_count || is_type_bit(k))) continue;
        if ((soft[k] > 0.0f) != (decided[k] == 1)) ++count;
    }
    return count;
}

void force_bits(const PassInput& input, float llr[ldpc_codeword_bits]) {
    float largest = 0.0f;
    for (int k = 0; k < ldpc_codeword_bits; ++k)
        if (std::fabs(llr[k]) > largest) largest = std::fabs(llr[k]);
    const float peak = 1.01f * largest;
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

}  // namespace

PassPlan pass_plan_for(int effort, const ApContext& context) {
    if (effort <= 1)
        return PassPlan{.plain_passes = 2,
                        .pass_count = 2,
                        .both_calls_pass_limit = 4,
                        .ldpc_iterations = 40,
                        .hypothesis_test = false};
    // Efforts 2 and 3: the four plain sets, then the a-priori passes the callsigns known allow.
    const int ap_passes = context.both_calls_known ? 4 : context.own_call_known ? 2 : 0;
    return PassPlan{.plain_passes = 4,
                    .pass_count = 4 + ap_passes,
                    .both_calls_pass_limit = 6,
                    .ldpc_iterations = effort == 2 ? 40 : 60,
                    .hypothesis_test = true};
}

PassInput pass_input(const PassPlan& plan, int pass, const BitMetricSet& metrics, const ApContext& context) {
    if (pass < plan.plain_passes) {
        const float* plain[4] = {metrics.metrics_1sym, metrics.metrics_2sym, metrics.metrics_3sym,
                                 metrics.metrics_1sym_rel};
        return PassInput{plain[pass], nullptr, 0};
    }
    const float* soft = pass % 2 == 0 ? metrics.metrics_3sym : metrics.metrics_1sym;
    if (pass < plan.both_calls_pass_limit && context.both_calls_known)
        return PassInput{soft, context.both_calls_bits, both_calls_bit_count};
    return PassInput{soft, context.own_call_bits, my_call_bit_count};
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
    if (disagreements(input.soft, decided, input.forced_count) > limit) return false;

    uint8_t packed[12] = {0};
    for (int k = 0; k < ldpc_message_bits; ++k)
        if (decided[k]) packed[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
    uint16_t received = crc14_stored(packed);
    uint16_t computed = 0;
    crc14_verify(packed, &computed);  // clears the CRC bits of bytes 9 and 10
    if (received != computed) return false;

    bool all_zero = true;
    for (int i = 0; i < 10; ++i) all_zero = all_zero && packed[i] == 0;
    if (all_zero) return false;

    std::memcpy(message->payload, packed, sizeof message->payload);
    message->crc = received;
    return true;
}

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
    const PassPlan plan = pass_plan_for(effort, context);
    const float scale = settings.scale;
    for (int pass = 0; pass < plan.pass_count; ++pass) {
        PassInput input = pass_input(plan, pass, metrics, context);
        if (decode_pass(input, plan.ldpc_iterations, scale, &result->message, settings.ldpc_gives_up)) {
            result->kind = kind_of(input.forced_count);
            return true;
        }
    }
    if (!plan.hypothesis_test || context.hypothesis_count < 1) return false;
    HypothesisMatch match = hypothesis_match(metrics.metrics_3sym, context.hypotheses, context.hypothesis_count);
    if (match.index < 0 || !(match.correlation > settings.hthr)) return false;
    result->message = context.hypotheses[match.index].message;
    result->kind = ApKind::ap_full_message;
    return true;
}

}  // namespace bft8
