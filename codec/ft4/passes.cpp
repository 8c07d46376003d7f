#include "passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/crc.h"
#include "frame/ldpc_decode.h"
#include "frame/tones.h"
#include "frame/osd.h"

namespace bft8 {

namespace {

constexpr int message_bits = 91;
constexpr int type_first_bit = 74;
constexpr uint8_t standard_type[3] = {0, 0, 1};  // i3 = 1
constexpr int call_bits = 29;                    // a callsign field and its suffix flag
constexpr int two_call_bits = 58;
constexpr int token_high_bits = 7;     // every CQ with a modifier (and DE, QRZ) has these zero
constexpr int call_data_symbols = 29;  // data symbols 0..28 carry the 58 callsign bits
constexpr int data_symbols = 87;
// A reply is accepted when its log-likelihood ratio against a message drawn at random over the data
// symbols its callsigns leave free exceeds this (a chance pass about 1 in 10^5 per reply tried), and
// the symbols the callsigns fix stand out of the noise by this many standard deviations.
constexpr double reply_llr_threshold = 11.5;
constexpr double reply_known_sigmas = 5.0;
// The partial set's ordered statistics: from this coherence on (beyond what noise candidates reach),
// believed when this much closer than the runner-up and disagreeing with at most this many hard
// decisions (below the wrong codewords' least), or when the tones fit the frame at least this well
// (above every wrong codeword's fit) and are this much closer than the runner-up.
constexpr float local_osd_coherence = 50.0f;
constexpr float local_osd_runner_up_ratio = 0.4f;
constexpr int local_osd_disagreement_limit = 34;
constexpr double partial_fit_limit = 0.66;
constexpr float partial_fit_runner_up_ratio = 0.6f;
// An assumed bit is set just beyond the strongest value, and at least this strong, so that belief
// propagation never overturns it.
constexpr float forced_least_magnitude = 8.0f;
constexpr float forced_margin = 1.01f;
// The distance osd_decode reports as the runner-up's when it found none.
constexpr float no_runner_up = 1.0f;
// The soft distance does not decide (ft4_osd_believed does): only codewords nearer than chance are
// returned; with both callsigns assumed the frames decoded lie at distances up to about 0.2.
constexpr float ft4_osd_distance_limit = 0.5f;

int scramble_bit(int k) { return (ft4_scramble_vector[k / 8] >> (7 - k % 8)) & 1; }
bool is_type_bit(int k) { return k >= type_first_bit && k < type_first_bit + 3; }

void add_template(const ExpectedMessage& message, int count, ApKind kind, Ft4ApContext* context) {
    if (!message.packed) return;
    Ft4Template& t = context->templates[context->template_count++];
    for (int k = 0; k < ft4_payload_bits; ++k)
        t.bits[k] = static_cast<uint8_t>(((message.payload[k / 8] >> (7 - k % 8)) & 1) ^ scramble_bit(k));
    t.count = count;
    t.kind = kind;
}

uint16_t scrambled_crc(const uint8_t payload[10]) {
    uint8_t buffer[12] = {0};
    for (int i = 0; i < 10; ++i) buffer[i] = static_cast<uint8_t>(payload[i] ^ ft4_scramble_vector[i]);
    buffer[9] &= 0xF8;
    return crc14_of_bits(buffer, 82);
}

void add_reply(const ExpectedMessage& message, Ft4ApContext* context) {
    if (!message.packed) return;
    Ft4Reply& reply = context->replies[context->reply_count];
    std::memcpy(reply.message.payload, message.payload, sizeof reply.message.payload);
    reply.message.crc = scrambled_crc(reply.message.payload);
    ft4_tones_from_payload(reply.message.payload, reply.tones);
    ++context->reply_count;
}

bool is_sync_symbol(int s) {
    for (int b = 0; b < 4; ++b)
        if (s >= ft4_sync_starts[b] && s < ft4_sync_starts[b] + 4) return true;
    return false;
}

bool assumed(const Ft4Template* t, int k) { return t != nullptr && (k < t->count || is_type_bit(k)); }

int disagreements(const float llr[ft4_codeword_bits], const uint8_t decided[ft4_codeword_bits], const Ft4Template* t) {
    int count = 0;
    for (int k = 0; k < ft4_codeword_bits; ++k)
        if (!assumed(t, k) && (llr[k] > 0.0f) != (decided[k] == 1)) ++count;
    return count;
}

uint8_t template_bit(const Ft4Template& t, int k) {
    return k < t.count ? t.bits[k] : static_cast<uint8_t>(standard_type[k - type_first_bit] ^ scramble_bit(k));
}

// The payload of codeword message bits (scrambled, CRC behind) when its CRC holds and it is not zero.
bool message_from(uint8_t packed[12], DecodedMessage* message) {
    bool any = false;
    for (int i = 0; i < 12; ++i) any = any || packed[i] != 0;
    if (!any) return false;  // the all-zero codeword carries no message
    const uint16_t received = crc14_stored(packed);
    uint16_t computed = 0;
    crc14_verify(packed, &computed);  // clears the CRC bits of bytes 9 and 10
    if (received != computed) return false;
    for (int i = 0; i < 10; ++i) message->payload[i] = static_cast<uint8_t>(packed[i] ^ ft4_scramble_vector[i]);
    message->crc = received;
    return true;
}

double log_sum_exp(const double v[ft4_tones]) {
    double high = v[0];
    for (int t = 1; t < ft4_tones; ++t) high = v[t] > high ? v[t] : high;
    double sum = 0.0;
    for (int t = 0; t < ft4_tones; ++t) sum += std::exp(v[t] - high);
    return high + std::log(sum);
}

// The log-likelihood ratio of a reply against a random message on the free data symbols, given the
// amplitude its fixed symbols show; -inf when those symbols do not stand out of the noise.
double reply_llr(const Ft4Symbols& symbols, float noise_power, const uint8_t tones[ft4_frame_symbols]) {
    double known_sum = 0.0;
    int known = 0;
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        if (s >= ft4_frame_symbol(call_data_symbols) && !is_sync_symbol(s) && s != ft4_frame_symbols - 1) continue;
        if (!symbols.present[s]) continue;
        known_sum += symbols.tones[s][tones[s] & 3].r;
        ++known;
    }
    const double sigma = std::sqrt(0.5 * static_cast<double>(noise_power));
    if (known == 0 || !(sigma > 0.0) || known_sum < reply_known_sigmas * sigma * std::sqrt(known)) return -INFINITY;
    return ft4_sequence_llr(symbols, noise_power, known_sum / known, tones, call_data_symbols);
}

// How well a codeword's tones explain a faded frame: the mean over the data symbols of the partial
// set's log-likelihood of the codeword's tone against the average of all four (0 for a tone drawn at
// random, up to log 4 for a sure one).
double partial_fit(const Ft4Metrics& metrics, const DecodedMessage& message) {
    uint8_t tones[ft4_frame_symbols];
    ft4_tones_from_payload(message.payload, tones);
    double sum = 0.0;
    for (int i = 0; i < data_symbols; ++i) {
        double v[ft4_tones];
        for (int t = 0; t < ft4_tones; ++t) v[t] = metrics.partial_tones[i][t];
        sum += v[tones[ft4_frame_symbol(i)]] - log_sum_exp(v) + std::log(4.0);
    }
    return sum / data_symbols;
}

// The test of ordered statistics on the partial set of a faded frame (a candidate at least
// local_osd_coherence coherent): believed either when clearly closer than the runner-up and disagreeing with few of the
// hard decisions, or when its tones fit the frame well and it is closer than the runner-up. Either
// test alone would let noise through at a coherence noise seldom reaches and faded frames near the
// threshold do (the figures are in bench/thresholds.md).
bool partial_osd_believed(const OsdResult& osd, const Ft4Metrics& metrics, const DecodedMessage& message) {
    if (osd.distance <= local_osd_runner_up_ratio * osd.runner_up && osd.disagreements <= local_osd_disagreement_limit)
        return true;
    return osd.distance <= partial_fit_runner_up_ratio * osd.runner_up &&
           partial_fit(metrics, message) >= partial_fit_limit;
}

}  // namespace

