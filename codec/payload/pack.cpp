#include "pack.h"

#include <cstdio>
#include <cstring>

#include "charset.h"
#include "payload_format.h"
#include "text.h"

namespace bft8 {

namespace {

constexpr int cq_prefix_length = 3;  // "CQ "
constexpr int max_callsign_length = 11;
constexpr size_t max_word_length = 16;

// Radices of a standard callsign: 37, 36, 10, 27, 27, 27.
constexpr int32_t standard_weights[6] = {7085880, 196830, 19683, 729, 27, 1};

bool is_cq_word(const char* word) { return text_equals(word, "CQ") || text_starts_with(word, "CQ "); }

bool has_suffix(const char* word) { return text_ends_with(word, "/P") || text_ends_with(word, "/R"); }

void save_hashed(const CallsignHashOps* ops, const char* callsign, uint64_t hash) {
    if (ops != nullptr && ops->save_callsign != nullptr) ops->save_callsign(ops->context, callsign, hash22_of(hash));
}

void save_word(const CallsignHashOps* ops, const char* word) {
    uint64_t hash = 0;
    if (callsign_hash64(word, &hash)) save_hashed(ops, word, hash);
}

// A slash at position 2 or later that is not just a "/P" or "/R" ending: a compound callsign such as
// PJ4/AB2CD, which after a CQ only the compound message carries.
bool names_compound_callsign(const char* word) {
    const char* slash = std::strchr(word, '/');
    return slash != nullptr && slash - word >= 2 && !text_equals(slash, "/P") && !text_equals(slash, "/R");
}

}  // namespace

int cq_modifier_value(const char* text) {
    const size_t length = std::strlen(text);
    int digits = 0;
    int letters = 0;
    int letter_value = 0;
    int number = 0;
    for (size_t i = cq_prefix_length; i < cq_prefix_length + 5 && i < length && text[i] != ' '; ++i) {
        const char c = text[i];
        if (char_is_digit(c)) {
            number = number * 10 + (c - '0');
            ++digits;
        } else if (char_in_range(c, 'A', 'Z')) {
            letter_value = letter_value * 27 + (c - 'A' + 1);
            ++letters;
        } else {
            return -1;
        }
    }
    if (digits == 3 && letters == 0) return number;
    if (digits == 0 && letters <= 4) return 1000 + letter_value;
    return -1;
}

int32_t standard_call_value(const char* word, int length) {
    int n = 0;  // the callsign's characters, never more than the word holds
    while (n < length && word[n] != '\0') ++n;
    if (n <= 2) return -1;

    char p[6] = {' ', ' ', ' ', ' ', ' ', ' '};
    char lead = ' ';
    auto place = [&](int first, const char* from, int count) {
        for (int i = 0; i < count && first + i < 6; ++i) p[first + i] = from[i];
    };
    if (n >= 5 && n <= 7 && text_starts_with(word, "3DA0")) {
        // "3DA0" and up to three letters travel as "3D0" and those letters.
        place(0, "3D0", 3);
        place(3, word + 4, n - 4);
        lead = '3';
    } else if (text_starts_with(word, "3X") && char_is_letter(word[2]) && n <= 7) {
        // "3X" and the rest travel as 'Q' and the rest.
        place(1, word + 2, n - 2);
        lead = 'Q';
    } else if (n < 7 && char_is_digit(word[2])) {
        place(0, word, n);
        lead = p[0];
    } else if (n < 6 && char_is_digit(word[1])) {
        place(1, word, n);  // one character before the digit: shifted right behind a space
        lead = ' ';
    }

    const int d[6] = {char_to_index(lead, charset_space_alnum),  char_to_index(p[1], charset_alnum),
                      char_to_index(p[2], charset_digit),        char_to_index(p[3], charset_space_letter),
                      char_to_index(p[4], charset_space_letter), char_to_index(p[5], charset_space_letter)};
    int32_t value = 0;
    for (int i = 0; i < 6; ++i) {
        if (d[i] < 0) return -1;
        value += d[i] * standard_weights[i];
    }
    return value;
}

int32_t call_field_encode(const char* word, const CallsignHashOps* ops, int* suffix) {
    int unused_suffix = 0;
    if (suffix == nullptr) suffix = &unused_suffix;
    *suffix = 0;
    if (word == nullptr) return -1;

    if (text_equals(word, "DE")) return call_value_de;
    if (text_equals(word, "QRZ")) return call_value_qrz;
    if (text_equals(word, "CQ")) return call_value_cq;

    const size_t length = std::strlen(word);
    if (length < 8 && text_starts_with(word, "CQ ")) {
        const int modifier = cq_modifier_value(word);
        if (modifier >= 0) return static_cast<int32_t>(call_value_cq_number) + modifier;
        // Kept for direct callers: payload_pack only hands over modifiers it has accepted, so packing
        // a message never writes this line.
        std::fprintf(stderr, "CQ_nnn/CQ_a[bcd] '%s' not allowed\n", word);
        return -1;
    }

    // No standard callsign has more than 9 characters with its suffix, so the cap changes no answer.
    int n = static_cast<int>(length < max_word_length ? length : max_word_length);
    if (has_suffix(word)) {
        *suffix = 1;
        n -= 2;
    }
    const int32_t standard = standard_call_value(word, n);
    if (standard >= 0) {
        save_word(ops, word);  // suffix included
        return static_cast<int32_t>(call_value_standard) + standard;
    }

    *suffix = 0;
    uint64_t hash = 0;
    if (length < 3 || length > max_callsign_length || !callsign_hash64(word, &hash)) return -1;
    save_hashed(ops, word, hash);
    return static_cast<int32_t>(call_value_hashed + hash22_of(hash));
}

uint16_t grid_report_encode(const char* word) {
    if (word[0] == '\0') return report_value_none;
    if (text_equals(word, "RRR")) return report_value_rrr;
    if (text_equals(word, "RR73")) return report_value_rr73;
    if (text_equals(word, "73")) return report_value_73;

    if (char_in_range(word[0], 'A', 'R') && char_in_range(word[1], 'A', 'R') && char_is_digit(word[2]) &&
        char_is_digit(word[3])) {
        // Characters after the fourth are ignored: a six-character locator sends its square.
        return static_cast<uint16_t>(1800 * (word[0] - 'A') + 100 * (word[1] - 'A') + 10 * (word[2] - '0') +
                                     (word[3] - '0'));
    }

    const bool r_prefix = word[0] == 'R';
    int report = parse_number(r_prefix ? word + 1 : word, 3);
    // Out-of-range reports are clamped, keeping the "R", so a number never lands in the grid or
    // token values.
    if (report < report_min) report = report_min;
    if (report > report_max) report = report_max;
    const uint16_t value = static_cast<uint16_t>(report_value_zero + report);
    return r_prefix ? static_cast<uint16_t>(value | r_flag_bit) : value;
}

int pack_standard(const char* w1, const char* w2, const char* w3, const CallsignHashOps* ops, uint8_t payload[10]) {
    int s1 = 0;
    int s2 = 0;
    const int32_t c1 = call_field_encode(w1, ops, &s1);
    const int32_t c2 = call_field_encode(w2, ops, &s2);
    if (c1 < 0) return 1;
    if (c2 < 0) return 2;

    int i3 = i3_standard;
    if (text_ends_with(w1, "/P") || text_ends_with(w2, "/P")) {
        if (text_ends_with(w1, "/R") || text_ends_with(w2, "/R")) return 3;
        i3 = i3_standard_portable;
    }
    if (is_cq_word(w1) && names_compound_callsign(w2)) return 2;

    const uint16_t g = grid_report_encode(w3);
    uint8_t packed[10] = {};
    put_field(packed, field_call1, static_cast<uint64_t>(c1));
    // Also set for a hashed first callsign with such an ending.
    put_field(packed, field_call1_suffix, (s1 == 1 || has_suffix(w1)) ? 1 : 0);
    put_field(packed, field_call2, static_cast<uint64_t>(c2));
    put_field(packed, field_call2_suffix, static_cast<uint64_t>(s2));
    put_field(packed, field_r_flag, (g & r_flag_bit) ? 1 : 0);
    put_field(packed, field_grid_report, g & 0x7FFFu);
    put_field(packed, field_i3, static_cast<uint64_t>(i3));
    std::memcpy(payload, packed, sizeof packed);
    return 0;
}

int pack_compound(const char* w1, const char* w2, const char* w3, const CallsignHashOps* ops, uint8_t payload[10]) {
    // A CQ modifier is not carried by this message type and is dropped.
    const bool is_cq = is_cq_word(w1);
    const size_t length2 = std::strlen(w2);
    if (!is_cq && std::strlen(w1) < 3) return 1;
    if (length2 < 3) return 2;

    uint64_t hashed_call = 0;
    int hashed_second = 0;
    const char* full = w2;
    if (!is_cq) {
        char hashed[word_field_bytes] = {};
        if (w2[0] == '<' && w2[length2 - 1] == '>') {
            size_t inner = length2 - 2;
            if (inner > max_callsign_length) inner = max_callsign_length;  // hashes use 11 anyway
            std::memcpy(hashed, w2 + 1, inner);
            full = w1;
            hashed_second = 1;
        } else {
            // Without brackets the first word is the hashed one, as written: a bracketed first
            // word fails here since '<' is not in charset_call.
            std::strncpy(hashed, w1, max_callsign_length);
        }
        uint64_t hash = 0;
        if (!callsign_hash64(hashed, &hash)) return 1;
        hashed_call = hash12_of(hash);
        save_hashed(ops, hashed, hash);
    }

    char taken[word_field_bytes] = {};
    uint64_t full_call = 0;
    const char* c = full[0] == '<' ? full + 1 : full;
    for (int count = 0; count < max_callsign_length && c[count] != '\0' && c[count] != '>'; ++count) {
        const int digit = char_to_index(c[count], charset_call);
        if (digit < 0) return 2;
        taken[count] = c[count];
        full_call = full_call * 38 + static_cast<uint64_t>(digit);
    }
    save_word(ops, taken);

    int ack = 0;
    if (!is_cq) {
        if (text_equals(w3, "RRR"))
            ack = 1;
        else if (text_equals(w3, "RR73"))
            ack = 2;
        else if (text_equals(w3, "73"))
            ack = 3;  // a grid or report is dropped without error
    }

    uint8_t packed[10] = {};
    put_field(packed, field_hashed_call, hashed_call);
    put_field(packed, field_full_call, full_call);
    put_field(packed, field_hashed_second, static_cast<uint64_t>(hashed_second));
    put_field(packed, field_ack, static_cast<uint64_t>(ack));
    put_field(packed, field_cq_flag, is_cq ? 1 : 0);
    put_field(packed, field_i3, i3_compound);
    std::memcpy(payload, packed, sizeof packed);
    return 0;
}

int pack_free_text(const char* text, uint8_t payload[10]) {
    const size_t length = std::strlen(text);
    if (length > text_digits) return pack_refused;

    uint8_t number[field71_bytes] = {};
    for (size_t i = 0; i < text_digits; ++i) {
        const int digit = char_to_index(i < length ? text[i] : ' ', charset_text);
        if (digit < 0) return pack_refused;
        field71_multiply_add(number, 42, digit);
    }
    uint8_t packed[10] = {};
    put_field71(packed, number);
    put_field(packed, field_n3, n3_free_text);
    put_field(packed, field_i3, i3_free_text_or_telemetry);
    std::memcpy(payload, packed, sizeof packed);
    return pack_ok;
}

const char* pack_words_split(const char* text, PackWords* words) {
    char* w1 = words->w1;
    const char* rest = nullptr;
    if (text_starts_with(text, "CQ ") && cq_modifier_value(text) >= 0) {
        // "CQ " and its modifier make one word; with two spaces after CQ the modifier is empty and
        // w1 keeps its trailing space ("CQ ", value 1003).
        std::memcpy(w1, "CQ ", cq_prefix_length);
        rest = next_word(w1 + cq_prefix_length, word_field_bytes - cq_prefix_length, text + cq_prefix_length);
    } else if (text_starts_with(text, "CQ ")) {
        // A refused modifier: "CQ" alone, and the modifier becomes the second word.
        next_word(w1, word_field_bytes, "CQ");
        rest = text + cq_prefix_length;
    } else {
        rest = next_word(w1, word_field_bytes, text);
    }
    rest = next_word(words->w2, word_field_bytes, rest);
    return next_word(words->w3, third_field_bytes, rest);
}

int payload_pack(const char* text, const CallsignHashOps* ops, uint8_t payload[10]) {
    if (text == nullptr || payload == nullptr) return pack_refused;

    PackWords w;
    const char* rest = pack_words_split(text, &w);
    if (*rest != '\0') return pack_free_text(text, payload);  // a fourth word
    if (pack_standard(w.w1, w.w2, w.w3, ops, payload) == 0) return pack_ok;
    if (pack_compound(w.w1, w.w2, w.w3, ops, payload) == 0) return pack_ok;
    return pack_free_text(text, payload);
}

}  // namespace bft8
