#include "passes_best.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "frame/crc.h"
#include "soft_coherent.h"
#include "soft_fading.h"
#include "soft_tracked.h"
#include "payload/message_forms.h"
#include "frame/osd.h"
#include "payload/pack.h"
#include "payload/payload_format.h"
#include "payload/unpack.h"

namespace bft8 {

namespace {

constexpr int call_bits = 29;  // a callsign field and its suffix flag
constexpr int two_call_bits = 58;
constexpr int token_high_bits = 7;  // every CQ with a modifier (and DE, QRZ) has these zero
constexpr int type_first_bit = 74;  // the three type bits of a standard message: 0, 0, 1
// The distance limit of an ordered-statistics decode: nothing below this many Costas matches, the
// tightest limit at it, looser by this much per match more (up to osd_loosest_distance).
constexpr int osd_least_sync_matches = 7;
constexpr float osd_tightest_distance = 0.038f;
constexpr float osd_distance_per_sync_match = 0.004f;
constexpr float runner_up_ratio = 0.7f;           // accepted distance over the runner-up's, at most
constexpr float second_opinion_distance = 0.09f;  // largest distance from the two-symbol set
// The closest of a contact's messages is believed from this correlation of the unit-spread soft
// values on, above what the closest of as many noise codewords reaches, and by this margin over
// the runner-up, below which a wrong exchange is about as likely as the right one.
constexpr float exchange_min_correlation = 90.0f;
constexpr float exchange_min_margin = 8.0f;
// When the closest is one of the three replies noise had to pick a reply first: a lower bar.
constexpr float reply_min_correlation = 65.0f;
constexpr int track_half_window = 4;  // symbols each side: well inside a 0.5 Hz fade
// The Doppler spread the fading values expect (Hz), and the evidence (bits) an ordered-statistics
// decode of them must carry: above what wrong codewords that passed the other tests carry.
constexpr float fading_spread = 0.5f;
constexpr float fading_min_information = 85.0f;
// The evidence in the fading values that an ordered-statistics decode of the other sets must carry
// besides their own tests: below their sent codewords', above a wrong fit of half a faded frame.
constexpr float osd_min_information = 60.0f;
// That test trusts a bit's ratio at most 20 to 1 (e^3): amid neighbours a few values come out
// certain and wrong, and unlimited each would outweigh dozens of bits that agree. The fading values'
// own decodes are counted without the limit, which would take sent frames near 85 below it.
constexpr float evidence_ratio_limit = 3.0f;
// A frame of the contact near the sensitivity limit is among its template's best few candidates;
// each candidate more is one more chance for noise.
constexpr int contact_candidates_per_template = 3;
// A frame found on fewer Costas symbols goes through the deep passes alone: such candidates were two
// in five of those examined on crowded slots and the other steps decoded one frame in 6000 of them
// (the sensitivity sweeps, white and faded, decoded the same trials without them).
constexpr int least_matches_beyond_deep_passes = 7;
// The fading values' ordered statistics take any distance: their evidence test decides.
constexpr float fading_any_distance = 1.0f;

bool template_from(const ExpectedMessage& message, int count, ApKind kind, ApTemplate* t) {
    if (!message.packed) return false;
    expected_bits(message, t->bits);
    t->count = count;
    t->kind = kind;
    return true;
}

// The message of an ordered-statistics decode, as the deep passes fill it.
void message_of(const OsdResult& osd, DecodedMessage* message) {
    std::memcpy(message->payload, osd.payload_with_crc, payload_bytes);
    message->payload[payload_bytes - 1] &= 0xF8;
    message->crc = crc14_stored(osd.payload_with_crc);
}

// The share of the soft values' weight that disagrees with the codeword (0 agrees everywhere).
float soft_distance(const float soft[ldpc_codeword_bits], const uint8_t codeword[ldpc_codeword_bits]) {
    double total = 0.0;
    double against = 0.0;
    for (int k = 0; k < ldpc_codeword_bits; ++k) {
        const double weight = std::fabs(soft[k]);
        total += weight;
        if ((soft[k] > 0.0f) != (codeword[k] != 0)) against += weight;
    }
    return total > 0.0 ? static_cast<float>(against / total) : 1.0f;
}

// A message of a common form without a callsign hash nobody was heard with (a wrong codeword has
// one often, and it names no one).
bool believable(const uint8_t payload[payload_bytes], const BestTemplates& ap) {
    if (!everyday_message_form(payload)) return false;
    char shown[unpack_text_bytes];
    if (payload_unpack(payload, &ap.lookup, shown, nullptr) != unpack_ok) return false;
    return std::strstr(shown, "<...>") == nullptr;
}

// evidence (may be null): natural-log values the codeword must carry osd_min_information bits of.
bool osd_pass(const float* soft, const ApTemplate* assumed, const CandidateSignal& candidate, const OsdPlan& base,
              const BestTemplates& ap, PassResult* result, const float* evidence = nullptr) {
    const int sync_matches = candidate.sync_matches;
    OsdPlan plan = base;
    plan.max_distance = osd_distance_limit(sync_matches);
    if (!(plan.max_distance > 0.0f)) return false;
    float llr[ldpc_codeword_bits];
    std::memcpy(llr, soft, sizeof llr);
    uint8_t fixed[ldpc_codeword_bits] = {};
    if (assumed) {
        for (int k = 0; k < assumed->count; ++k) {
            fixed[k] = 1;
            llr[k] = assumed->bits[k] ? 1.0f : -1.0f;
        }
        const uint8_t type[3] = {0, 0, 1};
        for (int k = 0; k < 3; ++k) {
            fixed[type_first_bit + k] = 1;
            llr[type_first_bit + k] = type[k] ? 1.0f : -1.0f;
        }
    }
    OsdResult osd;
    if (!osd_decode(llr, assumed ? fixed : nullptr, plan, &osd)) return false;
    // Noise and the near misses of a faded frame leave a runner-up almost as close as the best.
    if (!(osd.distance <= runner_up_ratio * osd.runner_up)) return false;
    // A codeword found close to one set by chance lies farther from the two-symbol set than the one
    // sent does.
    if (!(soft_distance(candidate.metrics->metrics_2sym, osd.codeword) <= second_opinion_distance)) return false;
    if (evidence &&
        !(codeword_information_limited(evidence, osd.codeword, evidence_ratio_limit) >= osd_min_information))
        return false;
    message_of(osd, &result->message);
    if (!believable(result->message.payload, ap)) return false;
    result->kind = assumed ? assumed->kind : ApKind::ap_none;
    return true;
}

// Ordered statistics of the fading values: their distance says little where a fade left part of the
// frame weak, so the decode must carry enough evidence over the whole frame.
bool fading_osd_pass(const float llr[ldpc_codeword_bits], const OsdPlan& base, const BestTemplates& ap,
                     PassResult* result) {
    OsdPlan plan = base;
    plan.max_distance = fading_any_distance;
    OsdResult osd;
    if (!osd_decode(llr, nullptr, plan, &osd)) return false;
    if (!(osd.distance <= runner_up_ratio * osd.runner_up)) return false;
    if (!(codeword_information(llr, osd.codeword) >= fading_min_information)) return false;
    message_of(osd, &result->message);
    if (!believable(result->message.payload, ap)) return false;
    result->kind = ApKind::ap_none;
    return true;
}

bool exchange_pass(const float soft[ldpc_codeword_bits], const BestTemplates& ap, PassResult* result) {
    ExchangeMatch match;
    if (!exchange_search(ap.exchanges, soft, &match)) return false;
    const float needed = match.best_is_reply ? reply_min_correlation : exchange_min_correlation;
    if (!(match.correlation >= needed)) return false;
    if (!(match.correlation - match.runner_up >= exchange_min_margin)) return false;
    std::memcpy(result->message.payload, match.payload, payload_bytes);
    uint8_t with_crc[12];
    make_payload_with_crc(match.payload, with_crc);
    result->message.crc = crc14_stored(with_crc);
    result->kind = ApKind::ap_both_calls;
    return true;
}

// A candidate of the template search: the contact's messages scored whole on the free symbols.
bool contact_pass(const CandidateSignal& candidate, const BestTemplates& ap, PassResult* result) {
    // Beside a decoded signal its tones fill the symbols of a shifted frame.
    if (candidate.overlaps_decoded) return false;
    ContactDecision d;
    if (!ft8_contact_score(ap.contact, ap.exchanges, candidate, &d)) return false;
    if (!ft8_contact_believed(d)) return false;
    std::memcpy(result->message.payload, d.payload, payload_bytes);
    uint8_t with_crc[12];
    make_payload_with_crc(d.payload, with_crc);
    result->message.crc = crc14_stored(with_crc);
    result->kind = d.rank == 0 ? ApKind::ap_full_message : ApKind::ap_both_calls;
    return true;
}

}  // namespace

void best_templates_build(const Expectations& expect, int effort, const CallsignHashOps& lookup, BestTemplates* ap) {
    ap->lookup = CallsignHashOps{lookup.lookup_callsign, nullptr, lookup.context};
    ap->effort = std::min(std::max(effort, 1), 3);
    ap->extra_count = 0;
    ap->exchanges.ready = false;
    ap->contact.ready = false;
    ap->contact.search.count = 0;
    ap->own_call.count = 0;
    ApTemplate contact;
    if (expect.own_given && expect.worked_given &&
        template_from(expect.both, two_call_bits, ApKind::ap_both_calls, &contact)) {
        exchange_codes_build(contact.bits, &ap->exchanges);
        ft8_contact_build(expect.both.payload, expect.contact_state, contact_candidates_per_template, &ap->contact);
    }
    // Messages to the own callsign from anyone: their candidates go through the same passes as the
    // sync search's, with their tests.
    if (expect.own_given && !expect.worked_given && expect.to_own.packed)
        ft8_search_add(&ap->own_call, expect.to_own.payload, call_bits, contact_candidates_per_template);
    if (expect.worked_given &&
        template_from(expect.worked_cq, two_call_bits, ApKind::ap_cq, &ap->extra[ap->extra_count]))
        ++ap->extra_count;
    ap->worked_extra_count = ap->extra_count;
    if (template_from(expect.any_cq, call_bits, ApKind::ap_cq, &ap->extra[ap->extra_count])) ++ap->extra_count;
    if (template_from(expect.cq_modifier, token_high_bits, ApKind::ap_cq, &ap->extra[ap->extra_count]))
        ++ap->extra_count;
}

float osd_distance_limit(int sync_matches) {
    if (sync_matches < osd_least_sync_matches) return 0.0f;
    const float limit = osd_tightest_distance +
                        osd_distance_per_sync_match * static_cast<float>(sync_matches - osd_least_sync_matches);
    return std::min(limit, osd_loosest_distance);
}

namespace {

// A decoding sequence is a table of steps, walked in order until one decodes. Each step names the
// soft values it decodes, its method, what it assumes, the test that accepts its decode and when it
// runs.
enum class Values : uint8_t {
    deep_sets,     // the deep decoder's own sets, by its own passes
    coherent,      // against a phase reference for the whole frame (soft_coherent.h)
    combined,      // the deep decoder's three sets summed and normalised again
    three_symbol,  // the deep decoder's three-symbol set
    fading,        // against each symbol's gain estimated from its neighbours (soft_fading.h)
    fed_back,      // the same with belief propagation's beliefs fed back into the estimate
    tracked,       // the amplitude-tracked values added to the combined (soft_tracked.h)
};

enum class Method : uint8_t { deep_passes, belief_propagation, ordered_statistics, exchange_match };

enum class Assumes : uint8_t {
    nothing,
    // Each template of a kind in turn; consecutive steps that assume the same kind run as one group
    // per template.
    deep_callsigns,   // the deep decoder's callsign bits: both calls, the own call
    extra_templates,  // BestTemplates::extra: the worked station's CQ, any CQ, a CQ with a modifier
    exchanges,        // every exchange of the contact, matched whole (both callsigns given)
};

enum class Test : uint8_t {
    deep,                  // the deep decoder's own tests
    agreement,             // decode_pass: disagreements, CRC, not all zero
    believable,            // the same, then an everyday form naming no unheard callsign hash
    close,                 // osd_pass: osd_distance_limit, runner_up_ratio, second_opinion_distance, believable
    close_with_evidence,   // the same, and osd_min_information bits in the fading values
    fading_information,    // fading_osd_pass: runner_up_ratio, fading_min_information, believable
    exchange_correlation,  // exchange_pass: *_min_correlation and exchange_min_margin
};

// The fading values are natural-log ratios, kept so for ordered statistics and the evidence test;
// belief propagation scales a copy first.
bool natural_log(Values v) { return v == Values::fading || v == Values::fed_back; }

struct Step {
    Values values;
    Method method;
    Assumes assumes;
    Test test;
    int least_effort;     // runs from this effort on
    bool beside_decodes;  // runs on a candidate within a signal width of an accepted decode too
};

// Ordered statistics of the three-symbol set is a step of the top effort alone; the lower efforts
// keep to the shorter sequence.
constexpr int three_symbol_osd_effort = 3;

// The sequence of every effort. Beside a decoded signal the soft values hold a shifted copy of its
// frame, close enough to some codeword for ordered statistics to return it: there belief
// propagation alone decides. The fed-back values go to belief propagation alone: ordered statistics
// on them found a wrong codeword carrying the fading evidence in a white frame near -22 dB, and no
// test that tells such decodes apart has been measured yet. The sum with the amplitude-tracked
// values finds faded frames the sets alone miss, fewer than the sum alone in white noise, so it
// comes after.
constexpr Step best_steps[] = {
        {Values::deep_sets, Method::deep_passes, Assumes::nothing, Test::deep, 1, true},
        {Values::coherent, Method::belief_propagation, Assumes::nothing, Test::agreement, 1, true},
        {Values::combined, Method::belief_propagation, Assumes::nothing, Test::agreement, 1, true},
        {Values::fading, Method::belief_propagation, Assumes::nothing, Test::agreement, 1, true},
        {Values::fed_back, Method::belief_propagation, Assumes::nothing, Test::agreement, 1, true},
        {Values::combined, Method::ordered_statistics, Assumes::nothing, Test::close_with_evidence, 1, false},
        {Values::three_symbol, Method::ordered_statistics, Assumes::nothing, Test::close_with_evidence,
         three_symbol_osd_effort, false},
        {Values::coherent, Method::ordered_statistics, Assumes::nothing, Test::close_with_evidence, 1, false},
        {Values::fading, Method::ordered_statistics, Assumes::nothing, Test::fading_information, 1, false},
        {Values::tracked, Method::ordered_statistics, Assumes::nothing, Test::close_with_evidence, 1, false},
        {Values::combined, Method::exchange_match, Assumes::exchanges, Test::exchange_correlation, 1, false},
        {Values::combined, Method::ordered_statistics, Assumes::deep_callsigns, Test::close, 1, false},
        {Values::combined, Method::belief_propagation, Assumes::extra_templates, Test::believable, 1, false},
        {Values::three_symbol, Method::belief_propagation, Assumes::extra_templates, Test::believable, 1, false},
        {Values::combined, Method::ordered_statistics, Assumes::extra_templates, Test::close, 1, false},
};

// Whether each step pairs its method with a test the walker applies to it: a table that asks for
// another pairing does not compile.
constexpr bool walkable(const Step& step) {
    switch (step.method) {
        case Method::deep_passes: return step.test == Test::deep && step.values == Values::deep_sets;
        case Method::belief_propagation:
            return step.test == Test::agreement ||
                   (step.test == Test::believable && step.assumes == Assumes::extra_templates);
        case Method::ordered_statistics:
            return step.test == Test::close || step.test == Test::close_with_evidence ||
                   (step.test == Test::fading_information && step.assumes == Assumes::nothing);
        case Method::exchange_match:
            return step.test == Test::exchange_correlation && step.assumes == Assumes::exchanges;
    }
    return false;
}

constexpr bool walkable_table() {
    for (const Step& step : best_steps)
        if (!walkable(step)) return false;
    return true;
}
static_assert(walkable_table(), "every FT8 best step pairs its method and test");

// The soft values of one candidate, each computed when a step first asks for it.
class CandidateValues {
public:
    CandidateValues(const CandidateSignal& candidate, int iterations)
        : candidate_(candidate), iterations_(iterations) {}

