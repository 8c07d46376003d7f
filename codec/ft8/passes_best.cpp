#include "passes_best.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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
    plan.max_distance = 1.0f;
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

// Belief propagation of one set with nothing assumed; a codeword found is a free decode.
bool free_bp_pass(const float soft[ldpc_codeword_bits], int iterations, float scale, PassResult* result) {
    if (!decode_pass(PassInput{soft, nullptr, 0}, iterations, scale, &result->message)) return false;
    result->kind = ApKind::ap_none;
    return true;
}

// The same on natural-log values, scaled first as the decoder expects; the values stay as they are
// for the ordered-statistics passes and their evidence test.
bool free_bp_pass_normalised(const float llr[ldpc_codeword_bits], int iterations, float scale, PassResult* result) {
    float soft[ldpc_codeword_bits];
    std::memcpy(soft, llr, sizeof soft);
    metrics_normalize(soft);
    return free_bp_pass(soft, iterations, scale, result);
}

// The soft-value sets of one sync candidate that both kinds of passes read.
struct CandidateSets {
    float combined[ldpc_codeword_bits];
    int iterations;
};

// The tests a CQ template's decode by belief propagation passes, then ordered statistics under it.
bool template_passes(const ApTemplate& t, const CandidateSignal& candidate, const CandidateSets& sets,
                     const BestTemplates& ap, const OsdPlan& plan, const DeepSettings& settings, PassResult* result) {
    for (const float* soft : {static_cast<const float*>(sets.combined), candidate.metrics->metrics_3sym}) {
        // Belief propagation under a CQ assumption also meets garbage of the rare forms.
        if (decode_pass(PassInput{soft, t.bits, t.count}, sets.iterations, settings.scale, &result->message) &&
            believable(result->message.payload, ap)) {
            result->kind = t.kind;
            return true;
        }
    }
    return osd_pass(sets.combined, &t, candidate, plan, ap, result);
}

// The passes that assume no callsign given: those the decoder runs when none is set, in the same
// order and with the same tests, so that setting the callsigns never costs a decode of them.
bool plain_passes(const CandidateSignal& candidate, const BestTemplates& ap, const DeepSettings& settings,
                  CandidateSets* sets, PassResult* result) {
    const BitMetricSet& metrics = *candidate.metrics;
    const int effort = ap.effort;
    ApContext none;
    std::memset(&none, 0, sizeof none);
    sets->iterations = pass_plan_for(effort, none).ldpc_iterations;
    const int iterations = sets->iterations;
    if (decode_passes_run(metrics, none, effort, settings, result)) return true;

    // Against a phase reference for the whole frame: in a steady channel these decode more frames
    // than every other set together.
    float coherent[ldpc_codeword_bits];
    frame_coherent_values(*candidate.spectra, candidate.tone_offset, coherent);
    if (free_bp_pass(coherent, iterations, settings.scale, result)) return true;

    // The three sets summed: each is right where the others are unsure often enough that the sum,
    // normalised again, decodes more frames than any one of them.
    float* combined = sets->combined;
    for (int k = 0; k < ldpc_codeword_bits; ++k)
        combined[k] = metrics.metrics_1sym[k] + metrics.metrics_2sym[k] + metrics.metrics_3sym[k];
    metrics_normalize(combined);
    if (free_bp_pass(combined, iterations, settings.scale, result)) return true;
    // Against the gain of each symbol estimated from its neighbours: under fading.
    float fading[ldpc_codeword_bits];
    fading_llrs(*candidate.spectra, candidate.tone_offset, fading_spread, fading);
    if (free_bp_pass_normalised(fading, iterations, settings.scale, result)) return true;
    // Belief propagation's beliefs fed back into the channel estimate, decoded by belief propagation
    // alone (the 0.3 dB the feedback gained under fading came with its ordered statistics, below).
    float fed[ldpc_codeword_bits];
    fading_llrs_fed_back(*candidate.spectra, candidate.tone_offset, fading_spread, fading, iterations, fed);
    if (free_bp_pass_normalised(fed, iterations, settings.scale, result)) return true;
    // Beside a decoded signal the soft values hold a shifted copy of its frame, close enough to some
    // codeword for ordered statistics to return it: there belief propagation alone decides.
    if (candidate.overlaps_decoded) return false;
    const OsdPlan plan = osd_plan_for(effort);
    // A fade over part of the frame lets a codeword that fits the rest come close to these sets, so
    // their decodes must carry some evidence over the whole frame too.
    if (osd_pass(combined, nullptr, candidate, plan, ap, result, fading)) return true;
    if (effort >= 3 && osd_pass(metrics.metrics_3sym, nullptr, candidate, plan, ap, result, fading)) return true;
    if (osd_pass(coherent, nullptr, candidate, plan, ap, result, fading)) return true;
    if (fading_osd_pass(fading, plan, ap, result)) return true;
    // The fed-back values go to belief propagation alone: ordered statistics on them found a wrong
    // codeword carrying the 85 bits in a white frame near -22 dB (a grid "RQ75"), and no test that
    // tells such decodes apart from the sent ones has been measured yet.

    // Under fading the sum with the amplitude-tracked values finds frames the sets alone miss; in
    // white noise it finds fewer than the sum alone, so it comes after.
    float tracked[ldpc_codeword_bits];
    AmplitudeTrack track;
    amplitude_track(*candidate.spectra, track_half_window, &track);
    tracked_llrs(*candidate.spectra, track, tracked);
    metrics_normalize(tracked);
    for (int k = 0; k < ldpc_codeword_bits; ++k) tracked[k] += combined[k];
    metrics_normalize(tracked);
    if (osd_pass(tracked, nullptr, candidate, plan, ap, result, fading)) return true;

    // Anyone calling CQ, with or without a modifier.
    for (int i = ap.worked_extra_count; i < ap.extra_count; ++i)
        if (template_passes(ap.extra[i], candidate, *sets, ap, plan, settings, result)) return true;
    return false;
}

