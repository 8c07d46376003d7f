// What a decode may assume beyond the signal, compiled once from the own and the worked callsign and
// the state of the contact (codec/api does so when they are set): the payloads of the messages the
// a-priori passes expect, packed by the library's own packer, and the two words a decode that
// assumed the callsigns must show. The decoders build their templates from these bits and never see
// a callsign as text.
#pragma once

#include <cstdint>

#include "common/protocol.h"
#include "frame/crc.h"

namespace bft8 {

// One expected message: its payload, when its text packed.
struct ExpectedMessage {
    uint8_t payload[payload_bytes];
    bool packed;
};

constexpr int expected_replies = 3;      // RRR, RR73, 73, in this order
constexpr int expected_word_bytes = 16;  // a word as the scan format "%15s" reads it, and its NUL

// The words the text of an a-priori decode must begin with. A word longer than the scan format
// reads can never match (known false).
struct ExpectedWord {
    char text[expected_word_bytes];
    bool known;
};

struct Expectations {
    bool own_given;                             // an own callsign was given (not null or empty)
    bool worked_given;                          // the worked station's callsign was given
    ExpectedMessage to_own;                     // "OWN AA1AA FN42": any station calling the own callsign
    ExpectedMessage both;                       // "OWN WORKED FN42": both callsigns
    ExpectedMessage replies[expected_replies];  // "OWN WORKED RRR" / "RR73" / "73"
    ExpectedMessage worked_cq;                  // "CQ WORKED FN42"
    ExpectedMessage any_cq;                     // "CQ AA1AA FN42"
    ExpectedMessage cq_modifier;                // "CQ DX AA1AA FN42"
    ExpectedWord first_word;                    // the own callsign as decodes show it
    ExpectedWord second_word;                   // the worked station's
    int contact_state;                          // a ContactState narrowing the replies expected
};

// The leading payload bits of a message, one per byte, most significant first.
inline void expected_bits(const ExpectedMessage& m, uint8_t bits[payload_bits]) {
    for (int k = 0; k < payload_bits; ++k) bits[k] = (m.payload[k / 8] >> (7 - k % 8)) & 1;
}

}  // namespace bft8
