#include "expect.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "frame/tones.h"
#include "payload/pack.h"

namespace bft8 {

namespace {

constexpr int template_bytes = 64;

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Templates are formatted into template_bytes, cut short as snprintf cuts them.
bool pack_template(int written, const char* text, const CallsignHashOps* ops, uint8_t payload[10]) {
    return written >= 0 && payload_pack(text, ops, payload) == pack_ok;
}

void bits_of_payload(const uint8_t payload[10], uint8_t bits[payload_bits]) {
    for (int k = 0; k < payload_bits; ++k) bits[k] = (payload[k / 8] >> (7 - k % 8)) & 1;
}

// The codeword of a payload, read back from its tone sequence through the inverse Gray map.
void codeword_from_tones(const uint8_t tones[ft8_symbol_count], uint8_t bits[ldpc_codeword_bits]) {
    for (int j = 0; j < data_symbol_count[0]; ++j) {
        int symbol = ft8_frame_symbol(j);
        int value = 0;
        while (value < 7 && ft8_gray_map[value] != tones[symbol]) ++value;
        bits[3 * j] = (value >> 2) & 1;
        bits[3 * j + 1] = (value >> 1) & 1;
        bits[3 * j + 2] = value & 1;
    }
}

uint16_t payload_crc(const uint8_t payload[10]) {
    uint8_t buffer[12] = {0};
    std::memcpy(buffer, payload, 10);
    buffer[9] &= 0xF8;
    return crc14_of_bits(buffer, crc_covered_bits);
}

void add_hypothesis(const char* my_call, const char* his_call, const char* word, const CallsignHashOps* ops,
                    ApContext* context) {
    MessageHypothesis& h = context->hypotheses[context->hypothesis_count];
    char text[template_bytes];
    int written = std::snprintf(text, sizeof text, "%s %s %s", my_call, his_call, word);
    if (!pack_template(written, text, ops, h.message.payload)) return;
    uint8_t tones[ft8_symbol_count];
    ft8_tones_from_payload(h.message.payload, tones);
    codeword_from_tones(tones, h.codeword_bits);
    h.message.crc = payload_crc(h.message.payload);
    ++context->hypothesis_count;
}

}  // namespace

void ap_context_build(const char* my_call, const char* his_call, const CallsignHashOps* ops, ApContext* context) {
    std::memset(context, 0, sizeof *context);
    if (is_empty(my_call)) return;
    uint8_t payload[10];
    char text[template_bytes];
    int written = std::snprintf(text, sizeof text, "%s AA1AA FN42", my_call);
    if (pack_template(written, text, ops, payload)) {
        bits_of_payload(payload, context->my_call_bits);
        context->my_call_known = true;
    }
    if (is_empty(his_call)) return;
    written = std::snprintf(text, sizeof text, "%s %s FN42", my_call, his_call);
    if (!pack_template(written, text, ops, payload)) return;
    bits_of_payload(payload, context->both_calls_bits);
    for (const char* word : {"RRR", "RR73", "73"}) add_hypothesis(my_call, his_call, word, ops, context);
    context->both_calls_known = true;
}

}  // namespace bft8