// The passes that assume the callsigns given, after the plain ones failed: the deep decoder's
// callsign bits by belief propagation, every exchange of the contact matched whole, ordered
// statistics over the callsign bits, and the worked station calling CQ. False at once for a
// candidate beside a decoded signal, as for the plain passes' ordered statistics.
bool apriori_passes(const CandidateSignal& candidate, const ApContext& deep, const BestTemplates& ap,
                    const DeepSettings& settings, const CandidateSets& sets, PassResult* result) {
    if (!deep.own_call_known && !deep.both_calls_known && ap.worked_extra_count == 0) return false;
    const BitMetricSet& metrics = *candidate.metrics;
    const PassPlan deep_plan = pass_plan_for(ap.effort, deep);
    for (int pass = deep_plan.plain_passes; pass < deep_plan.pass_count; ++pass) {
        const PassInput input = pass_input(deep_plan, pass, metrics, deep);
        if (decode_pass(input, deep_plan.ldpc_iterations, settings.scale, &result->message)) {
            result->kind = input.forced_count == two_call_bits ? ApKind::ap_both_calls : ApKind::ap_my_call;
            return true;
        }
    }
    // With both callsigns the exchange pass matches the whole replies among every exchange of the
    // contact, beside the grid or report that may have been sent; the deep decoder's match weighs the
    // three replies alone and took one for a weak grid, so it is not run.
    if (!ap.exchanges.ready && deep_plan.hypothesis_test && deep.hypothesis_count > 0) {
        const HypothesisMatch match = hypothesis_match(metrics.metrics_3sym, deep.hypotheses, deep.hypothesis_count);
        if (match.index >= 0 && match.correlation > settings.hthr) {
            result->message = deep.hypotheses[match.index].message;
            result->kind = ApKind::ap_full_message;
            return true;
        }
    }
    if (candidate.overlaps_decoded) return false;
    const OsdPlan plan = osd_plan_for(ap.effort);
    if (ap.exchanges.ready && exchange_pass(sets.combined, ap, result)) return true;
    // The deep passes tried the callsign bits by belief propagation already.
    ApTemplate deep_templates[2];
    int deep_count = 0;
    if (deep.both_calls_known) {
        ApTemplate& t = deep_templates[deep_count++];
        std::memcpy(t.bits, deep.both_calls_bits, sizeof t.bits);
        t.count = two_call_bits;
        t.kind = ApKind::ap_both_calls;
    }
    if (deep.own_call_known) {
        ApTemplate& t = deep_templates[deep_count++];
        std::memcpy(t.bits, deep.own_call_bits, sizeof t.bits);
        t.count = call_bits;
        t.kind = ApKind::ap_my_call;
    }
    for (int i = 0; i < deep_count; ++i)
        if (osd_pass(sets.combined, &deep_templates[i], candidate, plan, ap, result)) return true;
    for (int i = 0; i < ap.worked_extra_count; ++i)
        if (template_passes(ap.extra[i], candidate, sets, ap, plan, settings, result)) return true;
    return false;
}

}  // namespace

bool best_passes_run(const CandidateSignal& candidate, const ApContext& deep, const BestTemplates& ap,
                     const DeepSettings& settings, PassResult* result) {
    if (candidate.origin >= 0 && ap.contact.ready) return contact_pass(candidate, ap, result);
    CandidateSets sets;
    if (plain_passes(candidate, ap, settings, &sets, result)) return true;
    if (!apriori_passes(candidate, deep, ap, settings, sets, result)) return false;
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
