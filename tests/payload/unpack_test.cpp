/*
 * Checks that payload_unpack turns 10-byte payloads back into message text, with a result code and
 * the kind and offset of each field. Payloads come from two sources: standard() writes raw field
 * values, which reaches values no typed message need produce, and packed() runs the real packer on
 * a text. Both packing and unpacking save callsigns in the one table behind payload_test::ops, and
 * hashed callsigns are shown from it. A test that expects "<...>" with that table in use must
 * therefore clear it between packing and unpacking.
 */
#include "payload/unpack.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "payload/pack.h"
#include "payload/payload_format.h"
#include "payload/text.h"
#include "payload_test_util.h"

using namespace bft8;
using payload_test::Payload;

namespace {

class Unpack : public ::testing::Test {
protected:
    // The table is shared by the whole program, so without this a callsign saved by one test could
    // turn an expected "<...>" into a name in the next.
    void SetUp() override { payload_test::clear_table(); }
};

// 6257896 is where standard callsigns start in the 28-bit field, just after the 2^22 hash values
// from 2063592. The second term is the callsign in mixed radix 37, 36, 10, 27, 27, 27. For "AA1AA
// " the digits are 11, 10, 1, 1, 1, 0: ((11 * 36 + 10) * 10 + 1) * 19683 + 729 + 27 = 79933419.
constexpr uint32_t aa1aa = 6257896 + 79933419;
constexpr uint32_t ab2cd = 6257896 + 80151471;

// Builds a standard message field by field without the packer, so out-of-range and unused values
// can be tested. A single i3 governs both suffix flags: 1 shows a set flag as /R, 2 as /P.
Payload standard(uint32_t call1, uint32_t call2, uint32_t grid_report, int r_flag = 0, int i3 = 1, int suffix1 = 0,
                 int suffix2 = 0) {
    Payload p{};
    put_field(p.data(), field_call1, call1);
    put_field(p.data(), field_call1_suffix, static_cast<uint64_t>(suffix1));
    put_field(p.data(), field_call2, call2);
    put_field(p.data(), field_call2_suffix, static_cast<uint64_t>(suffix2));
    put_field(p.data(), field_r_flag, static_cast<uint64_t>(r_flag));
    put_field(p.data(), field_grid_report, grid_report);
    put_field(p.data(), field_i3, static_cast<uint64_t>(i3));
    return p;
}

struct Unpacked {
    int result;
    std::string text;
    UnpackInfo info;
};

// Passing nullptr for ops unpacks without a callsign table: hashes show as "<...>" and nothing is
// saved.
Unpacked unpack(const Payload& p, const CallsignHashOps* ops = &payload_test::ops) {
    Unpacked u;
    char text[unpack_text_bytes];
    // No zero byte is left in the buffer, so the copy into u.text relies on payload_unpack ending
    // the text itself, on failure as well.
    std::memset(text, 'x', sizeof text);
    u.result = payload_unpack(p.data(), ops, text, &u.info);
    u.text = text;
    return u;
}

// Packing also saves callsigns in the shared table, so a following unpack can name them unless the
// table is cleared first.
Payload packed(const char* text) {
    Payload p{};
    EXPECT_EQ(payload_pack(text, &payload_test::ops, p.data()), 0) << text;
    return p;
}

// Looks the callsign up by the 22-bit hash derived from its 64-bit one, then compares the text
// found, since a hit on the hash alone could belong to another callsign.
bool remembered(const char* callsign) {
    uint64_t v = 0;
    char out[12];
    return callsign_hash64(callsign, &v) &&
           payload_test::ops.lookup_callsign(payload_test::ops.context, hash_kind_22, hash22_of(v), out) &&
           text_equals(out, callsign);
}

}  // namespace

