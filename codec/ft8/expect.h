// A-priori knowledge of the deep decoder: the leading payload bits of messages to the own callsign
// (and from the worked station) and the three whole replies RRR / RR73 / 73 of the two, from the
// messages compiled in the expectations.
#pragma once

#include <cstdint>

#include "frame/crc.h"
#include "receive/expectations.h"
#include "receive/record.h"
#include "soft.h"

namespace bft8 {

constexpr int max_hypotheses = 3;

struct MessageHypothesis {
    DecodedMessage message;                     // payload and its CRC-14
    uint8_t codeword_bits[ldpc_codeword_bits];  // one bit per byte, codeword order
};

struct ApContext {
    uint8_t own_call_bits[payload_bits];  // payload bits of "OWN AA1AA FN42"
    bool own_call_known;
    uint8_t both_calls_bits[payload_bits];         // payload bits of "OWN WORKED FN42"
    bool both_calls_known;                         // the hypotheses were then attempted
    MessageHypothesis hypotheses[max_hypotheses];  // those that packed, in the order RRR, RR73, 73
    int hypothesis_count;
};

// The templates of the expected messages; a message that did not pack leaves its part empty.
void ap_context_build(const Expectations& expect, ApContext* context);

}  // namespace bft8
