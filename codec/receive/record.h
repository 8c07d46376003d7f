// What both decoders produce: one record per decoded message, handed to a sink as soon as it is
// made, so that a caller can stop a decode at the record it cannot take (the text exports stop at the
// first line that does not fit, before any later candidate is unpacked into the callsign table).
#pragma once

#include <cstdint>

#include "common/protocol.h"
#include "payload/unpack.h"

namespace bft8 {

// A decoded message: its payload (for FT4 already unscrambled) and the CRC-14 computed over it.
struct DecodedMessage {
    uint8_t payload[payload_bytes];
    uint16_t crc;
};
static_assert(sizeof(DecodedMessage) == 12, "DecodedMessage is a 12-byte record");

// The one duplicate test of both decoders: equal in all 12 bytes.
bool same_message(const DecodedMessage& a, const DecodedMessage& b);

// Which knowledge beyond the signal produced a decode.
// ap_cq (a CQ call assumed, with or without a modifier) comes only from the best FT8 decoder's passes.
enum class ApKind : int { ap_none = 0, ap_my_call = 1, ap_both_calls = 2, ap_full_message = 3, ap_cq = 4 };

enum class DecoderKind : int { basic = 1, deep = 2 };

struct DecodeRecord {
    float snr;           // dB, 2500 Hz reference (see each decoder)
    float time;          // s from the first analysed sample, as the decoder's text export reports it
    float start_offset;  // s from the start of the transmission to `time`: one symbol period for the
                         // basic decoder, 0 for the deep decoder
    float freq;          // Hz of tone 0
    DecodedMessage message;
    char text[unpack_text_bytes];
    ApKind ap;
    DecoderKind decoder;
    Protocol protocol;
    int pass;  // 1 for the first pass over the audio
};

// take: accepts one record; false stops the decode at once. more (may be null): asked before each
// candidate; false stops the decode there (a time budget).
struct RecordSink {
    bool (*take)(void* state, const DecodeRecord& record);
    bool (*more)(void* state);
    void* state;
};

inline bool sink_wants_more(const RecordSink& sink) { return sink.more == nullptr || sink.more(sink.state); }

}  // namespace bft8
