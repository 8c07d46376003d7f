// Decoding passes of one FT4 candidate: belief propagation on each soft-value set in turn, then the
// same with the expected callsign bits forced, each result checked against its soft values and its
// CRC; when all fail, the whole expected replies are matched against the aligned amplitudes.
//
// FT4 scrambles the payload before coding, so a known payload bit k is codeword bit k of the payload
// bit XORed with bit k of the scrambling vector.
#pragma once

#include <cstdint>

#include "receive/record.h"
#include "ft4_metrics.h"
#include "payload/callsign_table.h"

namespace bft8 {

constexpr int ft4_payload_bits = 77;
constexpr int ft4_my_call_bits = 29;     // first callsign field and its suffix flag
constexpr int ft4_both_calls_bits = 58;  // both callsign fields and their flags
constexpr int ft4_max_replies = 3;

struct Ft4Reply {
    DecodedMessage message;  // payload (unscrambled) and its CRC-14
    uint8_t tones[ft4_frame_symbols];
};

// What is known beyond the signal: codeword bits (scrambled, one per byte) of messages to my_call,
// of messages from his_call to my_call, and the three replies my_call his_call RRR / RR73 / 73.
struct Ft4ApContext {
    uint8_t my_call_bits[ft4_payload_bits];
    bool my_call_known;
    uint8_t both_calls_bits[ft4_payload_bits];
    bool both_calls_known;
    Ft4Reply replies[ft4_max_replies];
    int reply_count;
};

// Packs the templates through ops (the callsigns meet the table there). A callsign that is null,
// empty or cannot be packed leaves its part unknown.
void ft4_ap_context_build(const char* my_call, const char* his_call, const CallsignHashOps* ops,
                          Ft4ApContext* context);

struct Ft4PassPlan {
    int soft_sets;         // 2: coherent and non-coherent; 4: also pairs and quads
    bool ap_passes;        // forced-callsign passes on the coherent and non-coherent sets
    bool reply_match;      // whole-reply match when every pass failed
    int ldpc_iterations;
};

// Effort 1 or below, 2, 3 or above.
Ft4PassPlan ft4_pass_plan_for(int effort);

// A pass's decode is refused when more of its hard decisions than this disagree with the signs of
// the soft values it was given (forced bits not counted).
constexpr int ft4_plain_disagreement_limit = 50;
constexpr int ft4_forced_disagreement_limit = 40;
// A whole reply is accepted when its frame-coherent measure exceeds this. Noise gives a measure
// distributed about as an exponential of mean 1 for each of the about ten residual offsets the
// search resolves, so this keeps a chance match below 1e-6 per candidate.
constexpr float ft4_reply_threshold = 26.0f;

// One pass: llr with forced_count leading codeword bits set from forced (and, when forced_count is
// above 0, the three type bits of a standard message) just beyond the strongest value, then belief
// propagation, the disagreement test, the CRC and the non-zero test. Fills *message (unscrambled)
// only on success.
bool ft4_decode_pass(const float llr[ft4_codeword_bits], const uint8_t* forced, int forced_count,
                     int ldpc_iterations, DecodedMessage* message);

struct Ft4PassResult {
    DecodedMessage message;
    ApKind kind;
};

bool ft4_passes_run(const Ft4Metrics& metrics, const Ft4Symbols& symbols, const Ft4ApContext& context,
                    const Ft4PassPlan& plan, Ft4PassResult* result);

}  // namespace bft8