void ft4_template_pattern(const Ft4Template& t, Ft4Pattern* pattern) {
    ft4_sync_pattern(pattern);
    for (int i = 0; 2 * i + 1 < t.count && i < data_symbols; ++i) {
        const int value = 2 * t.bits[2 * i] + t.bits[2 * i + 1];
        pattern->symbol[pattern->count] = static_cast<uint8_t>(ft4_frame_symbol(i));
        pattern->tone[pattern->count] = ft4_gray_map[value];
        ++pattern->count;
    }
}

void ft4_ap_context_build(const Expectations& expect, Ft4ApContext* context) {
    std::memset(context, 0, sizeof *context);
    if (expect.own_given && expect.worked_given)
        add_template(expect.both, two_call_bits, ApKind::ap_both_calls, context);
    if (expect.own_given) add_template(expect.to_own, call_bits, ApKind::ap_my_call, context);
    if (expect.worked_given) add_template(expect.worked_cq, two_call_bits, ApKind::ap_cq, context);
    add_template(expect.any_cq, call_bits, ApKind::ap_cq, context);
    add_template(expect.cq_modifier, token_high_bits, ApKind::ap_cq, context);
    if (!expect.own_given || !expect.worked_given) return;
    for (const ExpectedMessage& reply : expect.replies) add_reply(reply, context);
}

