#include "payload/pack.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "payload/payload_format.h"
#include "payload/text.h"
#include "payload/unpack.h"
#include "payload_test_util.h"

using namespace bft8;
using payload_test::Payload;

namespace {

class Pack : public ::testing::Test {
protected:
    void SetUp() override { payload_test::clear_table(); }
};

Payload packed(const char* text) {
    Payload p{};
    EXPECT_EQ(payload_pack(text, &payload_test::ops, p.data()), 0) << text;
    return p;
}

uint32_t hash22(const char* callsign) {
    uint64_t v = 0;
    EXPECT_TRUE(callsign_hash64(callsign, &v)) << callsign;
    return hash22_of(v);
}

uint32_t hash12(const char* callsign) {
    uint64_t v = 0;
    EXPECT_TRUE(callsign_hash64(callsign, &v)) << callsign;
    return hash12_of(v);
}

uint64_t field(const Payload& p, BitField f) { return get_field(p.data(), f); }

bool remembered(const char* callsign) {
    char out[12];
    return payload_test::ops.lookup_callsign(payload_test::ops.context, hash_kind_22, hash22(callsign), out) &&
           text_equals(out, callsign);
}

// Standard callsign fields of AA1AA and AB2CD.
constexpr uint32_t aa1aa = 6257896 + 79933419;
constexpr uint32_t ab2cd = 6257896 + 80151471;

}  // namespace

