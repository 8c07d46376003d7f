/*
 * Fills the decoder's a-priori context in stages: without the own callsign it stays empty, and
 * without the worked station it holds no replies. Each reply's codeword comes from encoding its
 * payload to tones and mapping those back to bits.
 */
#include "expect.h"

#include <cstring>

#include "frame/tones.h"

namespace bft8 {

namespace {

// The codeword of a payload, read back from its tone sequence through the inverse Gray map.
void codeword_from_tones(const uint8_t tones[ft8_symbol_count], uint8_t bits[ldpc_codeword_bits]) {
    for (int j = 0; j < data_symbol_count[0]; ++j) {
        int symbol = ft8_frame_symbol(j);
        int value = 0;
        while (value < 7 && ft8_gray_map[value] != tones[symbol]) ++value;
        // Highest bit first: value 6 gives 1, 1, 0.
        bits[3 * j] = (value >> 2) & 1;
        bits[3 * j + 1] = (value >> 1) & 1;
        bits[3 * j + 2] = value & 1;
    }
}

uint16_t payload_crc(const uint8_t payload[10]) {
    uint8_t buffer[12] = {0};
    std::memcpy(buffer, payload, 10);
    // Keeps 9 * 8 + 5 = 77 payload bits; stray low bits would change the CRC.
    buffer[9] &= 0xF8;
    return crc14_of_bits(buffer, crc_covered_bits);
}

void add_hypothesis(const ExpectedMessage& reply, ApContext* context) {
    if (!reply.packed) return;
    // Replies that did not pack take no slot: if the second fails, the third lands in slot 1.
    MessageHypothesis& h = context->hypotheses[context->hypothesis_count];
    std::memcpy(h.message.payload, reply.payload, sizeof h.message.payload);
    uint8_t tones[ft8_symbol_count];
    ft8_tones_from_payload(h.message.payload, tones);
    codeword_from_tones(tones, h.codeword_bits);
    h.message.crc = payload_crc(h.message.payload);
    ++context->hypothesis_count;
}

}  // namespace

void ap_context_build(const Expectations& expect, ApContext* context) {
    // The early returns below rely on these cleared flags and count.
    std::memset(context, 0, sizeof *context);
    if (!expect.own_given) return;
    if (expect.to_own.packed) {
        expected_bits(expect.to_own, context->own_call_bits);
        context->own_call_known = true;
    }
    if (!expect.worked_given || !expect.both.packed) return;
    expected_bits(expect.both, context->both_calls_bits);
    for (const ExpectedMessage& reply : expect.replies) add_hypothesis(reply, context);
    context->both_calls_known = true;
}

}  // namespace bft8