TEST_F(Unpack, ThirdFieldValuesKindsAndOffsets) {
    struct Case {
        uint32_t g;
        int r_flag;
        const char* text;
        int kind3;
    };
    // Values below 32400 are grids: 10342 = 5 * 1800 + 13 * 100 + 42 gives F, N, 42. At 32400 the
    // first letter wraps round to A. From 32405 up the report is the value minus 32435, so 32427
    // is -08 and 32767 is +332.
    const Case cases[] = {
            {32401, 0, "AA1AA AB2CD", field_none},        {32402, 0, "AA1AA AB2CD RRR", field_token},
            {32403, 1, "AA1AA AB2CD RR73", field_token},  // r_flag ignored for tokens
            {32404, 0, "AA1AA AB2CD 73", field_token},    {32405, 0, "AA1AA AB2CD -30", field_report},
            {32534, 0, "AA1AA AB2CD +99", field_report},  {32767, 0, "AA1AA AB2CD +332", field_report},
            {32427, 1, "AA1AA AB2CD R-08", field_report}, {32435, 1, "AA1AA AB2CD R+00", field_report},
            {10342, 1, "AA1AA AB2CD R FN42", field_grid}, {32400, 0, "AA1AA AB2CD AA00", field_grid},
            {0, 0, "AA1AA AB2CD AA00", field_grid},       {32399, 0, "AA1AA AB2CD RR99", field_grid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Unpacked u = unpack(standard(aa1aa, ab2cd, c.g, c.r_flag));
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.text, c.text);
        EXPECT_EQ(u.info.kind1, field_callsign);
        EXPECT_EQ(u.info.kind2, field_callsign);
        EXPECT_EQ(u.info.kind3, c.kind3);
        EXPECT_EQ(u.info.offset1, 0);
        EXPECT_EQ(u.info.offset2, 6);
        // 12 is the length of "AA1AA AB2CD "; an absent field has offset -1.
        EXPECT_EQ(u.info.offset3, c.kind3 == field_none ? -1 : 12);
    }
}

TEST_F(Unpack, CallsignFieldValues) {
    struct Case {
        uint32_t call1;
        int i3;
        int suffix1;
        const char* text;
        int kind1;
    };
    // Values from 3 to 1002 are CQ with a number, the value minus 3. From 1003 they are four
    // base-27 letters with space as 0 and leading spaces dropped: DX is 4 * 27 + 24, and ZZZZ ends
    // the range at 532443. The ZZ9ZZZ row is 2^28 - 1, the largest value the field holds.
    const Case cases[] = {
            {0, 1, 0, "DE AA1AA", field_token},
            {1, 1, 0, "QRZ AA1AA", field_token},
            {2, 1, 1, "CQ AA1AA", field_token},
            {3, 1, 0, "CQ 000 AA1AA", field_cq_modifier},
            {10, 1, 0, "CQ 007 AA1AA", field_cq_modifier},
            {1002, 1, 0, "CQ 999 AA1AA", field_cq_modifier},
            {1003, 1, 0, "CQ  AA1AA", field_cq_modifier},  // the empty modifier keeps its space
            {1003 + 4 * 27 + 24, 1, 0, "CQ DX AA1AA", field_cq_modifier},
            {1003 + 27 * 27 + 2, 1, 0, "CQ A B AA1AA", field_cq_modifier},  // inner space shown
            {1003 + 27, 1, 0, "CQ A  AA1AA", field_cq_modifier},            // trailing space kept
            {532443, 1, 0, "CQ ZZZZ AA1AA", field_cq_modifier},
            {aa1aa, 1, 1, "AA1AA/R AA1AA", field_callsign},
            {aa1aa, 2, 1, "AA1AA/P AA1AA", field_callsign},
            {6257896 + 262177559, 1, 0, "ZZ9ZZZ AA1AA", field_callsign},
            {static_cast<uint32_t>(6257896 + standard_call_value("QA1ABC", 6)), 1, 0, "3XA1ABC AA1AA", field_callsign},
            {static_cast<uint32_t>(6257896 + standard_call_value("3D0ABC", 6)), 1, 0, "3DA0ABC AA1AA", field_callsign},
            {static_cast<uint32_t>(6257896 + standard_call_value("3D0", 3)), 1, 0, "3D0 AA1AA", field_callsign},
            {2063592 + 12345, 1, 1, "<...> AA1AA", field_callsign},  // suffix flag not shown for a hash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Unpacked u = unpack(standard(c.call1, aa1aa, 32401, 0, c.i3, c.suffix1));
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.text, c.text);
        EXPECT_EQ(u.info.kind1, c.kind1);
    }
}