    const float* get(Values v) {
        switch (v) {
            case Values::deep_sets: return nullptr;
            case Values::three_symbol: return candidate_.metrics->metrics_3sym;
            case Values::coherent:
                if (!has_coherent_) frame_coherent_values(*candidate_.spectra, candidate_.tone_offset, coherent_);
                has_coherent_ = true;
                return coherent_;
            case Values::combined: return combined();
            case Values::fading: return fading();
            case Values::fed_back:
                if (!has_fed_)
                    fading_llrs_fed_back(*candidate_.spectra, candidate_.tone_offset, fading_spread, fading(),
                                         iterations_, fed_);
                has_fed_ = true;
                return fed_;
            case Values::tracked:
                if (!has_tracked_) make_tracked();
                has_tracked_ = true;
                return tracked_;
        }
        return nullptr;
    }

private:
    // The three sets summed: each is right where the others are unsure often enough that the sum,
    // normalised again, decodes more frames than any one of them.
    const float* combined() {
        if (has_combined_) return combined_;
        const BitMetricSet& m = *candidate_.metrics;
        for (int k = 0; k < ldpc_codeword_bits; ++k)
            combined_[k] = m.metrics_1sym[k] + m.metrics_2sym[k] + m.metrics_3sym[k];
        metrics_normalize(combined_);
        has_combined_ = true;
        return combined_;
    }

