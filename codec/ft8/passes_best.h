// The stronger decoding passes of one FT8 candidate, for bft8x, in two groups. First the passes that
// assume no given callsign, as the decoder runs them when none is set: the deep decoder's plain
// passes; belief propagation of the values against a phase reference for the whole frame
// (ft8_coherent.h), of the sum of the deep decoder's three sets and of the fading values
// (ft8_fading.h); ordered-statistics decoding of that sum, of the three-symbol set, of the
// phase-referenced values, of the fading values (believed only with the evidence over the whole
// frame that ft8_fading.h counts, and the others' decodes only with some of it) and of the sum with
// amplitude-tracked values added; anyone calling CQ, with or without a modifier, by belief
// propagation and then by ordered statistics over the bits assumed. Only when they all fail, the
// passes that assume the given callsigns: the deep decoder's forced callsign bits, every exchange
// of the contact matched whole (both callsigns known), ordered statistics over the callsign bits,
// and the worked station calling CQ. So a decode with callsigns holds what one without them finds.
// An ordered-statistics decode is believed only when it is close to the soft values for the
// candidate's sync, clearly closer than the runner-up, close to the two-symbol set too, of a message
// form in everyday use and free of callsign hashes nobody was heard with (the last two hold for a CQ
// assumed by belief propagation too); a candidate within one signal width of a decode accepted before
// it gets belief propagation alone.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "expect.h"
#include "candidate.h"
#include "passes_deep.h"
#include "contact.h"
#include "exchange.h"
#include "payload/callsign_table.h"
#include "receive/expectations.h"

namespace bft8 {

// Leading payload bits a pass assumes (a standard message's type bits are assumed with them).
struct ApTemplate {
    uint8_t bits[payload_bits];
    int count;
    ApKind kind;
};

constexpr int max_extra_templates = 3;

// The a-priori templates beyond the deep decoder's ApContext.
struct BestTemplates {
    ApTemplate extra[max_extra_templates];  // "CQ WORKED" (when given), "CQ", "CQ" with a modifier
    int extra_count;
    int worked_extra_count;      // the leading extras that assume the worked callsign (0 or 1)
    int effort;                  // 1..3
    ExchangeCodes exchanges;     // of the own and the worked callsign, when both are given
    Ft8Contact contact;          // the same contact's messages and search templates
    Ft8TemplateSearch own_call;  // "OWN ..." when the worked station is not given
    CallsignHashOps lookup;      // the callsign table, looked up only: a refused decode
                                 // must leave no callsign behind
};

// The templates of the expected messages at effort; the expectations' contact state (a
// ContactState) narrows the messages the contact's candidates are scored against.
// lookup: the context's callsign table, which the passes only read.
void best_templates_build(const Expectations& expect, int effort, const CallsignHashOps& lookup, BestTemplates* ap);

// The largest soft distance accepted from ordered-statistics decoding of a candidate whose fine sync
// matched sync_matches of the 21 Costas symbols. Noise candidates match few Costas symbols and reach
// small distances far more often than signals at the same sync, so the limit grows with the sync;
// 0 (nothing accepted) below 7 matches. The same limit holds whatever the decode assumed.
float osd_distance_limit(int sync_matches);

// The passes with the deep decoder's knowledge in deep and the templates in extra; the effort is the
// deep decoder's effort and sets the order of the ordered-statistics search.
bool best_passes_run(const CandidateSignal& candidate, const ApContext& deep, const BestTemplates& extra,
                     const DeepSettings& settings, PassResult* result);

}  // namespace bft8
