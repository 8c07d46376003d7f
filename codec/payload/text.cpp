/*
 * Splits, trims and joins short texts, reads and writes decimal numbers, and hashes callsigns. The
 * writers cut their output to the space given and keep one byte of it for the terminator.
 * append_text returns the terminator's position, which lets calls be chained, and format_number
 * builds its whole output that way.
 */
#include "text.h"

#include <cstring>

#include "charset.h"

namespace bft8 {

namespace {

constexpr int hash_input_digits = 11;
constexpr uint64_t hash_multiplier = 47055833459ull;
constexpr int max_number_digits = 9;  // 999999999 still fits an int

}  // namespace

bool text_equals(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool text_starts_with(const char* text, const char* prefix) {
    // strncmp stops at the first difference, so a shorter text (its NUL against a prefix
    // character) compares unequal without being read past its end.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool text_ends_with(const char* text, const char* suffix) {
    const size_t text_length = std::strlen(text);
    const size_t suffix_length = std::strlen(suffix);
    // Must come before the comparison, whose start would otherwise lie in front of text.
    if (suffix_length > text_length) return false;
    return std::memcmp(text + text_length - suffix_length, suffix, suffix_length) == 0;
}

const char* next_word(char* field, int field_size, const char* text) {
    int copied = 0;
    while (*text != '\0' && *text != ' ') {
        if (copied < field_size - 1) field[copied++] = *text;
        ++text;
    }
    for (int i = copied; i < field_size; ++i) field[i] = '\0';
    while (*text == ' ') ++text;
    return text;
}

void trim_copy(char* dst, size_t dst_size, const char* src) {
    if (dst_size == 0) return;
    while (*src == ' ') ++src;
    size_t length = std::strlen(src);
    while (length > 0 && src[length - 1] == ' ') --length;
    // The cut follows the trimming, so it can itself end on an interior space: "A B" into 3 bytes
    // gives "A ".
    if (length > dst_size - 1) length = dst_size - 1;
    std::memcpy(dst, src, length);
    dst[length] = '\0';
}

char* trim_in_place(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
    while (*text == ' ') ++text;
    return text;
}

const char* skip_char(const char* text, char c) {
    while (*text != '\0' && *text == c) ++text;
    return text;
}

char* append_text(char* dst, const char* end, const char* src) {
    if (dst >= end) return dst;
    while (*src != '\0' && dst + 1 < end) *dst++ = *src++;
    *dst = '\0';
    return dst;
}

int parse_number(const char* text, int max_chars) {
    const bool negative = text[0] == '-';
    int used = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (used >= max_chars) return 0;

    int value = 0;
    int digits = 0;
    // The sign has already used up one of max_chars: with 3, "-07" gives -7 and "+123" gives 12.
    while (used < max_chars && digits < max_number_digits && char_is_digit(text[used])) {
        value = value * 10 + (text[used] - '0');
        ++used;
        ++digits;
    }
    return negative ? -value : value;
}

char* format_number(char* out, const char* end, int value, int digits, bool force_plus) {
    // The magnitude in unsigned arithmetic, so that INT_MIN has one too.
    const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // Ten digits are enough for a 32-bit magnitude, up to 4294967295. They are produced last digit
    // first and written out in reverse below.
    char reversed[10];
    int count = 0;
    unsigned rest = magnitude;
    do {
        reversed[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);

    char sign[2] = {value < 0 ? '-' : '+', '\0'};
    char* p = out;
    if (value < 0 || force_plus) p = append_text(p, end, sign);
    // Testing the space left ends the padding once the output is full, however large digits is.
    for (int pad = digits - count; pad > 0 && p + 1 < end; --pad) p = append_text(p, end, "0");
    while (count > 0) {
        const char digit[2] = {reversed[--count], '\0'};
        p = append_text(p, end, digit);
    }
    return p;
}

bool callsign_hash64(const char* text, uint64_t* value) {
    uint64_t number = 0;
    int count = 0;
    for (; count < hash_input_digits && text[count] != '\0'; ++count) {
        const int digit = char_to_index(text[count], charset_call);
        if (digit < 0) return false;
        // 38^11 is about 2.4 * 10^17, so eleven digits fit 64 bits exactly and only the final
        // multiplication wraps.
        number = number * 38 + static_cast<uint64_t>(digit);
    }
    for (; count < hash_input_digits; ++count) number *= 38;  // spaces fill up to 11 digits
    *value = number * hash_multiplier;                        // unsigned: wraps modulo 2^64
    return true;
}

}  // namespace bft8