TEST_F(Unpack, UnreadableCallsignFields) {
    // Unused values, and a standard callsign shorter than 3 characters (" A0": value 10 * 196830).
    const uint32_t bad[] = {532444, 2063591, 6257896 + 10 * 196830};
    for (uint32_t value : bad) {
        SCOPED_TRACE(value);
        // Each round needs an empty table, or AB2CD saved by the previous value would satisfy the
        // check below.
        payload_test::clear_table();
        Unpacked u = unpack(standard(value, aa1aa, 32401));
        // The result tells which field failed: 1 for the first callsign, 2 for the second.
        EXPECT_EQ(u.result, 1);
        EXPECT_EQ(u.info.kind1, 0);
        u = unpack(standard(ab2cd, value, 32401));
        EXPECT_EQ(u.result, 2);
        EXPECT_TRUE(remembered("AB2CD"));  // the first field was saved before the second failed
    }
    char out[call_field_text_bytes];
    int kind = 0;
    EXPECT_EQ(call_field_decode(532444, 0, 1, nullptr, out, &kind), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(call_field_decode(0xFFFFFFFFu, 0, 1, nullptr, out, &kind), 0);  // beyond 28 bits: defined
    EXPECT_LT(std::strlen(out), sizeof out);
    // The output buffer is required, while a null kind pointer is accepted.
    EXPECT_EQ(call_field_decode(aa1aa, 0, 1, nullptr, nullptr, &kind), -1);
    EXPECT_EQ(call_field_decode(aa1aa, 0, 1, nullptr, out, nullptr), 0);
}

TEST_F(Unpack, HashedCallsignsShowOnceKnown) {
    const Payload p = packed("PJ4/AB2CD AA1AA RR73");
    payload_test::clear_table();
    EXPECT_EQ(unpack(p).text, "<...> AA1AA RR73");
    EXPECT_TRUE(remembered("AA1AA"));  // saved while unpacking

    Payload scratch{};
    // Packed just for its side effect of saving PJ4/AB2CD; the same payload p then shows the name.
    ASSERT_EQ(payload_pack("PJ4/AB2CD AB2CD", &payload_test::ops, scratch.data()), 0);
    EXPECT_EQ(unpack(p).text, "<PJ4/AB2CD> AA1AA RR73");
    EXPECT_EQ(unpack(p, nullptr).text, "<...> AA1AA RR73");

    // A 22-bit hash's lookup also finds an 11-character callsign and shows it in full.
    const Payload longest = packed("ABCDEFGHIJK PJ4/AB2CD/P R-30");
    EXPECT_EQ(unpack(longest).text, "<ABCDEFGHIJK> <PJ4/AB2CD/P> R-30");
}

TEST_F(Unpack, CompoundCallsignMessages) {
    // One standard message cannot mix /P and /R, so this packs with the first callsign as a hash
    // and the second in full.
    const Payload p = packed("AA1AA/P AB2CD/R");
    payload_test::clear_table();
    Unpacked u = unpack(p, nullptr);
    EXPECT_EQ(u.text, "<...> AB2CD/R");
    EXPECT_EQ(u.info.kind1, field_callsign);
    EXPECT_EQ(u.info.kind3, field_none);
    EXPECT_FALSE(remembered("AB2CD/R"));  // no ops: nothing saved

    u = unpack(p);
    EXPECT_EQ(u.text, "<...> AB2CD/R");
    EXPECT_TRUE(remembered("AB2CD/R"));
    Payload scratch{};
    ASSERT_EQ(payload_pack("AA1AA/P AB2CD", &payload_test::ops, scratch.data()), 0);
    EXPECT_EQ(unpack(p).text, "<AA1AA/P> AB2CD/R");

    // Hashed second, with each acknowledgement.
    const char* acked[] = {"PJ4/AB2CD <AA1AA>", "PJ4/AB2CD <AA1AA> RRR", "PJ4/AB2CD <AA1AA> RR73",
                           "PJ4/AB2CD <AA1AA> 73"};
    for (const char* text : acked) {
        u = unpack(packed(text));
        EXPECT_EQ(u.text, text);
        // "PJ4/AB2CD " is 10 characters, so a space found after the hashed callsign means an
        // acknowledgement follows.
        EXPECT_EQ(u.info.kind3, std::strchr(text + 10, ' ') ? field_token : field_none);
        EXPECT_EQ(u.info.offset2, 10);
    }

    // CQ: the third field is empty and the ack ignored; cq_flag with hashed_second shows the hash.
    Payload cq = packed("CQ PJ4/AB2CD");
    put_field(cq.data(), field_ack, 3);
    u = unpack(cq);
    EXPECT_EQ(u.text, "CQ PJ4/AB2CD");
    EXPECT_EQ(u.info.kind1, field_token);
    EXPECT_EQ(u.info.kind3, field_none);
    put_field(cq.data(), field_hashed_second, 1);
    put_field(cq.data(), field_hashed_call, 479);  // AA1AA's hash12
    payload_test::clear_table();
    EXPECT_EQ(unpack(cq).text, "CQ <...>");
    // Only the saving of AA1AA matters here; the payload in scratch is not read again.
    payload_pack("AA1AA", &payload_test::ops, scratch.data());
    EXPECT_EQ(unpack(cq).text, "CQ <AA1AA>");

    // The full callsign with all 58 bits set: the top digit is taken modulo 38.
    Payload wide{};
    // 2^58 - 1 exceeds 38^11, so the leading digit comes out as 45 and is reduced to 7, keeping
    // the callsign within 11 characters.
    put_field(wide.data(), field_full_call, (1ull << 58) - 1);
    put_field(wide.data(), field_i3, 4);
    u = unpack(wide, nullptr);
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.text.compare(0, 6, "<...> "), 0);
    EXPECT_LE(u.text.size(), 6 + 11u);
}