    const float* fading() {
        if (!has_fading_) fading_llrs(*candidate_.spectra, candidate_.tone_offset, fading_spread, fading_);
        has_fading_ = true;
        return fading_;
    }

    void make_tracked() {
        AmplitudeTrack track;
        amplitude_track(*candidate_.spectra, track_half_window, &track);
        tracked_llrs(*candidate_.spectra, track, tracked_);
        metrics_normalize(tracked_);
        const float* sum = combined();
        for (int k = 0; k < ldpc_codeword_bits; ++k) tracked_[k] += sum[k];
        metrics_normalize(tracked_);
    }

    const CandidateSignal& candidate_;
    int iterations_;
    bool has_coherent_ = false, has_combined_ = false, has_fading_ = false, has_fed_ = false, has_tracked_ = false;
    float coherent_[ldpc_codeword_bits];
    float combined_[ldpc_codeword_bits];
    float fading_[ldpc_codeword_bits];
    float fed_[ldpc_codeword_bits];
    float tracked_[ldpc_codeword_bits];
};

// A candidate walks the table twice with callsigns given: first the steps as they run with none
// given (nothing assumed, the deep decoder without callsigns, anyone's CQ), so that setting them
// never costs a decode of those; only when that fails, the steps that assume them (the deep
// decoder's forced callsign bits, the exchanges, the callsign templates, the worked station's CQ).
// Interleaved, the a-priori decodes came first and, refused by the contact scoring under fading,
// took the candidate's plain decode with them: 22 of 60 faded replies found against 47 without.
enum class Phase : uint8_t { plain, apriori };

// What the steps of one candidate work from.
struct Walk {
    Phase phase;
    const CandidateSignal& candidate;
    const ApContext& deep;
    const BestTemplates& ap;
    const DeepSettings& settings;
    int iterations;
    OsdPlan plan;
    CandidateValues values;
};

// The deep decoder's callsign bits as templates (it tried them by belief propagation already).
int deep_templates(const ApContext& deep, ApTemplate out[2]) {
    int count = 0;
    if (deep.both_calls_known) {
        ApTemplate& t = out[count++];
        std::memcpy(t.bits, deep.both_calls_bits, sizeof t.bits);
        t.count = two_call_bits;
        t.kind = ApKind::ap_both_calls;
    }
    if (deep.own_call_known) {
        ApTemplate& t = out[count++];
        std::memcpy(t.bits, deep.own_call_bits, sizeof t.bits);
        t.count = call_bits;
        t.kind = ApKind::ap_my_call;
    }
    return count;
}

bool deep_step(Walk& w, PassResult* result) {
    if (w.phase == Phase::plain) {
        ApContext none;
        std::memset(&none, 0, sizeof none);
        return decode_passes_run(*w.candidate.metrics, none, w.ap.effort, w.settings, result);
    }
    // The plain passes failed already and fail again: what can decode now assumed the callsigns.
    if (!w.deep.own_call_known && !w.deep.both_calls_known) return false;
    // With both callsigns the exchange step matches the whole replies among every exchange of the
    // contact, beside the grid or report that may have been sent; the deep decoder's match weighs the
    // three replies alone and took one for a weak grid.
    DeepSettings deep_settings = w.settings;
    if (w.ap.exchanges.ready) deep_settings.hthr = HUGE_VALF;
    return decode_passes_run(*w.candidate.metrics, w.deep, w.ap.effort, deep_settings, result) &&
           result->kind != ApKind::ap_none;
}

// Belief propagation of a step's values with the template t (null: nothing assumed), then its test.
bool belief_step(Walk& w, const Step& step, const float* soft, const ApTemplate* t, PassResult* result) {
    float normalised[ldpc_codeword_bits];
    if (natural_log(step.values)) {
        std::memcpy(normalised, soft, sizeof normalised);
        metrics_normalize(normalised);
        soft = normalised;
    }
    const PassInput input = {soft, t ? t->bits : nullptr, t ? t->count : 0};
    if (!decode_pass(input, w.iterations, w.settings.scale, &result->message, w.settings.ldpc_gives_up)) return false;
    // Belief propagation under a CQ assumption also meets garbage of the rare forms.
    if (step.test == Test::believable && !believable(result->message.payload, w.ap)) return false;
    result->kind = t ? t->kind : ApKind::ap_none;
    return true;
}

// Ordered statistics of a step's values with the template t (null: nothing assumed), then its test.
bool osd_step(Walk& w, const Step& step, const float* soft, const ApTemplate* t, PassResult* result) {
    switch (step.test) {
        case Test::fading_information: return fading_osd_pass(soft, w.plan, w.ap, result);
        case Test::close_with_evidence:
            // A fade over part of the frame lets a codeword that fits the rest come close to these
            // sets, so their decodes must carry some evidence over the whole frame too.
            return osd_pass(soft, t, w.candidate, w.plan, w.ap, result, w.values.get(Values::fading));
        default: return osd_pass(soft, t, w.candidate, w.plan, w.ap, result);
    }
}

// One step with the template t (null: nothing assumed).
bool step_decodes(Walk& w, const Step& step, const ApTemplate* t, PassResult* result) {
    const float* soft = w.values.get(step.values);
    switch (step.method) {
        case Method::deep_passes: return deep_step(w, result);
        case Method::belief_propagation: return belief_step(w, step, soft, t, result);
        case Method::ordered_statistics: return osd_step(w, step, soft, t, result);
        case Method::exchange_match: return exchange_pass(soft, w.ap, result);
    }
    return false;
}

// The phase's steps: the a-priori phase runs the deep decoder again for its forced passes alone, and
// every step that assumes the callsigns.
bool in_phase(const Walk& w, const Step& step) {
    if (step.assumes == Assumes::nothing) return w.phase == Phase::plain || step.method == Method::deep_passes;
    if (step.assumes == Assumes::extra_templates) return true;  // split by templates_of
    return w.phase == Phase::apriori;
}

bool step_runs(const Walk& w, const Step& step) {
    if (step.method != Method::deep_passes && w.candidate.sync_matches < least_matches_beyond_deep_passes) return false;
    return in_phase(w, step) && w.ap.effort >= step.least_effort &&
           (step.beside_decodes || !w.candidate.overlaps_decoded);
}

// The templates a kind of assumption offers this candidate.
int templates_of(const Walk& w, Assumes assumes, ApTemplate deep[2], const ApTemplate** list) {
    if (assumes == Assumes::deep_callsigns) {
        *list = deep;
        return deep_templates(w.deep, deep);
    }
    // The worked station's CQ leads the extra templates and assumes its callsign.
    if (w.phase == Phase::apriori) {
        *list = w.ap.extra;
        return w.ap.worked_extra_count;
    }
    *list = w.ap.extra + w.ap.worked_extra_count;
    return w.ap.extra_count - w.ap.worked_extra_count;
}

bool sync_candidate_passes(Phase phase, const CandidateSignal& candidate, const ApContext& deep,
                           const BestTemplates& ap, const DeepSettings& settings, PassResult* result) {
    const int iterations = pass_plan_for(ap.effort).ldpc_iterations;
    Walk w = {phase,
              candidate,
              deep,
              ap,
              settings,
              iterations,
              osd_plan_for(ap.effort),
              CandidateValues(candidate, iterations)};
    const Step* const end = std::end(best_steps);
    for (const Step* step = std::begin(best_steps); step < end;) {
        const Assumes assumes = step->assumes;
        if (assumes == Assumes::nothing || assumes == Assumes::exchanges) {
            const bool offered = assumes == Assumes::nothing || ap.exchanges.ready;
            if (offered && step_runs(w, *step) && step_decodes(w, *step, nullptr, result)) return true;
            ++step;
            continue;
        }
        const Step* group_end = step;
        while (group_end < end && group_end->assumes == assumes) ++group_end;
        ApTemplate deep_list[2];
        const ApTemplate* list = nullptr;
        const int count = templates_of(w, assumes, deep_list, &list);
        for (int i = 0; i < count; ++i)
            for (const Step* s = step; s < group_end; ++s)
                if (step_runs(w, *s) && step_decodes(w, *s, &list[i], result)) return true;
        step = group_end;
    }
    return false;
}

}  // namespace

bool best_passes_run(const CandidateSignal& candidate, const ApContext& deep, const BestTemplates& ap,
                     const DeepSettings& settings, PassResult* result) {
    if (candidate.origin >= 0 && ap.contact.ready) return contact_pass(candidate, ap, result);
    if (sync_candidate_passes(Phase::plain, candidate, deep, ap, settings, result)) return true;
    if (!sync_candidate_passes(Phase::apriori, candidate, deep, ap, settings, result)) return false;
    // An a-priori message of the contact from a weak frame: the contact scoring on the same frame
    // must not prefer another of its messages (belief propagation with the callsigns forced and the
    // exchange match each took a reply's frame for another message of the contact). A plain decode
    // is not put to this test: under fading the scoring's phase reference for the whole frame fails
    // and it vetoed half of the faded replies that the plain passes had decoded right.
    if (ap.contact.ready && ft8_contact_contradicts(ap.contact, ap.exchanges, candidate, result->message.payload))
        return false;
    // The a-priori passes assume the contact, and in a known state its expected messages: a grid
    // with R after my R and report came from forced belief propagation on a weak RRR.
    return !ft8_contact_unexpected(ap.contact, result->message.payload);
}

}  // namespace bft8
