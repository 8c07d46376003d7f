// The a-priori context built from the two callsigns.
#include "ft8/expect.h"

#include "slot_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "frame/crc.h"
#include "frame/ldpc_encode.h"

namespace bft8 {
namespace {

// Builds contexts from pairs of callsigns and checks them against messages packed independently
// with the same hash operations. The expected bits come from packing a full text, and from adding
// the CRC and parity where a whole codeword is compared. payload_bit then reads both kinds of
// buffer most significant bit first: bit 76 is byte 9 shifted right by 3. Several tests build
// repeatedly into one context, so each build must also clear what the previous one left.
int payload_bit(const uint8_t* payload, int k) { return (payload[k / 8] >> (7 - k % 8)) & 1; }

TEST(ApContext, MyCallOnly) {
    ApContext c;
    // The cast gives both list elements one type; a bare nullptr beside a string literal would
    // leave the list's type undeducible.
    for (const char* his : {static_cast<const char*>(nullptr), ""}) {
        ap_context_build(bft8_test::expectations_of("K1ABC", his, ExpectedCalls::as_given, &library_hash_ops), &c);
        EXPECT_TRUE(c.own_call_known);
        EXPECT_FALSE(c.both_calls_known);
        EXPECT_EQ(c.hypothesis_count, 0);
    }
    uint8_t payload[10];
    ASSERT_EQ(payload_pack("K1ABC AA1AA FN42", &library_hash_ops, payload), pack_ok);
    // All 77 bits are compared, not just the callsign's 29, so the filler call and grid of this
    // template are part of the expected result.
    for (int k = 0; k < 77; ++k) EXPECT_EQ(c.own_call_bits[k], payload_bit(payload, k)) << k;
}

TEST(ApContext, NoMyCallBuildsNothing) {
    ApContext c;
    for (const char* mine : {static_cast<const char*>(nullptr), ""}) {
        ap_context_build(bft8_test::expectations_of(mine, "W9XYZ", ExpectedCalls::as_given, &library_hash_ops), &c);
        EXPECT_FALSE(c.own_call_known);
        EXPECT_FALSE(c.both_calls_known);
        EXPECT_EQ(c.hypothesis_count, 0);
        // The OR is zero only if both arrays hold zero at k.
        for (int k = 0; k < 77; ++k) ASSERT_EQ(c.own_call_bits[k] | c.both_calls_bits[k], 0);
    }
}

TEST(ApContext, BothCallsGiveBitsAndThreeReplies) {
    ApContext c;
    ap_context_build(bft8_test::expectations_of("K1ABC", "W9XYZ", ExpectedCalls::as_given, &library_hash_ops), &c);
    ASSERT_TRUE(c.own_call_known);
    ASSERT_TRUE(c.both_calls_known);
    ASSERT_EQ(c.hypothesis_count, 3);
    for (int k = 0; k < 29; ++k) EXPECT_EQ(c.own_call_bits[k], c.both_calls_bits[k]) << k;
    // Bits 29..57 carry his_call as a packer puts it in the first field of a message from him.
    uint8_t his_first[10];
    ASSERT_EQ(payload_pack("W9XYZ AA1AA FN42", &library_hash_ops, his_first), pack_ok);
    for (int k = 0; k < 29; ++k) EXPECT_EQ(c.both_calls_bits[29 + k], payload_bit(his_first, k)) << k;
    for (const uint8_t* bits : {c.own_call_bits, c.both_calls_bits}) {  // standard message, i3 = 1
        EXPECT_EQ(bits[74], 0);
        EXPECT_EQ(bits[75], 0);
        EXPECT_EQ(bits[76], 1);
    }

    // Order matters: hypothesis h must be the reply at index h.
    const char* replies[3] = {"K1ABC W9XYZ RRR", "K1ABC W9XYZ RR73", "K1ABC W9XYZ 73"};
    for (int h = 0; h < 3; ++h) {
        SCOPED_TRACE(replies[h]);
        const MessageHypothesis& hyp = c.hypotheses[h];
        uint8_t payload[10], pwc[12], codeword[22];
        ASSERT_EQ(payload_pack(replies[h], &library_hash_ops, payload), pack_ok);
        // Ten bytes hold 80 bits, so the three bits after the 77 of the payload must match too.
        EXPECT_EQ(std::memcmp(hyp.message.payload, payload, 10), 0);
        make_payload_with_crc(payload, pwc);
        make_codeword(pwc, codeword);
        for (int k = 0; k < 174; ++k) ASSERT_EQ(hyp.codeword_bits[k], payload_bit(codeword, k)) << k;
        // The CRC is read back from the encoded codeword, tying the stored field to the same bits
        // just compared.
        EXPECT_EQ(hyp.message.crc, crc14_stored(codeword));
    }
}

TEST(ApContext, RefusedCallsLeaveTheirPartsEmpty) {
    ApContext c;
    ap_context_build(bft8_test::expectations_of("K1ABC", "NOT A CALL", ExpectedCalls::as_given, &library_hash_ops),
                     &c);  // his_call breaks the second template
    EXPECT_TRUE(c.own_call_known);
    EXPECT_FALSE(c.both_calls_known);
    EXPECT_EQ(c.hypothesis_count, 0);

    // Awkward arguments of every kind: long, lower case, high bytes. Nothing may break.
    std::string long_call(100, 'K');
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, B and
    // C would join \xA9.
    const std::string high(
            "K1\xC3\xA9"
            "BC");
    for (const char* mine : {long_call.c_str(), "k1abc", high.c_str()}) {
        for (const char* his : {long_call.c_str(), "w9xyz", high.c_str(), "W9XYZ"}) {
            ap_context_build(bft8_test::expectations_of(mine, his, ExpectedCalls::as_given, &library_hash_ops), &c);
            EXPECT_LE(c.hypothesis_count, 3);
            // Which of the twelve pairs are accepted is left open; only the rule that replies need
            // both calls is checked.
            if (!c.both_calls_known) EXPECT_EQ(c.hypothesis_count, 0);
        }
    }
}

}  // namespace
}  // namespace bft8