TEST_F(Unpack, FreeTextAndTelemetry) {
    EXPECT_EQ(unpack(Payload{}).text, "");
    // An all-zero payload is valid free text made of blanks, so the result is 0 although the text
    // is empty.
    EXPECT_EQ(unpack(Payload{}).result, 0);
    EXPECT_EQ(unpack(packed("  A  B  ")).text, "A  B");  // the ends trimmed, interior spaces kept
    const Unpacked u = unpack(packed("TNX 73 GL"));
    EXPECT_EQ(u.info.kind1, 0);
    EXPECT_EQ(u.info.offset1, 0);
    EXPECT_EQ(u.info.offset2, -1);

    Payload ones{};
    // Set bit by bit because 71 bits do not fit the 64-bit value put_field takes.
    for (int bit = 0; bit < 71; ++bit) put_field(ones.data(), BitField{bit, 1}, 1);
    put_field(ones.data(), field_n3, 5);
    // 71 bits fill 18 hex digits with one bit to spare, hence the leading 7. Bit 70 is the lowest,
    // as the next payload shows.
    EXPECT_EQ(unpack(ones).text, "7FFFFFFFFFFFFFFFFF");
    Payload one{};
    put_field(one.data(), BitField{70, 1}, 1);
    put_field(one.data(), field_n3, 5);
    EXPECT_EQ(unpack(one).text, "000000000000000001");
    EXPECT_EQ(unpack(one).info.offset1, 0);

    // All 71 bits set as free text: what lies above 13 base-42 digits is dropped.
    put_field(ones.data(), field_n3, 0);
    EXPECT_EQ(unpack(ones).result, 0);
    EXPECT_LE(unpack(ones).text.size(), 13u);
}

TEST_F(Unpack, UnknownTypesGiveAnEmptyText) {
    // Only i3 changes, so the valid callsign fields left in the payload must not leak into the
    // text.
    for (int i3 : {3, 5, 6, 7}) {
        Payload p = packed("AA1AA AB2CD");
        put_field(p.data(), field_i3, static_cast<uint64_t>(i3));
        const Unpacked u = unpack(p);
        EXPECT_EQ(u.result, 5);
        EXPECT_EQ(u.text, "");
        EXPECT_EQ(u.info.offset1, -1);
    }
    // With i3 at 0, n3 picks the type; 0 and 5 are left out because they are free text and
    // telemetry.
    for (int n3 : {1, 2, 3, 4, 6, 7}) {
        Payload p{};
        put_field(p.data(), field_n3, static_cast<uint64_t>(n3));
        EXPECT_EQ(unpack(p).result, 5);
        EXPECT_EQ(unpack(p).text, "");
    }
}

TEST(UnpackArguments, NullsAreSafe) {
    char text[unpack_text_bytes] = "x";
    UnpackInfo info;
    const uint8_t zero[10] = {};
    EXPECT_EQ(payload_unpack(nullptr, nullptr, text, &info), 5);
    EXPECT_EQ(info.offset1, -1);
    EXPECT_EQ(payload_unpack(zero, nullptr, nullptr, &info), 5);
    EXPECT_EQ(payload_unpack(zero, nullptr, text, nullptr), 0);
    // A table context without its functions must act like no ops at all, so the hash value 5 shows
    // as "<...>".
    const CallsignHashOps half = {nullptr, nullptr, &payload_test::table};
    const Payload p = standard(2063592 + 5, aa1aa, 32401);
    EXPECT_EQ(payload_unpack(p.data(), &half, text, &info), 0);
    EXPECT_STREQ(text, "<...> AA1AA");
}