namespace {

using V = Ft4Values;
using M = Ft4Method;
using A = Ft4Assumes;
using T = Ft4Test;
using G = Ft4Gate;
using N = Ft4Near;

// Effort 1: belief propagation of the two frame-wide sets, then ordered statistics of the coherent.
constexpr Ft4Step effort1_steps[] = {
        {V::noncoherent, M::belief_propagation, A::nothing, T::agreement, G::below_sets, N::beside},
        {V::coherent, M::belief_propagation, A::nothing, T::agreement, G::sets, N::beside},
        {V::noncoherent, M::belief_propagation, A::nothing, T::agreement, G::sets, N::beside},
        {V::coherent, M::ordered_statistics, A::nothing, T::sequence_fit, G::osd, N::overlapping},
};

// Efforts 2 and 3: every set, ordered statistics of the coherent and the partial set, each template
// on the frame-wide and the local set and by ordered statistics, then the whole replies.
constexpr Ft4Step effort2_steps[] = {
        {V::noncoherent, M::belief_propagation, A::nothing, T::agreement, G::below_sets, N::beside},
        {V::coherent, M::belief_propagation, A::nothing, T::agreement, G::sets, N::beside},
        {V::noncoherent, M::belief_propagation, A::nothing, T::agreement, G::sets, N::beside},
        {V::pairs, M::belief_propagation, A::nothing, T::agreement, G::sets, N::beside},
        {V::quads, M::belief_propagation, A::nothing, T::agreement, G::sets, N::beside},
        {V::local, M::belief_propagation, A::nothing, T::agreement, G::sets, N::beside},
        {V::coherent, M::ordered_statistics, A::nothing, T::sequence_fit, G::osd, N::overlapping},
        {V::partial, M::ordered_statistics, A::nothing, T::faded_fit, G::faded, N::clear},
        {V::coherent, M::belief_propagation, A::each_template, T::agreement, G::reached, N::overlapping},
        {V::noncoherent, M::belief_propagation, A::each_template, T::agreement, G::reached, N::overlapping},
        {V::local, M::belief_propagation, A::each_template, T::agreement, G::sets, N::overlapping},
        {V::coherent, M::ordered_statistics, A::each_template, T::sequence_fit, G::osd_or_template, N::overlapping},
        {V::amplitudes, M::reply_match, A::whole_reply, T::reply_llr, G::reached, N::overlapping},
};

template <int n>
constexpr int steps_of(const Ft4Step (&)[n]) {
    return n;
}

// Whether each step pairs its method with a test the walker applies to it: a table that asks for
// another pairing does not compile.
constexpr bool walkable(const Ft4Step& step) {
    switch (step.method) {
        case Ft4Method::belief_propagation: return step.test == Ft4Test::agreement;
        case Ft4Method::ordered_statistics:
            return step.test == Ft4Test::sequence_fit ||
                   (step.test == Ft4Test::faded_fit && step.assumes == Ft4Assumes::nothing);
        case Ft4Method::reply_match: return step.test == Ft4Test::reply_llr && step.assumes == Ft4Assumes::whole_reply;
    }
    return false;
}

template <int n>
constexpr bool walkable(const Ft4Step (&steps)[n]) {
    for (const Ft4Step& step : steps)
        if (!walkable(step)) return false;
    return true;
}
static_assert(walkable(effort1_steps) && walkable(effort2_steps), "every FT4 step pairs its method and test");

// The non-coherent set is believed from a coherence of sets_coherence down; the others need it.
constexpr float all_sets_coherence = 20.0f;
// Ordered statistics is tried from these coherences on: noise candidates rarely reach them, the
// frames each effort's search decodes by it do.
constexpr float osd_coherence_effort1 = 50.0f;
constexpr float osd_coherence_effort2 = 40.0f;
constexpr float osd_coherence_effort3 = 35.0f;
// The templates' steps on sync candidates from this coherence on, and on a template's own
// candidates from template_least_coherence on: below both, noise frames pass them.
constexpr float templates_coherence = 18.0f;
constexpr float template_least_coherence = 15.0f;

}  // namespace

