// A-priori knowledge of one call: the leading payload bits of messages to my_call (and from his_call)
// and the three whole replies my_call his_call RRR / RR73 / 73, all made by the library's own packer.
#pragma once

#include <cstdint>

#include "frame/crc.h"
#include "payload/callsign_table.h"
#include "receive/record.h"
#include "soft.h"

namespace bft8 {

constexpr int max_hypotheses = 3;

struct MessageHypothesis {
    DecodedMessage message;                     // payload and its CRC-14
    uint8_t codeword_bits[ldpc_codeword_bits];  // one bit per byte, codeword order
};

struct ApContext {
    uint8_t my_call_bits[payload_bits];  // payload bits of "my_call AA1AA FN42"
    bool my_call_known;
    uint8_t both_calls_bits[payload_bits];         // payload bits of "my_call his_call FN42"
    bool both_calls_known;                         // the hypotheses were then attempted
    MessageHypothesis hypotheses[max_hypotheses];  // those that packed, in the order RRR, RR73, 73
    int hypothesis_count;
};

// Packs the templates of the two callsigns (each may be null or empty). Packing failures only leave
// their part empty; the callsigns the packer meets stay in the callsign table behind ops.
void ap_context_build(const char* my_call, const char* his_call, const CallsignHashOps* ops, ApContext* context);

}  // namespace bft8
