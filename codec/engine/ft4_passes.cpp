/*
 * Tries to decode one FT4 candidate, going from the fewest assumptions to the most and stopping at
 * the first success. The context is built beforehand from the callsigns and holds scrambled bit
 * patterns and ready-made reply tones. Each soft-value pass copies its input, may overwrite
 * leading bits with those patterns, and must survive the parity, disagreement and CRC tests.
 * Replies are compared as whole tone sequences instead, so they bypass those tests and rely on a
 * threshold.
 */
#include "ft4_passes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "payload/pack.h"
#include "frame/ldpc_decode.h"
#include "frame/crc.h"
#include "frame/tones.h"

namespace bft8 {

namespace {

constexpr int template_bytes = 64;
constexpr int message_bits = 91;
// These are the last three of the 77 payload bits, listed most significant first, so standard_type
// spells the value 1.
constexpr int type_bits[3] = {74, 75, 76};
constexpr uint8_t standard_type[3] = {0, 0, 1};  // i3 = 1

// Bits count from the top of each byte: k = 10 reads byte 1 shifted right by 5.
int scramble_bit(int k) { return (ft4_scramble_vector[k / 8] >> (7 - k % 8)) & 1; }
bool is_type_bit(int k) { return k >= type_bits[0] && k <= type_bits[2]; }

// snprintf returns the length it wanted to write, so 64 or more means the text was cut. Refusing
// it keeps a shortened callsign from being packed as a different message.
bool pack_template(int written, const char* text, const CallsignHashOps* ops, uint8_t payload[10]) {
    return written >= 0 && written < template_bytes && payload_pack(text, ops, payload) == pack_ok;
}

void scrambled_bits(const uint8_t payload[10], uint8_t bits[ft4_payload_bits]) {
    for (int k = 0; k < ft4_payload_bits; ++k) bits[k] = static_cast<uint8_t>(((payload[k / 8] >> (7 - k % 8)) & 1) ^ scramble_bit(k));
}

uint16_t scrambled_crc(const uint8_t payload[10]) {
    uint8_t buffer[12] = {0};
    for (int i = 0; i < 10; ++i) buffer[i] = static_cast<uint8_t>(payload[i] ^ ft4_scramble_vector[i]);
    buffer[9] &= 0xF8;
    return crc14_of_bits(buffer, 82);
}

// Fills the next free slot in place but counts it only at the end, so a reply that cannot be
// packed is overwritten by the next one. There is no bound check here: the caller adds at most
// three, which is ft4_max_replies.
void add_reply(const char* my_call, const char* his_call, const char* word, const CallsignHashOps* ops,
               Ft4ApContext* context) {
    Ft4Reply& reply = context->replies[context->reply_count];
    char text[template_bytes];
    const int written = std::snprintf(text, sizeof text, "%s %s %s", my_call, his_call, word);
    if (!pack_template(written, text, ops, reply.message.payload)) return;
    reply.message.crc = scrambled_crc(reply.message.payload);
    ft4_tones_from_payload(reply.message.payload, reply.tones);
    ++context->reply_count;
}

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A positive soft value means 1; zero counts as 0. In a forced pass the imposed positions say
// nothing about the signal and are skipped: 58 leading bits plus the three type bits leave out 61.
int disagreements(const float llr[ft4_codeword_bits], const uint8_t decided[ft4_codeword_bits], int forced_count) {
    int count = 0;
    for (int k = 0; k < ft4_codeword_bits; ++k) {
        if (forced_count > 0 && (k < forced_count || is_type_bit(k))) continue;
        if ((llr[k] > 0.0f) != (decided[k] == 1)) ++count;
    }
    return count;
}

ApKind kind_of(int forced_count) {
    if (forced_count == ft4_both_calls_bits) return ApKind::ap_both_calls;
    if (forced_count == ft4_my_call_bits) return ApKind::ap_my_call;
    return ApKind::ap_none;
}

// The best measure starts at the threshold, so a reply must exceed it to be chosen, and on a tie
// the earlier reply stays. With no replies the result is false and *message is untouched.
bool reply_match(const Ft4Symbols& symbols, float noise_power, const Ft4ApContext& context, DecodedMessage* message) {
    int best = -1;
    float best_measure = ft4_reply_threshold;
    for (int h = 0; h < context.reply_count; ++h) {
        const float measure = ft4_sequence_measure(symbols, context.replies[h].tones, noise_power);
        if (measure > best_measure) {
            best_measure = measure;
            best = h;
        }
    }
    if (best < 0) return false;
    *message = context.replies[best].message;
    return true;
}

}  // namespace

void ft4_ap_context_build(const char* my_call, const char* his_call, const CallsignHashOps* ops,
                          Ft4ApContext* context) {
    // The early returns below rely on this: flags and reply_count must already be zero when a
    // callsign is missing or fails to pack.
    std::memset(context, 0, sizeof *context);
    if (is_empty(my_call)) return;
    uint8_t payload[10];
    char text[template_bytes];
    // The second callsign and grid are only filler to make a packable message. All 77 bits are
    // stored, but the my-call pass forces just the first 29, which do not depend on the filler.
    int written = std::snprintf(text, sizeof text, "%s AA1AA FN42", my_call);
    if (pack_template(written, text, ops, payload)) {
        scrambled_bits(payload, context->my_call_bits);
        context->my_call_known = true;
    }
    if (is_empty(his_call)) return;
    written = std::snprintf(text, sizeof text, "%s %s FN42", my_call, his_call);
    if (!pack_template(written, text, ops, payload)) return;
    scrambled_bits(payload, context->both_calls_bits);
    context->both_calls_known = true;
    for (const char* word : {"RRR", "RR73", "73"}) add_reply(my_call, his_call, word, ops, context);
}

// Efforts 2 and 3 differ only in the iteration limit, 50 against 60; effort 1 drops the forced
// passes and the reply match altogether.
Ft4PassPlan ft4_pass_plan_for(int effort) {
    if (effort <= 1) return Ft4PassPlan{2, false, false, 40};
    if (effort == 2) return Ft4PassPlan{4, true, true, 50};
    return Ft4PassPlan{4, true, true, 60};
}

bool ft4_decode_pass(const float llr[ft4_codeword_bits], const uint8_t* forced, int forced_count,
                     int ldpc_iterations, DecodedMessage* message) {
    float input[ft4_codeword_bits];
    // Work on a copy, because the disagreement test must later compare against the original
    // values, not the forced ones.
    std::memcpy(input, llr, sizeof input);
    if (forced_count > 0) {
        float largest = 0.0f;
        for (float v : input)
            if (std::fabs(v) > largest) largest = std::fabs(v);
        // Forced bits outweigh every received value: a largest magnitude of 20 gives 20.2, while
        // weak input with a largest of 3 still gets 8.
        const float peak = largest > 8.0f ? 1.01f * largest : 8.0f;
        for (int k = 0; k < forced_count; ++k) input[k] = forced[k] ? peak : -peak;
        for (int j = 0; j < 3; ++j) {
            const int k = type_bits[j];
            // The codeword carries scrambled bits, so the type bits are scrambled here; the forced
            // array already is.
            input[k] = (standard_type[j] ^ scramble_bit(k)) ? peak : -peak;
        }
    }
    uint8_t decided[ft4_codeword_bits];
    int unsatisfied = 0;
    ldpc_belief_decode(input, ldpc_iterations, decided, &unsatisfied);
    // The decoder reports the lowest count it saw and stops once that is 0, so past this line
    // decided holds a word that meets every check.
    if (unsatisfied > 0) return false;
    const int limit = forced_count > 0 ? ft4_forced_disagreement_limit : ft4_plain_disagreement_limit;
    if (disagreements(llr, decided, forced_count) > limit) return false;

    uint8_t packed[12] = {0};
    bool any = false;
    for (int k = 0; k < message_bits; ++k) {
        if (!decided[k]) continue;
        packed[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
        any = true;
    }
    if (!any) return false;  // the all-zero codeword carries no message
    // Take the stored CRC now, since the verify call below erases it from packed.
    const uint16_t received = crc14_stored(packed);
    uint16_t computed = 0;
    crc14_verify(packed, &computed);  // clears the CRC bits of bytes 9 and 10
    if (received != computed) return false;
    // Unscrambling waits until here because the CRC was computed over the scrambled bits.
    for (int i = 0; i < 10; ++i) message->payload[i] = static_cast<uint8_t>(packed[i] ^ ft4_scramble_vector[i]);
    message->crc = received;
    return true;
}

// On false, result must not be read: neither its kind nor its message has been set by this call.
bool ft4_passes_run(const Ft4Metrics& metrics, const Ft4Symbols& symbols, const Ft4ApContext& context,
                    const Ft4PassPlan& plan, Ft4PassResult* result) {
    const float* sets[4] = {metrics.coherent, metrics.noncoherent, metrics.pairs, metrics.quads};
    for (int set = 0; set < plan.soft_sets && set < 4; ++set) {
        if (ft4_decode_pass(sets[set], nullptr, 0, plan.ldpc_iterations, &result->message)) {
            result->kind = ApKind::ap_none;
            return true;
        }
    }
    if (plan.ap_passes) {
        for (int set = 0; set < 2; ++set) {
            // Both calls are tried before my call alone on each set, so a message that fits both
            // patterns gets the more specific kind. Each pattern is skipped if it could not be
            // built.
            if (context.both_calls_known &&
                ft4_decode_pass(sets[set], context.both_calls_bits, ft4_both_calls_bits, plan.ldpc_iterations,
                                &result->message)) {
                result->kind = kind_of(ft4_both_calls_bits);
                return true;
            }
            if (context.my_call_known &&
                ft4_decode_pass(sets[set], context.my_call_bits, ft4_my_call_bits, plan.ldpc_iterations,
                                &result->message)) {
                result->kind = kind_of(ft4_my_call_bits);
                return true;
            }
        }
    }
    // Last resort, using the symbol amplitudes rather than soft bits; it can only return one of
    // the prepared replies.
    if (plan.reply_match && reply_match(symbols, metrics.noise_power, context, &result->message)) {
        result->kind = ApKind::ap_full_message;
        return true;
    }
    return false;
}

}  // namespace bft8