// The plans of each effort, 1 to 3: more belief-propagation iterations and a higher order of
// ordered statistics cost time at each step up and find weaker frames.
constexpr Ft4PassPlan ft4_pass_plans[3] = {
        {.steps = effort1_steps,
         .step_count = steps_of(effort1_steps),
         .sets_coherence = all_sets_coherence,
         .ldpc_iterations = 40,
         .osd_order = 2,
         .osd_coherence = osd_coherence_effort1,
         .ap_coherence = 0.0f,
         .template_coherence = 0.0f},
        {.steps = effort2_steps,
         .step_count = steps_of(effort2_steps),
         .sets_coherence = all_sets_coherence,
         .ldpc_iterations = 50,
         .osd_order = 3,
         .osd_coherence = osd_coherence_effort2,
         .ap_coherence = templates_coherence,
         .template_coherence = template_least_coherence},
        {.steps = effort2_steps,
         .step_count = steps_of(effort2_steps),
         .sets_coherence = all_sets_coherence,
         .ldpc_iterations = 60,
         .osd_order = 3,
         .osd_coherence = osd_coherence_effort3,
         .ap_coherence = templates_coherence,
         .template_coherence = template_least_coherence},
};

Ft4PassPlan ft4_pass_plan_for(int effort) { return ft4_pass_plans[std::clamp(effort, 1, 3) - 1]; }

bool ft4_plan_uses(const Ft4PassPlan& plan, Ft4Values values) {
    for (int i = 0; i < plan.step_count; ++i)
        if (plan.steps[i].values == values) return true;
    return false;
}

bool ft4_plan_assumes_templates(const Ft4PassPlan& plan) {
    for (int i = 0; i < plan.step_count; ++i)
        if (plan.steps[i].assumes == Ft4Assumes::each_template) return true;
    return false;
}