// The format's reference payloads: exact bytes, and back to the text.
TEST_F(Pack, ReferencePayloads) {
    struct Case {
        const char* text;
        const char* hex;
    };
    const Case cases[] = {
            {"CQ AA1AA FN42", "00 00 00 22 91 96 69 8A 19 88"},
            {"AA1AA AB2CD R-15", "52 32 CD 32 93 40 4B BF A9 08"},
            {"AB2CD AA1AA RR73", "52 68 09 72 91 96 69 9F A4 C8"},
            {"CQ DX AA1AA FN42", "00 00 46 F2 91 96 69 8A 19 88"},
            {"AA1AA AB2CD/P FN42", "52 32 CD 32 93 40 4B CA 19 90"},
            {"CQ PJ4/AB2CD", "00 00 01 A3 A3 0C F2 BF 60 60"},
            {"TNX 73 GL", "63 ED CE 93 45 4C 9F F0 00 00"},
            {"", "00 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Payload p = packed(c.text);
        EXPECT_EQ(payload_test::to_hex(p), c.hex);
        char text[unpack_text_bytes];
        UnpackInfo info;
        EXPECT_EQ(payload_unpack(p.data(), &payload_test::ops, text, &info), 0);
        EXPECT_STREQ(text, c.text);
    }
}

// Standard messages, field by field.
TEST_F(Pack, StandardMessageFields) {
    struct Case {
        const char* text;
        uint32_t call1;
        int suffix1;
        uint32_t call2;
        int suffix2;
        int r_flag;
        uint32_t grid_report;
        int i3;
    };
    const uint32_t hashed = 2063592;
    const Case cases[] = {
            {"CQ AA1AA FN42", 2, 0, aa1aa, 0, 0, 10342, 1},
            {"CQ  AA1AA FN42", 1003, 0, aa1aa, 0, 0, 10342, 1},  // two spaces: empty modifier
            {"CQ 007 AA1AA", 10, 0, aa1aa, 0, 0, 32401, 1},
            {"CQ ZZZZ AA1AA", 1003 + 531440, 0, aa1aa, 0, 0, 32401, 1},
            {"QRZ AA1AA", 1, 0, aa1aa, 0, 0, 32401, 1},
            {"DE AA1AA 73", 0, 0, aa1aa, 0, 0, 32404, 1},
            {"CQ AB2CD/P", 2, 0, ab2cd, 1, 0, 32401, 2},
            {"AA1AA/P AB2CD", aa1aa, 1, ab2cd, 0, 0, 32401, 2},
            {"AA1AA/R AB2CD RRR", aa1aa, 1, ab2cd, 0, 0, 32402, 1},
            {"PJ4/AB2CD AA1AA 73", hashed + hash22("PJ4/AB2CD"), 0, aa1aa, 0, 0, 32404, 1},
            {"PJ4/AB2CD/P AA1AA", hashed + hash22("PJ4/AB2CD/P"), 1, aa1aa, 0, 0, 32401, 2},
            {"AA1AA PJ4/AB2CD/P", aa1aa, 0, hashed + hash22("PJ4/AB2CD/P"), 0, 0, 32401, 2},
            {"AA1AA AB2CD FN42AB", aa1aa, 0, ab2cd, 0, 0, 10342, 1},
            {"AA1AA AB2CD HELLO", aa1aa, 0, ab2cd, 0, 0, 32435, 1},
            {"AA1AA AB2CD RX", aa1aa, 0, ab2cd, 0, 1, 32435, 1},
            {"AA1AA AB2CD RR72", aa1aa, 0, ab2cd, 0, 0, 32372, 1},
            {"AA1AA AB2CD RR73", aa1aa, 0, ab2cd, 0, 0, 32403, 1},
            {"AA1AA AB2CD R73", aa1aa, 0, ab2cd, 0, 1, 32435 + 73, 1},
            {"AA1AA AB2CD 7", aa1aa, 0, ab2cd, 0, 0, 32442, 1},
            {"AA1AA AB2CD R+05", aa1aa, 0, ab2cd, 0, 1, 32440, 1},
            {"HELLO WORLD", hashed + hash22("HELLO"), 0, hashed + hash22("WORLD"), 0, 0, 32401, 1},
            {"TNX FOR QSO", hashed + hash22("TNX"), 0, hashed + hash22("FOR"), 0, 0, 32435, 1},
            // A 15-character second word is cut to its first 11 and sent as their hash.
            {"AA1AA ABCDEFGHIJKLMNO", aa1aa, 0, hashed + hash22("ABCDEFGHIJK"), 0, 0, 32401, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Payload p = packed(c.text);
        EXPECT_EQ(field(p, field_call1), c.call1);
        EXPECT_EQ(field(p, field_call1_suffix), static_cast<uint64_t>(c.suffix1));
        EXPECT_EQ(field(p, field_call2), c.call2);
        EXPECT_EQ(field(p, field_call2_suffix), static_cast<uint64_t>(c.suffix2));
        EXPECT_EQ(field(p, field_r_flag), static_cast<uint64_t>(c.r_flag));
        EXPECT_EQ(field(p, field_grid_report), c.grid_report);
        EXPECT_EQ(field(p, field_i3), static_cast<uint64_t>(c.i3));
        EXPECT_EQ(p[9] & 7, 0);
    }
}

// Reports outside -30..+332 are clamped, keeping the "R"; the report reader takes three characters
// with the sign, so "+400" reads +40.
TEST_F(Pack, ReportsAreClampedIntoTheirRange) {
    struct Case {
        const char* word;
        int r_flag;
        int report;
    };
    const Case cases[] = {
            {"-30", 0, -30}, {"-31", 0, -30}, {"-35", 0, -30}, {"-99", 0, -30},  {"R-34", 1, -30},
            {"332", 0, 332}, {"333", 0, 332}, {"999", 0, 332}, {"R400", 1, 332}, {"R+400", 1, 40},
            {"+99", 0, 99},  {"R-1", 1, -1},  {"-", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const uint16_t g = grid_report_encode(c.word);
        EXPECT_EQ((g >> 15) & 1, c.r_flag);
        EXPECT_EQ((g & 0x7FFF) - 32435, c.report);
        const Payload p = packed((std::string("AA1AA AB2CD ") + c.word).c_str());
        EXPECT_EQ(field(p, field_grid_report), static_cast<uint64_t>(32435 + c.report));
    }
}

TEST_F(Pack, CompoundCallsignMessages) {
    // CQ with a compound callsign: modifier and grid are dropped.
    EXPECT_EQ(packed("CQ DX PJ4/AB2CD FN42"), packed("CQ PJ4/AB2CD"));
    EXPECT_EQ(packed("CQ 123 PJ4/AB2CD"), packed("CQ PJ4/AB2CD"));

    // Mixed suffixes: the standard message refuses them, the first word travels as its hash.
    Payload p = packed("AA1AA/R AB2CD/P");
    EXPECT_EQ(field(p, field_i3), 4u);
    EXPECT_EQ(field(p, field_hashed_call), hash12("AA1AA/R"));
    // "AB2CD/P" in base 38: A 11, B 12, 2 3, C 13, D 14, / 37, P 26.
    const uint64_t full = (((((11ull * 38 + 12) * 38 + 3) * 38 + 13) * 38 + 14) * 38 + 37) * 38 + 26;
    EXPECT_EQ(field(p, field_full_call), full);
    EXPECT_EQ(field(p, field_hashed_second), 0u);
    EXPECT_EQ(field(p, field_cq_flag), 0u);
    EXPECT_TRUE(remembered("AA1AA/R"));
    EXPECT_TRUE(remembered("AB2CD/P"));

    // A bracketed second word is the hashed one; the ack is carried, a grid dropped.
    p = packed("PJ4/AB2CD <AA1AA> 73");
    EXPECT_EQ(field(p, field_hashed_call), 479u);
    EXPECT_EQ(field(p, field_hashed_second), 1u);
    EXPECT_EQ(field(p, field_ack), 3u);
    EXPECT_EQ(field(packed("PJ4/AB2CD <AA1AA> RRR"), field_ack), 1u);
    EXPECT_EQ(field(packed("PJ4/AB2CD <AA1AA> RR73"), field_ack), 2u);
    EXPECT_EQ(field(packed("PJ4/AB2CD <AA1AA> FN42"), field_ack), 0u);
}

TEST_F(Pack, MessageTypeChosen) {
    enum Kind { standard, compound, free_text, refused };
    struct Case {
        const char* text;
        Kind kind;
    };
    const Case cases[] = {
            {"CQ 12 AA1AA", free_text},     // no valid modifier: "12" is no callsign
            {"CQ dx AA1AA FN42", refused},  // four words, 16 characters
            {"cq AA1AA FN42", refused},
            {"<AA1AA> PJ4/AB2CD 73", refused},
            {"AA1AA AB2CD R FN42", refused},
            {"TNX 73 GL", free_text},
            {" AA1AA AB2CD", free_text},   // empty first word
            {"TNX 73 GL 599", free_text},  // 13 characters, four words
            {"TNX 73 GL 5999", refused},   // 14
            {"ABCDEFGHIJKLM", free_text},  // one word: no second callsign
            {"CQ", free_text},
            {"CQ DX", free_text},
            {"AA1AA", free_text},
            {"HELLO WORLD", standard},
            {"AA1AA AB2CD", standard},
            {"AB2CD1 ABCDEF", standard},  // non-standard shapes go the hashed way
            {"K1A 1A1 3DA0XYZ", standard},
            {"CQ PJ4/AB2CD", compound},
            {"CQ PJ4/AB2CD/P", compound},
            {"AA1AA/P AB2CD/R RR73", compound},
            {"A1 AB2CD", free_text},       // a first word of two characters
            {"AA1AA a", refused},          // lower case in free text
            {"CQ AA1AA\xC1", refused},     // bytes of 0x80 and above
            {"CQ AA1AA FN42 ", standard},  // trailing spaces make no fourth word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Payload p;
        p.fill(0xAA);
        const int result = payload_pack(c.text, nullptr, p.data());
        if (c.kind == refused) {
            EXPECT_EQ(result, 5);
            for (uint8_t b : p) EXPECT_EQ(b, 0xAA);  // untouched
            continue;
        }
        ASSERT_EQ(result, 0);
        const uint64_t i3 = field(p, field_i3);
        if (c.kind == standard) EXPECT_TRUE(i3 == 1 || i3 == 2);
        if (c.kind == compound) EXPECT_EQ(i3, 4u);
        if (c.kind == free_text) EXPECT_EQ(i3 + field(p, field_n3), 0u);
    }
}

TEST(PackWords, CqModifierValue) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
            {"CQ ", 1000},
            {"CQ  AA1AA", 1000},
            {"CQ DX", 1000 + 4 * 27 + 24},
            {"CQ DX AA1AA", 1132},
            {"CQ 007", 7},
            {"CQ 999 X", 999},
            {"CQ ZZZZ", 1000 + 531440},
            {"CQ ABCD", 1000 + ((1 * 27 + 2) * 27 + 3) * 27 + 4},
            {"CQ 12", -1},
            {"CQ 1", -1},
            {"CQ 1234", -1},
            {"CQ 12345", -1},
            {"CQ A1", -1},
            {"CQ 1AB", -1},
            {"CQ ABCDE", -1},
            {"CQ dx", -1},
            {"CQ D-", -1},
            {"CQ \xC1", -1},
            {"CQ ABCDEFGH", -1},  // a fifth character is always too many
            {"CQ", 1000},         // shorter than "CQ ": nothing to look at
    };
    for (const Case& c : cases) EXPECT_EQ(cq_modifier_value(c.text), c.value) << c.text;
}

TEST(PackWords, StandardCallValue) {
    struct Case {
        const char* word;
        int length;
        int32_t value;
    };
    const Case cases[] = {
            {"AA1AA", 5, 79933419},
            {"AA1AA/P", 5, 79933419},
            {"ZZ9ZZZ", 6, 262177559},  // the largest: 6257896 + it is 2^28 - 1
            {"K1A", 3, 20 * 196830 + 1 * 19683 + 1 * 729},
            {"1A1", 3, 2 * 7085880 + 10 * 196830 + 1 * 19683},
            {"AB", 2, -1},
            {"PJ4/AB2CD", 9, -1},
            {"AB2CD1", 6, -1},
            {"ABCDEF", 6, -1},
            {"AB1CDEF", 7, -1},
            {"K1ABCD", 6, -1},
            {"3DA0", 4, -1},
            {"aa1aa", 5, -1},
            {"AA1AA", 99, 79933419},  // a length beyond the word reads only the word
    };
    for (const Case& c : cases) EXPECT_EQ(standard_call_value(c.word, c.length), c.value) << c.word;

    // The folded prefixes: "3DA0" travels as "3D0", "3X" as 'Q'.
    EXPECT_EQ(standard_call_value("3DA0XYZ", 7), standard_call_value("3D0XYZ", 6));
    EXPECT_GE(standard_call_value("3DA0XYZ", 7), 0);
    EXPECT_EQ(standard_call_value("3XA1ABC", 7), standard_call_value("QA1ABC", 6));
    EXPECT_GE(standard_call_value("3XA1ABC", 7), 0);
    EXPECT_EQ(standard_call_value("3XAB1", 5), -1);
}

TEST(PackWords, CallFieldEncode) {
    int suffix = 9;
    EXPECT_EQ(call_field_encode("DE", nullptr, &suffix), 0);
    EXPECT_EQ(suffix, 0);
    EXPECT_EQ(call_field_encode("QRZ", nullptr, &suffix), 1);
    EXPECT_EQ(call_field_encode("CQ", nullptr, &suffix), 2);
    EXPECT_EQ(call_field_encode("CQ 000", nullptr, &suffix), 3);
    EXPECT_EQ(call_field_encode("AA1AA/R", nullptr, &suffix), static_cast<int32_t>(aa1aa));
    EXPECT_EQ(suffix, 1);
    uint64_t h = 0;
    ASSERT_TRUE(callsign_hash64("PJ4/AB2CD/P", &h));
    EXPECT_EQ(call_field_encode("PJ4/AB2CD/P", nullptr, &suffix), static_cast<int32_t>(2063592 + hash22_of(h)));
    EXPECT_EQ(suffix, 0);  // a hashed callsign carries no suffix flag
    EXPECT_EQ(call_field_encode("AB", nullptr, &suffix), -1);
    EXPECT_EQ(call_field_encode("ABCDEFGHIJKL", nullptr, &suffix), -1);  // too long for a hash
    EXPECT_EQ(call_field_encode("AB<", nullptr, &suffix), -1);
    EXPECT_EQ(call_field_encode(nullptr, nullptr, &suffix), -1);
    EXPECT_EQ(call_field_encode("AA1AA", nullptr, nullptr), static_cast<int32_t>(aa1aa));

    // The diagnostic line, reached only by calling it with a refused modifier directly.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_field_encode("CQ 12", nullptr, &suffix), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CQ_nnn/CQ_a[bcd] 'CQ 12' not allowed\n");
    testing::internal::CaptureStderr();
    uint8_t payload[10];
    EXPECT_EQ(payload_pack("CQ 12 AA1AA", nullptr, payload), 0);
    EXPECT_EQ(payload_pack("CQ dx AA1AA FN42", nullptr, payload), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Callsigns are saved in the order met, whether or not the text is finally packed.
TEST_F(Pack, SavesEveryCallsignItMeets) {
    packed("AA1AA AB2CD");
    EXPECT_TRUE(remembered("AA1AA"));
    EXPECT_TRUE(remembered("AB2CD"));

    uint8_t payload[10];
    EXPECT_EQ(payload_pack("cq PJ4/AB2CD FN42 XX YY", &payload_test::ops, payload), 5);  // four words
    EXPECT_FALSE(remembered("PJ4/AB2CD"));
    EXPECT_EQ(payload_pack("cq PJ4/AB2CD FN42", &payload_test::ops, payload), 5);
    EXPECT_TRUE(remembered("PJ4/AB2CD"));  // the standard attempt encoded the second word

    packed("AA1AA/P K1ABC/R");  // hashed first, then the full callsign
    EXPECT_TRUE(remembered("AA1AA/P"));
    EXPECT_TRUE(remembered("K1ABC/R"));

    packed("CQ 3XA1ABC");
    EXPECT_TRUE(remembered("3XA1ABC"));  // saved as written, suffix and prefix included

    payload_test::clear_table();
    EXPECT_EQ(payload_pack("AA1AA AB2CD", nullptr, payload), 0);  // no ops: nothing saved
    EXPECT_FALSE(remembered("AA1AA"));
}

TEST(PackArguments, NullsAreRefused) {
    uint8_t payload[10] = {};
    EXPECT_EQ(payload_pack(nullptr, nullptr, payload), 5);
    EXPECT_EQ(payload_pack("AA1AA AB2CD", nullptr, nullptr), 5);
    const CallsignHashOps half = {nullptr, nullptr, &payload_test::table};
    EXPECT_EQ(payload_pack("AA1AA AB2CD", &half, payload), 0);
}

// Arbitrary long texts and high bytes neither crash nor write past the payload.
TEST(PackArguments, LongAndHighByteTexts) {
    std::string text(100000, 'A');
    for (size_t i = 0; i < text.size(); i += 7) text[i] = ' ';
    uint8_t buffer[12];
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(payload_pack(text.c_str(), nullptr, buffer + 1), 5);
    std::string high(40, '\x80');
    EXPECT_EQ(payload_pack(high.c_str(), nullptr, buffer + 1), 5);
    EXPECT_EQ(payload_pack("\xFF\xFE \xFD", nullptr, buffer + 1), 5);
    EXPECT_EQ(payload_pack("CQ \xFF\xFF\xFF AA1AA", nullptr, buffer + 1), 5);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[11], 0x5A);
}
