/*
 * Converts between characters and digit values for six character sets built from one layout: an
 * optional space, then digits, letters and punctuation, with parts left out by kind. The two
 * conversions must mirror each other, or packed text would unpack differently.
 */
#include "charset.h"

namespace bft8 {

namespace {

// The five punctuation characters that end charset_text, at digit values 37..41.
constexpr char text_punctuation[] = "+-./?";

bool has_space_first(CharsetKind kind) { return kind != charset_alnum && kind != charset_digit; }

}  // namespace

bool char_is_digit(char c) { return c >= '0' && c <= '9'; }

bool char_is_letter(char c) {
    // Clearing bit 5 maps 'a'..'z' onto 'A'..'Z'; bytes of 0x80 and above stay negative and fail.
    const int upper = c & ~0x20;
    return upper >= 'A' && upper <= 'Z';
}

bool char_is_space(char c) { return c == ' '; }

bool char_in_range(char c, char low, char high) {
    // Signed comparison gives the same answer whether plain char is signed or not: byte 0xC1
    // becomes -63 and falls below 'A'.
    const signed char v = static_cast<signed char>(c);
    return v >= static_cast<signed char>(low) && v <= static_cast<signed char>(high);
}

int char_to_index(char c, CharsetKind kind) {
    // This range test relies on charset_text being the lowest kind and charset_digit the highest.
    if (kind < charset_text || kind > charset_digit) return -1;
    if (has_space_first(kind) && c == ' ') return 0;
    if (kind == charset_space_letter) return char_in_range(c, 'A', 'Z') ? c - 'A' + 1 : -1;

    // A leading space moves everything up by one: 'A' is 10 in charset_alnum but 11 in
    // charset_text.
    const int offset = has_space_first(kind) ? 1 : 0;
    if (char_is_digit(c)) return c - '0' + offset;
    if (kind == charset_digit) return -1;
    if (char_in_range(c, 'A', 'Z')) return c - 'A' + 10 + offset;

    if (kind == charset_text) {
        for (int i = 0; text_punctuation[i] != '\0'; ++i)
            if (text_punctuation[i] == c) return 37 + i;
    }
    if (kind == charset_call && c == '/') return 37;
    return -1;
}

char index_to_char(int index, CharsetKind kind) {
    if (kind < charset_text || kind > charset_digit || index < 0) return '_';
    if (has_space_first(kind)) {
        if (index == 0) return ' ';
        if (kind == charset_space_letter) return index <= 26 ? static_cast<char>('A' + index - 1) : '_';
        // From here the index counts without the space, so punctuation starts at 36 rather than
        // 37: index 38 in charset_text becomes 37 and gives '-'.
        --index;
    }
    if (index < 10) return static_cast<char>('0' + index);
    if (kind == charset_digit) return '_';
    if (index < 36) return static_cast<char>('A' + index - 10);
    if (kind == charset_text && index < 41) return text_punctuation[index - 36];
    if (kind == charset_call && index == 36) return '/';
    return '_';
}

}  // namespace bft8
