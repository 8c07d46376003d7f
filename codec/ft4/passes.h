// Decoding passes of one FT4 candidate: belief propagation on each soft-value set in turn, then
// ordered-statistics decoding of what it left, then the same with the bits of each a-priori template
// forced (both callsigns, own callsign, anyone calling CQ), each result checked against its soft
// values and its CRC; when all fail, the whole expected replies are matched against the aligned
// amplitudes.
//
// FT4 scrambles the payload before coding, so a known payload bit k is codeword bit k of the payload
// bit XORed with bit k of the scrambling vector.
#pragma once

#include <cstdint>

#include "soft.h"
#include "search.h"
#include "frame/osd.h"
#include "receive/expectations.h"
#include "receive/record.h"

namespace bft8 {

constexpr int ft4_payload_bits = 77;
constexpr int ft4_max_replies = 3;
constexpr int ft4_max_templates = 5;

struct Ft4Reply {
    DecodedMessage message;  // payload (unscrambled) and its CRC-14
    uint8_t tones[ft4_frame_symbols];
};

// Leading codeword bits (scrambled payload bits, one per byte) a pass assumes; a standard message's
// type bits are assumed with them.
struct Ft4Template {
    uint8_t bits[ft4_payload_bits];
    int count;
    ApKind kind;
};

// What is known beyond the signal, strongest assumption first: messages from the worked station to the own,
// to the own callsign, the worked station calling CQ, anyone calling CQ (with or without a modifier); and the three
// replies OWN WORKED RRR / RR73 / 73.
struct Ft4ApContext {
    Ft4Template templates[ft4_max_templates];
    int template_count;
    Ft4Reply replies[ft4_max_replies];
    int reply_count;
};

// The templates of the expected messages: both callsigns, the own, the worked station's CQ, any CQ
// and a CQ with a modifier, in this order, then the replies. A callsign not given or a message that
// did not pack leaves its templates out.
void ft4_ap_context_build(const Expectations& expect, Ft4ApContext* context);

// The pattern of a template: the sync symbols and the data symbols both of whose bits it assumes.
void ft4_template_pattern(const Ft4Template& t, Ft4Pattern* pattern);

// A decoding sequence is a table of steps, walked in order until one decodes. Each step names the
// soft values it decodes, its method, what it assumes, the test that accepts its decode and the
// coherence (a threshold of the plan) a candidate needs for it.
enum class Ft4Values : uint8_t {
    coherent,     // the carrier phase known over the frame
    noncoherent,  // the phase unknown
    pairs,        // coherent over two consecutive data symbols
    quads,        // ... over four
    local,        // locally coherent, for faded frames (ft4_local_metrics_compute)
    partial,      // the phase known in part (the same)
    amplitudes,   // the aligned amplitudes themselves
};

enum class Ft4Method : uint8_t {
    belief_propagation,
    ordered_statistics,  // of the plan's order
    reply_match,         // whole replies scored against the amplitudes (ft4_reply_match)
};

enum class Ft4Assumes : uint8_t {
    nothing,
    // each a-priori template in turn, strongest first (a candidate a template's pattern found: that
    // one alone); consecutive steps that assume a template run as one group per template, and only
    // on candidates at least ap_coherence coherent or found by a template's pattern
    each_template,
    whole_reply,  // OWN WORKED RRR / RR73 / 73
};

enum class Ft4Test : uint8_t {
    agreement,     // no more hard decisions against the values than ft4_plain_disagreement_limit
                   // (ft4_forced_disagreement_limit with bits assumed), the CRC, not all zero
    sequence_fit,  // ft4_osd_believed: the runner-up and the tones' fit to the amplitudes
    faded_fit,     // the partial set's fit (local_osd_* and partial_fit_* limits); weak evidence
    reply_llr,     // reply_llr_threshold over a random message, reply_known_sigmas on the known part
};

enum class Ft4Gate : uint8_t {
    below_sets,       // less coherent than sets_coherence: only the non-coherent set is computed
    sets,             // at least sets_coherence: every set is computed
    reached,          // sets, or found by a template's pattern and at least template_coherence
    osd,              // reached and at least osd_coherence
    faded,            // osd, sets and at least local_osd_coherence
    osd_or_template,  // osd, or reached and found by a template's pattern
};

// How close a candidate lies to a decode accepted before it. Beside one, in its sidelobes, only
// belief propagation of nothing assumed is believed (ordered statistics and assumed bits find
// codewords in the neighbour's leakage); overlapping one in time, no faded set's ordered statistics.
enum class Ft4Near : uint8_t { clear, overlapping, beside };

struct Ft4Step {
    Ft4Values values;
    Ft4Method method;
    Ft4Assumes assumes;
    Ft4Test test;
    Ft4Gate gate;
    Ft4Near runs_to;  // the closest neighbourhood the step still runs in
};

// The sequence of an effort and the thresholds its gates and methods name.
struct Ft4PassPlan {
    const Ft4Step* steps;
    int step_count;
    float sets_coherence;      // below it, the non-coherent set alone
    int ldpc_iterations;       // of every belief-propagation step
    int osd_order;             // of every ordered-statistics step
    float osd_coherence;       // the osd gate (coherence after ft4_refine_and_align)
    float ap_coherence;        // the templates' steps on candidates of the sync search
    float template_coherence;  // a candidate found by a template's pattern below sets_coherence
};

// Effort 1 or below, 2, 3 or above.
Ft4PassPlan ft4_pass_plan_for(int effort);

// Whether any step of the plan decodes the values, or assumes the templates.
bool ft4_plan_uses(const Ft4PassPlan& plan, Ft4Values values);
bool ft4_plan_assumes_templates(const Ft4PassPlan& plan);

// A pass's decode is refused when more of its hard decisions than this disagree with the signs of
// the soft values it was given (forced bits not counted).
constexpr int ft4_plain_disagreement_limit = 50;
constexpr int ft4_forced_disagreement_limit = 40;

// One belief-propagation pass: llr with the template's bits (t may be null) set just beyond the
// strongest value, then the disagreement test, the CRC and the non-zero test. Fills *message
// (unscrambled) only on success.
bool ft4_decode_pass(const float llr[ft4_codeword_bits], const Ft4Template* t, int ldpc_iterations,
                     DecodedMessage* message);

// One ordered-statistics pass of the given order over llr with the template's bits (t may be null)
// fixed. Fills *osd and *message (unscrambled) when a CRC-passing codeword is found; whether to
// believe it is ft4_osd_believed's decision.
bool ft4_osd_pass(const float llr[ft4_codeword_bits], const Ft4Template* t, int order, OsdResult* osd,
                  DecodedMessage* message);

// The log-likelihood ratio of a tone sequence against one drawn at random, over data symbols
// first_data_symbol..86, with the in-phase amplitudes of the aligned symbols modelled as the
// amplitude on the sent tone plus Gaussian noise of noise_power (complex).
double ft4_sequence_llr(const Ft4Symbols& symbols, float noise_power, double amplitude,
                        const uint8_t tones[ft4_frame_symbols], int first_data_symbol);

// The reliability test of an ordered-statistics decode. The soft distance alone does not separate
// FT4 frames from noise (noise reaches smaller distances than weak frames do); the test asks that
// the codeword be clearly closer than the runner-up, and that its tones explain the aligned
// amplitudes of the symbols not assumed (assumed_bits leading payload bits): a log-likelihood ratio
// of at least ft4_osd_llr_per_symbol per such symbol: above what wrong codewords reach, below what
// the frames decoded do. With both callsigns assumed only 2^16 messages remain, and the test asks
// ft4_osd_llr_per_free_symbol of the 58 free symbols. The runner-up ratio leaves noise, whose
// closest codewords come in near-equal pairs, out.
constexpr float ft4_osd_runner_up_ratio = 0.85f;
constexpr double ft4_osd_llr_per_symbol = 0.68;
constexpr double ft4_osd_llr_per_free_symbol = 0.34;
bool ft4_osd_believed(const OsdResult& osd, const DecodedMessage& message, const Ft4Symbols& symbols,
                      const Ft4Metrics& metrics, int assumed_bits);

struct Ft4PassResult {
    DecodedMessage message;
    ApKind kind;
    bool weak_evidence;  // by ordered statistics of the locally coherent set: to be taken only in an
                         // everyday form naming no callsign hash nobody was heard with (as a CQ
                         // assumed is)
};

// Walks the plan's steps until one decodes. origin: -1 for a candidate of the sync search; else the
// a-priori template whose pattern found the candidate, whose steps then run whatever its coherence
// (and no other template's). near: how close the candidate lies to a decode accepted before it.
bool ft4_passes_run(const Ft4Metrics& metrics, const Ft4Symbols& symbols, float coherence, int origin,
                    const Ft4ApContext& context, const Ft4PassPlan& plan, Ft4Near near, Ft4PassResult* result);

// The whole-reply test: the reply whose tones explain the aligned amplitudes, or -1. Each reply is
// measured on the data symbols its callsigns do not fix (where it differs from every other message
// to the same pair) against the amplitude of the symbols they do fix, so a strong message of the
// same pair that is not a reply does not pass.
int ft4_reply_match(const Ft4Symbols& symbols, float noise_power, const Ft4ApContext& context);

}  // namespace bft8
