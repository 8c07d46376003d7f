/*
 * Checks the text helpers at their edges: comparing, cutting words, trimming, appending, reading
 * and writing numbers, and hashing callsigns. Most tests hand a helper a small buffer and check
 * both the text written and the returned pointer, since callers continue from that pointer. Tables
 * of cases cover the truncating and overflowing inputs, and the hash tests pin exact figures as
 * well as the inputs that must be refused.
 */
#include "payload/text.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

using namespace bft8;

TEST(Text, PrefixAndSuffixTests) {
    EXPECT_TRUE(text_equals("AA1AA", "AA1AA"));
    EXPECT_FALSE(text_equals("AA1AA", "AA1AA "));
    EXPECT_TRUE(text_ends_with("/P", "/P"));
    // The text is shorter than the suffix, so a plain step back by the suffix length would start
    // before the text.
    EXPECT_FALSE(text_ends_with("P", "/P"));
    EXPECT_TRUE(text_ends_with("AA1AA/P", "/P"));
    EXPECT_TRUE(text_ends_with("", ""));
    EXPECT_FALSE(text_starts_with("CQ", "CQ "));
    EXPECT_TRUE(text_starts_with("CQ DX", "CQ "));
    EXPECT_TRUE(text_starts_with("", ""));
}

TEST(Text, NextWordCutsZeroFillsAndSkipsSpaces) {
    struct Case {
        const char* text;
        int field_size;
        const char* word;
        int next;  // offset of the returned position
    };
    // In the first case the returned offset is 15 characters plus 2 spaces, 17: the cut-off tail
    // is consumed with its word and does not turn up as the next one.
    const Case cases[] = {
            {"ABCDEFGHIJKLMNO  XY", 12, "ABCDEFGHIJK", 17},  // 15 characters: first 11 kept, rest lost
            {"  AB", 12, "", 2},                             // a leading space makes an empty word
            {"AB", 12, "AB", 2},
            {"", 12, "", 0},
            {"A\tB C", 12, "A\tB", 4},  // only the space separates
            {"ABC", 1, "", 3},
            {"ABC   ", 3, "AB", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char field[20];
        // The filler makes every write visible: zeros must run from the end of the word to
        // field_size, and the byte after them must still be 'x'.
        std::memset(field, 'x', sizeof field);
        const char* next = next_word(field, c.field_size, c.text);
        EXPECT_STREQ(field, c.word);
        EXPECT_EQ(next - c.text, c.next);
        for (int i = static_cast<int>(std::strlen(c.word)); i < c.field_size; ++i) EXPECT_EQ(field[i], '\0');
        EXPECT_EQ(field[c.field_size], 'x');  // nothing past the field
    }
    // A field of size zero takes not even a terminator, yet the word is still skipped.
    char untouched = 'x';
    EXPECT_STREQ(next_word(&untouched, 0, "AB CD"), "CD");
    EXPECT_EQ(untouched, 'x');
}

TEST(Text, TrimmingAndSkipping) {
    char out[16];
    trim_copy(out, sizeof out, "   ");
    EXPECT_STREQ(out, "");
    trim_copy(out, sizeof out, "  A B  ");
    EXPECT_STREQ(out, "A B");
    // The size counts the terminator, so 3 leaves room for two characters after the leading spaces
    // are dropped.
    trim_copy(out, 3, "  ABCD ");
    EXPECT_STREQ(out, "AB");

    // The result points into the same array, past the leading spaces, so callers must go on with
    // the returned pointer and not with the start of the array.
    char text[] = "  A  B   ";
    char* first = trim_in_place(text);
    EXPECT_STREQ(first, "A  B");
    EXPECT_EQ(first, text + 2);
    char spaces[] = "   ";
    EXPECT_STREQ(trim_in_place(spaces), "");

    const char* t = "   A ";
    EXPECT_EQ(skip_char(t, ' '), t + 3);
    const char* empty = "";
    EXPECT_EQ(skip_char(empty, '\0'), empty);  // never runs past the terminator
}

TEST(Text, AppendTextChainsAndStopsAtTheEnd) {
    char buffer[8];
    const char* end = buffer + sizeof buffer;
    char* p = append_text(buffer, end, "CQ ");
    EXPECT_EQ(p, buffer + 3);
    p = append_text(p, end, "DX");
    EXPECT_STREQ(buffer, "CQ DX");
    // Five of the 8 bytes are used and one is kept for the terminator, so only "LO" fits. The
    // returned pointer rests on that terminator, ready for another append.
    p = append_text(p, end, "LONGER");
    EXPECT_STREQ(buffer, "CQ DXLO");
    EXPECT_EQ(p, buffer + 7);
    EXPECT_EQ(append_text(p + 1, end, "X"), p + 1);  // no room at all: nothing written
}

TEST(Text, ParseNumberReadsAtMostMaxChars) {
    struct Case {
        const char* text;
        int max_chars;
        int value;
    };
    // The sign counts towards max_chars: "+123" with 3 reads "+12" and gives 12, and "-5" with 1
    // reads only the sign and gives 0. A limit of zero or less reads nothing.
    const Case cases[] = {
            {"-15", 3, -15}, {"+5", 3, 5},
            {"7", 3, 7},     {"123", 3, 123},
            {"+123", 3, 12}, {"HELLO", 3, 0},
            {"-", 3, 0},     {"R-15", 3, 0},
            {"-99", 3, -99}, {"999", 3, 999},
            {"-5", 1, 0},    {"12", 0, 0},
            {"12", -4, 0},   {"4X", 3, 4},
            {"", 3, 0},      {"1234567890123", 100, 123456789},  // nine digits at most: no overflow
    };
    for (const Case& c : cases) EXPECT_EQ(parse_number(c.text, c.max_chars), c.value) << c.text;
}

TEST(Text, FormatNumber) {
    struct Case {
        int value;
        int digits;
        bool force_plus;
        const char* text;
    };
    // The digits argument is a minimum that leaves out the sign, so 332 with 2 keeps all three
    // digits. INT_MIN is listed because its magnitude does not fit in an int.
    const Case cases[] = {
            {0, 2, true, "+00"},
            {-7, 2, true, "-07"},
            {332, 2, true, "+332"},
            {5, 2, true, "+05"},
            {-15, 2, true, "-15"},
            {7, 3, false, "007"},
            {123, 3, false, "123"},
            {0, 0, false, "0"},
            {INT_MIN, 2, false, "-2147483648"},
            {INT_MAX, 2, true, "+2147483647"},
    };
    for (const Case& c : cases) {
        char out[16];
        char* end = format_number(out, out + sizeof out, c.value, c.digits, c.force_plus);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(end, out + std::strlen(c.text));
    }
    // Four bytes hold the sign, two padding zeros and the terminator; the digits of 12345 are
    // never reached.
    char small[4];
    format_number(small, small + sizeof small, -12345, 1 << 30, true);  // huge padding, tiny buffer
    EXPECT_STREQ(small, "-00");
}

// The shorter hashes are the leading bits of the longer ones: 490695 >> 10 is 479, and 479 >> 2 is
// 119.
TEST(Text, CallsignHashFigures) {
    uint64_t v = 0;
    ASSERT_TRUE(callsign_hash64("AA1AA", &v));
    EXPECT_EQ(v, 2158099608700899264ull);
    EXPECT_EQ(hash22_of(v), 490695u);
    EXPECT_EQ(hash12_of(v), 479u);
    EXPECT_EQ(hash10_of(v), 119u);

    ASSERT_TRUE(callsign_hash64("AA1AA/P", &v));
    EXPECT_EQ(hash22_of(v), 3077638u);
    EXPECT_EQ(hash12_of(v), 3005u);
    EXPECT_EQ(hash10_of(v), 751u);

    // Empty text is accepted and hashes to zero, so a zero hash does not signal failure.
    ASSERT_TRUE(callsign_hash64("", &v));
    EXPECT_EQ(v, 0u);
}

TEST(Text, CallsignHashEqualitiesAndFailures) {
    auto hash = [](const char* text) {
        uint64_t v = 0;
        EXPECT_TRUE(callsign_hash64(text, &v)) << text;
        return v;
    };
    EXPECT_EQ(hash("AA1AA"), hash("AA1AA "));
    EXPECT_NE(hash("AA1AA"), hash("AA1AA/P"));
    EXPECT_EQ(hash("ABCDEFGHIJKL"), hash("ABCDEFGHIJK"));  // only the first 11 count
    EXPECT_EQ(hash("ABCDEFGHIJK<"), hash("ABCDEFGHIJK"));  // even when the 12th is not in the set

    // Lower case, brackets, punctuation other than the slash, control characters and bytes above
    // 0x7F are refused, and a refusal must leave the caller's value as it was.
    const char* refused[] = {"aa1aa", "AA1Aa", "<AA1AA>", "AA-1", "A.B", "AB?", "AB\tC", "\xC1\xC2\xC3"};
    for (const char* text : refused) {
        uint64_t v = 12345;
        EXPECT_FALSE(callsign_hash64(text, &v)) << text;
        EXPECT_EQ(v, 12345u);
    }
}