bool ft4_decode_pass(const float llr[ft4_codeword_bits], const Ft4Template* t, int ldpc_iterations,
                     DecodedMessage* message) {
    float input[ft4_codeword_bits];
    std::memcpy(input, llr, sizeof input);
    if (t != nullptr) {
        float largest = 0.0f;
        for (float v : input)
            if (std::fabs(v) > largest) largest = std::fabs(v);
        const float peak = largest > forced_least_magnitude ? forced_margin * largest : forced_least_magnitude;
        for (int k = 0; k < ft4_codeword_bits; ++k)
            if (assumed(t, k)) input[k] = template_bit(*t, k) ? peak : -peak;
    }
    uint8_t decided[ft4_codeword_bits];
    int unsatisfied = 0;
    ldpc_belief_decode(input, ldpc_iterations, decided, &unsatisfied);
    if (unsatisfied > 0) return false;
    const int limit = t != nullptr ? ft4_forced_disagreement_limit : ft4_plain_disagreement_limit;
    if (disagreements(llr, decided, t) > limit) return false;
    uint8_t packed[12] = {0};
    for (int k = 0; k < message_bits; ++k)
        if (decided[k]) packed[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
    return message_from(packed, message);
}

bool ft4_osd_pass(const float llr[ft4_codeword_bits], const Ft4Template* t, int order, OsdResult* osd,
                  DecodedMessage* message) {
    float input[ft4_codeword_bits];
    std::memcpy(input, llr, sizeof input);
    uint8_t fixed[ft4_codeword_bits] = {};
    for (int k = 0; k < ft4_codeword_bits && t != nullptr; ++k) {
        if (!assumed(t, k)) continue;
        fixed[k] = 1;
        input[k] = template_bit(*t, k) ? 1.0f : -1.0f;
    }
    const OsdPlan plan = {order, message_bits, ft4_osd_distance_limit};
    if (!osd_decode(input, t != nullptr ? fixed : nullptr, plan, osd)) return false;
    return message_from(osd->payload_with_crc, message);
}

double ft4_sequence_llr(const Ft4Symbols& symbols, float noise_power, double amplitude,
                        const uint8_t tones[ft4_frame_symbols], int first_data_symbol) {
    const double gain = 2.0 * amplitude / static_cast<double>(noise_power);
    double llr = 0.0;
    for (int i = first_data_symbol < 0 ? 0 : first_data_symbol; i < data_symbols; ++i) {
        const int s = ft4_frame_symbol(i);
        if (!symbols.present[s]) continue;
        double v[ft4_tones];
        for (int t = 0; t < ft4_tones; ++t) v[t] = gain * symbols.tones[s][t].r;
        llr += v[tones[s] & 3] - log_sum_exp(v) + std::log(4.0);
    }
    return llr;
}

bool ft4_osd_believed(const OsdResult& osd, const DecodedMessage& message, const Ft4Symbols& symbols,
                      const Ft4Metrics& metrics, int assumed_bits) {
    if (osd.runner_up < no_runner_up && !(osd.distance <= ft4_osd_runner_up_ratio * osd.runner_up)) return false;
    uint8_t tones[ft4_frame_symbols];
    ft4_tones_from_payload(message.payload, tones);
    const int first_free = assumed_bits / 2;
    const double llr = ft4_sequence_llr(symbols, metrics.noise_power, metrics.amplitude, tones, first_free);
    const double per_symbol = assumed_bits >= two_call_bits ? ft4_osd_llr_per_free_symbol : ft4_osd_llr_per_symbol;
    return llr >= per_symbol * (data_symbols - first_free);
}

int ft4_reply_match(const Ft4Symbols& symbols, float noise_power, const Ft4ApContext& context) {
    int best = -1;
    double best_llr = reply_llr_threshold;
    for (int h = 0; h < context.reply_count; ++h) {
        const double llr = reply_llr(symbols, noise_power, context.replies[h].tones);
        if (llr > best_llr) {
            best_llr = llr;
            best = h;
        }
    }
    return best;
}

namespace {

// What the gates and steps of one candidate look at.
struct CandidateView {
    const Ft4Metrics& metrics;
    const Ft4Symbols& symbols;
    float coherence;
    bool assumed;  // found by a template's pattern
    const Ft4ApContext& context;
    const Ft4PassPlan& plan;
};

bool gate_open(const CandidateView& c, Ft4Gate gate) {
    const Ft4PassPlan& plan = c.plan;
    const bool sets = c.coherence >= plan.sets_coherence;
    const bool reached = sets || (c.assumed && c.coherence >= plan.template_coherence);
    const bool osd = reached && plan.osd_order > 0 && c.coherence >= plan.osd_coherence;
    switch (gate) {
        case Ft4Gate::below_sets: return !sets;
        case Ft4Gate::sets: return sets;
        case Ft4Gate::reached: return reached;
        case Ft4Gate::osd: return osd;
        case Ft4Gate::faded: return osd && sets && c.coherence >= local_osd_coherence;
        case Ft4Gate::osd_or_template: return osd || (reached && c.assumed && plan.osd_order > 0);
    }
    return false;
}

const float* values_of(const Ft4Metrics& metrics, Ft4Values values) {
    switch (values) {
        case Ft4Values::coherent: return metrics.coherent;
        case Ft4Values::noncoherent: return metrics.noncoherent;
        case Ft4Values::pairs: return metrics.pairs;
        case Ft4Values::quads: return metrics.quads;
        case Ft4Values::local: return metrics.local;
        case Ft4Values::partial: return metrics.partial;
        case Ft4Values::amplitudes: return nullptr;
    }
    return nullptr;
}

// Ordered statistics of a step's values with the template t (null: nothing assumed), then its test.
bool osd_step(const CandidateView& c, const Ft4Step& step, const float* values, const Ft4Template* t,
              Ft4PassResult* result) {
    OsdResult osd;
    if (!ft4_osd_pass(values, t, c.plan.osd_order, &osd, &result->message)) return false;
    if (step.test == Ft4Test::faded_fit) {
        if (!partial_osd_believed(osd, c.metrics, result->message)) return false;
        result->weak_evidence = true;
        return true;
    }
    return ft4_osd_believed(osd, result->message, c.symbols, c.metrics, t != nullptr ? t->count : 0);
}

bool reply_step(const CandidateView& c, Ft4PassResult* result) {
    const int h = ft4_reply_match(c.symbols, c.metrics.noise_power, c.context);
    if (h < 0) return false;
    result->message = c.context.replies[h].message;
    result->kind = ApKind::ap_full_message;
    return true;
}

// One step with the template t (null: nothing assumed); fills the result's message on success.
bool step_decodes(const CandidateView& c, const Ft4Step& step, const Ft4Template* t, Ft4PassResult* result) {
    const float* values = values_of(c.metrics, step.values);
    switch (step.method) {
        case Ft4Method::belief_propagation: return ft4_decode_pass(values, t, c.plan.ldpc_iterations, &result->message);
        case Ft4Method::ordered_statistics: return osd_step(c, step, values, t, result);
        case Ft4Method::reply_match: return reply_step(c, result);
    }
    return false;
}

// The steps first..end-1, which assume a template, for each template the candidate may carry.
bool template_steps_decode(const CandidateView& c, int origin, const Ft4Step* first, const Ft4Step* end, Ft4Near near,
                           Ft4PassResult* result) {
    if (!gate_open(c, Ft4Gate::reached) || !(c.coherence >= c.plan.ap_coherence || c.assumed)) return false;
    const int from = c.assumed ? origin : 0;
    const int to = c.assumed ? origin + 1 : c.context.template_count;
    for (int i = from; i < to; ++i) {
        const Ft4Template& t = c.context.templates[i];
        result->kind = t.kind;
        for (const Ft4Step* step = first; step < end; ++step)
            if (near <= step->runs_to && gate_open(c, step->gate) && step_decodes(c, *step, &t, result)) return true;
    }
    return false;
}

}  // namespace

bool ft4_passes_run(const Ft4Metrics& metrics, const Ft4Symbols& symbols, float coherence, int origin,
                    const Ft4ApContext& context, const Ft4PassPlan& plan, Ft4Near near, Ft4PassResult* result) {
    const CandidateView c = {metrics, symbols, coherence, origin >= 0 && origin < context.template_count,
                             context, plan};
    result->kind = ApKind::ap_none;
    result->weak_evidence = false;
    const Ft4Step* const end = plan.steps + plan.step_count;
    for (const Ft4Step* step = plan.steps; step < end;) {
        if (step->assumes == Ft4Assumes::each_template) {
            const Ft4Step* group_end = step;
            while (group_end < end && group_end->assumes == Ft4Assumes::each_template) ++group_end;
            if (template_steps_decode(c, origin, step, group_end, near, result)) return true;
            step = group_end;
            continue;
        }
        if (near <= step->runs_to && gate_open(c, step->gate) && step_decodes(c, *step, nullptr, result)) return true;
        ++step;
    }
    return false;
}

}  // namespace bft8
