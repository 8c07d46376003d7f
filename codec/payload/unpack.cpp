/*
 * Turns the payload bits back into text according to the message type. payload_unpack reads i3,
 * and n3 when i3 is 0; free text and telemetry are written straight to the output, while the other
 * types fill local field buffers that are then joined with spaces and their offsets noted.
 * Standard callsign fields go through call_field_decode, the compound message takes its callsigns
 * apart itself, and both use the same helpers to save and look up. Nothing is kept here between
 * messages, so a hashed callsign is readable only if ops returns it.
 */
#include "unpack.h"

#include <cstring>

#include "charset.h"
#include "payload_format.h"
#include "text.h"

namespace bft8 {

namespace {

constexpr int third_field_text_bytes = 12;
constexpr char unknown_hashed_call[] = "<...>";

// Silently does nothing for a callsign that callsign_hash64 refuses. The 22-bit hash handed over
// also contains the 12-bit one, as hash22 >> 10.
void save_full(const CallsignHashOps* ops, const char* callsign) {
    uint64_t hash = 0;
    if (ops != nullptr && ops->save_callsign != nullptr && callsign_hash64(callsign, &hash))
        ops->save_callsign(ops->context, callsign, hash22_of(hash));
}

// '<' callsign '>' when ops knows the hash, else "<...>".
void show_hashed(const CallsignHashOps* ops, int kind, uint32_t hash, char* out) {
    char known[hash_slot_callsign_bytes] = {};
    const char* end = out + call_field_text_bytes;
    if (ops != nullptr && ops->lookup_callsign != nullptr && ops->lookup_callsign(ops->context, kind, hash, known)) {
        // Forces a terminator even if the callback filled the whole buffer, because append_text
        // reads up to a NUL.
        known[hash_slot_callsign_bytes - 1] = '\0';
        append_text(append_text(append_text(out, end, "<"), end, known), end, ">");
    } else {
        append_text(out, end, unknown_hashed_call);
    }
}

// Six mixed-radix digits back to a callsign, undoing the "3DA0" and "3X" foldings of the packer.
void standard_call_text(uint32_t v, char* out) {
    // The radices from the top are 37, 36, 10, 27, 27 and 27; 7085880 is 36 * 10 * 27^3. The
    // largest 28-bit field value, 268435455, leaves v = 262177559, which is 37 * 7085880 - 1, so
    // the first index stays within 0..36 without a modulo.
    const char c[7] = {index_to_char(static_cast<int>(v / 7085880), charset_space_alnum),
                       index_to_char(static_cast<int>(v / 196830 % 36), charset_alnum),
                       index_to_char(static_cast<int>(v / 19683 % 10), charset_digit),
                       index_to_char(static_cast<int>(v / 729 % 27), charset_space_letter),
                       index_to_char(static_cast<int>(v / 27 % 27), charset_space_letter),
                       index_to_char(static_cast<int>(v % 27), charset_space_letter),
                       '\0'};
    const char* end = out + call_field_text_bytes;
    // "3D0XYZ" becomes "3DA0XYZ". Without a letter after the 0 the text is left as it is.
    if (c[0] == '3' && c[1] == 'D' && c[2] == '0' && c[3] != ' ') {
        char* p = append_text(out, end, "3DA0");
        trim_copy(p, static_cast<size_t>(end - p), c + 3);
    } else if (c[0] == 'Q' && char_is_letter(c[1])) {
        // The Q stands for "3X" and is itself dropped: "QA0XYZ" becomes "3XA0XYZ".
        char* p = append_text(out, end, "3X");
        trim_copy(p, static_cast<size_t>(end - p), c + 1);
    } else {
        trim_copy(out, call_field_text_bytes, c);
    }
}

void grid_report_text(uint32_t g, bool r_flag, char* out, int* kind) {
    const char* end = out + third_field_text_bytes;
    out[0] = '\0';
    if (g == report_value_none) {
        *kind = field_none;
    } else if (g == report_value_rrr || g == report_value_rr73 || g == report_value_73) {
        append_text(out, end, g == report_value_rrr ? "RRR" : g == report_value_rr73 ? "RR73" : "73");
        *kind = field_token;
    } else if (g >= report_value_lowest) {
        // g = 32423 gives 32423 - 32435 = -12, shown as "-12" or, with the flag, "R-12"; 32440
        // gives "+05". The tokens above ignore the flag.
        format_number(append_text(out, end, r_flag ? "R" : ""), end, static_cast<int>(g) - report_value_zero, 2, true);
        *kind = field_report;
    } else {
        // 32400 has no square of its own: its first letter wraps round to AA00.
        const char square[5] = {static_cast<char>('A' + g / 1800 % 18), static_cast<char>('A' + g / 100 % 18),
                                static_cast<char>('0' + g / 10 % 10), static_cast<char>('0' + g % 10), '\0'};
        // g = 10342 gives 5, 13, 4 and 2, so "FN42". Unlike a report, a grid square has a space
        // after its R.
        append_text(append_text(out, end, r_flag ? "R " : ""), end, square);
        *kind = field_grid;
    }
}

const char* ack_text(int ack) {
    static const char* const texts[4] = {"", "RRR", "RR73", "73"};
    return texts[ack & 3];
}

int unpack_standard(const uint8_t payload[10], const CallsignHashOps* ops, char* field1, char* field2, char* field3,
                    UnpackInfo* info) {
    const int i3 = static_cast<int>(get_field(payload, field_i3));
    // Both callsign fields and the third field are decoded before either result is tested. A bad
    // first callsign therefore still lets the second be saved and shown, and a callsign saved from
    // the first field reaches ops before the second is looked up.
    const int r1 =
            call_field_decode(static_cast<uint32_t>(get_field(payload, field_call1)),
                              static_cast<int>(get_field(payload, field_call1_suffix)), i3, ops, field1, &info->kind1);
    const int r2 =
            call_field_decode(static_cast<uint32_t>(get_field(payload, field_call2)),
                              static_cast<int>(get_field(payload, field_call2_suffix)), i3, ops, field2, &info->kind2);
    grid_report_text(static_cast<uint32_t>(get_field(payload, field_grid_report)),
                     get_field(payload, field_r_flag) != 0, field3, &info->kind3);
    // When both callsigns are bad, the first one decides the result.
    if (r1 != 0) return unpack_bad_call1;
    if (r2 != 0) return unpack_bad_call2;
    return unpack_ok;
}

int unpack_compound(const uint8_t payload[10], const CallsignHashOps* ops, char* field1, char* field2, char* field3,
                    UnpackInfo* info) {
    uint64_t number = get_field(payload, field_full_call);
    char digits[full_call_digits + 1] = {};
    // Division yields the last digit first, so the array fills from its end; its zeroed last byte
    // is the terminator.
    for (int i = full_call_digits - 1; i >= 0; --i) {
        // 2^58 exceeds 38^11, so the top digit is taken modulo 38.
        digits[i] = index_to_char(static_cast<int>(number % 38), charset_call);
        number /= 38;
    }
    char full[call_field_text_bytes] = {};
    trim_copy(full, sizeof full, digits);
    // A shorter callsign is still shown, but not saved. Saving comes before the lookup below, so
    // ops already has this callsign when it is asked for the hash.
    if (std::strlen(full) >= 3) save_full(ops, full);

    // Looked up in every case, also for a CQ message and after a short full callsign.
    char hashed[call_field_text_bytes] = {};
    show_hashed(ops, hash_kind_12, static_cast<uint32_t>(get_field(payload, field_hashed_call)), hashed);

    const bool hashed_second = get_field(payload, field_hashed_second) != 0;
    if (get_field(payload, field_cq_flag) != 0) {
        // Three bytes, to include the terminator.
        std::memcpy(field1, "CQ", 3);
        // A CQ message shows only one of the two callsigns, chosen by this bit, and ignores the
        // ack field.
        std::memcpy(field2, hashed_second ? hashed : full, call_field_text_bytes);
        field3[0] = '\0';
        info->kind1 = field_token;
        info->kind3 = field_none;
    } else {
        // With the bit set the hashed callsign comes second, otherwise first. All four buffers
        // have the same size, so whole buffers can be copied.
        std::memcpy(field1, hashed_second ? full : hashed, call_field_text_bytes);
        std::memcpy(field2, hashed_second ? hashed : full, call_field_text_bytes);
        std::strcpy(field3, ack_text(static_cast<int>(get_field(payload, field_ack))));
        info->kind1 = field_callsign;
        info->kind3 = field3[0] == '\0' ? field_none : field_token;
    }
    info->kind2 = field_callsign;
    return unpack_ok;
}

void unpack_free_text(const uint8_t payload[10], char* text) {
    uint8_t number[field71_bytes];
    get_field71(payload, number);
    char chars[text_digits + 1];
    chars[text_digits] = '\0';
    // The last character comes out first. 42^13 is less than 2^71, so a number from 42^13 up
    // leaves a quotient after the 13 divisions, which is dropped.
    for (int i = text_digits - 1; i >= 0; --i) chars[i] = index_to_char(field71_divide(number, 42), charset_text);
    append_text(text, text + unpack_text_bytes, trim_in_place(chars));  // interior spaces stay
}

void unpack_telemetry(const uint8_t payload[10], char* text) {
    // 71 bits in 72 as 18 hex digits, leading zeros kept: the first digit is 0..7.
    static const char hex[] = "0123456789ABCDEF";
    uint8_t number[field71_bytes];
    get_field71(payload, number);
    for (int k = 0; k < field71_bytes; ++k) {
        text[2 * k] = hex[number[k] >> 4];
        text[2 * k + 1] = hex[number[k] & 0xF];
    }
    text[2 * field71_bytes] = '\0';
}

}  // namespace

// The value ranges are tested in ascending order, and each test relies on the earlier ones having
// returned. On failure *kind is left alone, so through payload_unpack it stays 0.
int call_field_decode(uint32_t value, int suffix, int i3, const CallsignHashOps* ops, char* out, int* kind) {
    int unused_kind = 0;
    if (kind == nullptr) kind = &unused_kind;
    if (out == nullptr) return -1;
    const char* end = out + call_field_text_bytes;
    out[0] = '\0';

    if (value <= call_value_cq) {
        static const char* const tokens[3] = {"DE", "QRZ", "CQ"};
        append_text(out, end, tokens[value]);
        *kind = field_token;
        return 0;
    }
    if (value < call_value_cq_letters) {
        // Three digits with leading zeros: value 10 is number 7, shown as "CQ 007".
        format_number(append_text(out, end, "CQ "), end, static_cast<int>(value - call_value_cq_number), 3, false);
        *kind = field_cq_modifier;
        return 0;
    }
    if (value < call_value_unused) {
        // The range holds 27^4 = 531441 values, so the first index is at most 26. "DX" is 4 * 27 +
        // 24 = 132, value 1135; its two leading spaces are skipped below.
        const uint32_t v = value - call_value_cq_letters;
        const char letters[5] = {index_to_char(static_cast<int>(v / 19683), charset_space_letter),
                                 index_to_char(static_cast<int>(v / 729 % 27), charset_space_letter),
                                 index_to_char(static_cast<int>(v / 27 % 27), charset_space_letter),
                                 index_to_char(static_cast<int>(v % 27), charset_space_letter), '\0'};
        // An empty modifier (1003) leaves "CQ " with its space: the text shows two spaces after CQ.
        append_text(append_text(out, end, "CQ "), end, skip_char(letters, ' '));
        *kind = field_cq_modifier;
        return 0;
    }
    if (value < call_value_hashed) return -1;
    if (value < call_value_standard) {
        // The range is exactly 2^22 = 4194304 values wide, so the difference is always a 22-bit
        // hash.
        show_hashed(ops, hash_kind_22, value - call_value_hashed, out);  // the suffix flag is not shown
        *kind = field_callsign;
        return 0;
    }

    standard_call_text(value - call_value_standard, out);
    if (std::strlen(out) < 3) {
        // Removes the one or two characters already written, so that a failure leaves out empty.
        out[0] = '\0';
        return -1;
    }
    if (suffix != 0 && i3 == i3_standard_portable) append_text(out + std::strlen(out), end, "/P");
    if (suffix != 0 && i3 == i3_standard) append_text(out + std::strlen(out), end, "/R");
    save_full(ops, out);  // suffix included
    *kind = field_callsign;
    return 0;
}

int payload_unpack(const uint8_t payload[10], const CallsignHashOps* ops, char* text, UnpackInfo* info) {
    UnpackInfo unused_info;
    // info is reset before the null checks, so even a refused call leaves it with zero kinds and
    // offsets of -1.
    if (info == nullptr) info = &unused_info;
    *info = UnpackInfo{0, 0, 0, -1, -1, -1};
    if (payload == nullptr || text == nullptr) return unpack_unknown_type;
    // Terminated before the type is known, so that an unknown type leaves an empty text.
    text[0] = '\0';

    const int i3 = static_cast<int>(get_field(payload, field_i3));
    if (i3 == i3_free_text_or_telemetry) {
        const int n3 = static_cast<int>(get_field(payload, field_n3));
        if (n3 == n3_free_text)
            unpack_free_text(payload, text);
        else if (n3 == n3_telemetry)
            unpack_telemetry(payload, text);
        else
            return unpack_unknown_type;
        info->offset1 = 0;
        return unpack_ok;
    }

    char field1[call_field_text_bytes] = {};
    char field2[call_field_text_bytes] = {};
    char field3[third_field_text_bytes] = {};
    int result = unpack_unknown_type;
    if (i3 == i3_standard || i3 == i3_standard_portable)
        result = unpack_standard(payload, ops, field1, field2, field3, info);
    else if (i3 == i3_compound)
        result = unpack_compound(payload, ops, field1, field2, field3, info);
    else
        return unpack_unknown_type;

    const char* end = text + unpack_text_bytes;
    // A field may hold a space itself ("CQ DX", "R FN42"), so callers need the offsets to tell
    // fields apart. "CQ K1ABC FN42" gives 0, 3 and 9. After a bad first callsign the text starts
    // with the space and offset2 is 1.
    char* p = append_text(append_text(text, end, field1), end, " ");
    info->offset1 = 0;
    info->offset2 = static_cast<int16_t>(p - text);
    p = append_text(p, end, field2);
    if (field3[0] != '\0') {
        p = append_text(p, end, " ");
        info->offset3 = static_cast<int16_t>(p - text);
        append_text(p, end, field3);
    }
    return result;
}

}  // namespace bft8
