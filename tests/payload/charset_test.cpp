#include "payload/charset.h"

#include <gtest/gtest.h>

using namespace bft8;

namespace {

struct SetCase {
    CharsetKind kind;
    int size;
    const char* order;  // every character of the set, by digit value
};

const SetCase sets[] = {
        {charset_text, 42, " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?"},
        {charset_call, 38, " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ/"},
        {charset_space_alnum, 37, " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {charset_space_letter, 27, " ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {charset_alnum, 36, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {charset_digit, 10, "0123456789"},
};

}  // namespace

// Every byte value, including those of 0x80 and above (negative as char), maps to its position in
// the set or to -1, and every index maps back; indices outside the set give '_'.
TEST(Charset, EachSetIsExactlyItsOrderedCharacters) {
    for (const SetCase& set : sets) {
        SCOPED_TRACE(set.kind);
        for (int b = -128; b < 128; ++b) {
            const char c = static_cast<char>(b);
            int expected = -1;
            for (int i = 0; i < set.size; ++i)
                if (set.order[i] == c) expected = i;
            EXPECT_EQ(char_to_index(c, set.kind), expected) << "byte " << b;
        }
        for (int i = 0; i < set.size; ++i) EXPECT_EQ(index_to_char(i, set.kind), set.order[i]);
        EXPECT_EQ(index_to_char(set.size, set.kind), '_');
        EXPECT_EQ(index_to_char(-1, set.kind), '_');
        EXPECT_EQ(index_to_char(1 << 30, set.kind), '_');
    }
}

TEST(Charset, UnknownKindHoldsNothing) {
    EXPECT_EQ(char_to_index('A', static_cast<CharsetKind>(6)), -1);
    EXPECT_EQ(char_to_index(' ', static_cast<CharsetKind>(-1)), -1);
    EXPECT_EQ(index_to_char(1, static_cast<CharsetKind>(6)), '_');
}

TEST(Charset, CharacterClasses) {
    EXPECT_TRUE(char_is_letter('q'));
    EXPECT_TRUE(char_is_letter('Z'));
    EXPECT_FALSE(char_is_letter(0x40));
    EXPECT_FALSE(char_is_letter(0x5B));
    EXPECT_FALSE(char_is_letter(0x60));
    EXPECT_FALSE(char_is_letter(static_cast<char>(0xC1)));  // 'A' | 0x80
    EXPECT_FALSE(char_is_letter(static_cast<char>(0xE1)));  // 'a' | 0x80
    EXPECT_TRUE(char_is_digit('0'));
    EXPECT_FALSE(char_is_digit('/'));
    EXPECT_FALSE(char_is_digit(':'));
    EXPECT_TRUE(char_is_space(' '));
    EXPECT_FALSE(char_is_space('\t'));
    EXPECT_FALSE(char_is_space('\0'));
    EXPECT_TRUE(char_in_range('A', 'A', 'R'));
    EXPECT_TRUE(char_in_range('R', 'A', 'R'));
    EXPECT_FALSE(char_in_range('S', 'A', 'R'));
    // Signed comparison: a byte of 0x80 and above lies below every ASCII bound.
    EXPECT_FALSE(char_in_range(static_cast<char>(0xC1), 'A', 'Z'));
    EXPECT_TRUE(char_in_range(static_cast<char>(0xC1), static_cast<char>(0x80), 'A'));
}
