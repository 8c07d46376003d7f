// The round-trip property shared by the two payload targets: a payload that unpacks to a text packs
// back to the same payload wherever the text carries every field exactly. Forms that lose
// information are left out, and why is said at each:
//   - hashed callsigns: "<...>" cannot be packed, and a standard message with "<X>" would be sent as
//     a compound one; only the compound message's second-word "<X>" (X at most 9 characters and
//     without a space, so "<X>" is one word that fits) packs back;
//   - telemetry, which the packer never writes;
//   - free text with a leading space (trimmed away) or a 71-bit number of 42^13 or more (its top
//     digit is lost), and free text that now also fits a callsign message;
//   - suffix flags on anything but a standard callsign, and i3 2 without a "/P";
//   - spaces inside a callsign or CQ modifier (they split the word), CQ forms as the second field;
//   - "CQ" followed by a word that reads as a modifier (three digits, or one to four letters);
//   - r_flag on a grid or token, the grid value 32400 (shown as AA00), the grid RR73 (read back as
//     the token) and reports above +99 (only three characters, sign included, are read back);
//   - a compound full callsign of 38^11 or more, with inner or trailing spaces, or shorter than 3;
//     a compound CQ whose callsign a standard message takes first.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "payload/payload_format.h"
#include "payload/unpack.h"

namespace bft8_fuzz {

inline bool is_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}
inline bool is_letters(const std::string& s) {
    return !s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
}

// A standard-message callsign field that packs back to the same value and suffix flag.
inline bool call_field_exact(uint32_t value, int suffix, int i3, bool first) {
    using namespace bft8;
    if (suffix != 0 && value < call_value_standard) return false;  // the flag is not shown
    if (value >= call_value_cq_number && value < call_value_unused && !first) return false;
    char text[call_field_text_bytes] = {};
    int kind = 0;
    if (call_field_decode(value, suffix, i3, nullptr, text, &kind) != 0) return false;
    if (value >= call_value_cq_letters && value < call_value_unused) return std::strchr(text + 3, ' ') == nullptr;
    if (value >= call_value_standard) return std::strchr(text, ' ') == nullptr;
    return true;
}

inline bool standard_exact(const uint8_t* p, const std::string& text) {
    using namespace bft8;
    if (text.find('<') != std::string::npos) return false;
    const int i3 = static_cast<int>(get_field(p, field_i3));
    const uint32_t c1 = static_cast<uint32_t>(get_field(p, field_call1));
    const uint32_t c2 = static_cast<uint32_t>(get_field(p, field_call2));
    const int s1 = static_cast<int>(get_field(p, field_call1_suffix));
    const int s2 = static_cast<int>(get_field(p, field_call2_suffix));
    const bool r = get_field(p, field_r_flag) != 0;
    const uint32_t g = static_cast<uint32_t>(get_field(p, field_grid_report));
    if (!call_field_exact(c1, s1, i3, true) || !call_field_exact(c2, s2, i3, false)) return false;
    if (i3 == i3_standard_portable && s1 == 0 && s2 == 0) return false;
    if (c1 == call_value_cq) {
        // The word after "CQ " is taken as a modifier when it looks like one.
        std::string second =
                text.substr(3, text.find(' ', 3) == std::string::npos ? std::string::npos : text.find(' ', 3) - 3);
        if ((is_digits(second) && second.size() == 3) || (is_letters(second) && second.size() <= 4)) return false;
    }
    const uint32_t grid_squares = 32400;            // 0..32399; 32400 shows as AA00
    if (g < grid_squares) return !r && g != 32373;  // 32373 is the square RR73
    if (g == grid_squares) return false;
    if (g <= report_value_73) return !r;
    return static_cast<int>(g) - report_value_zero <= 99;
}

// Base-38 digits of the compound message's full callsign, most significant first; false when the
// value needs more than 11 digits.
inline bool full_call_digits_of(uint64_t value, int digits[11]) {
    for (int k = 10; k >= 0; --k) {
        digits[k] = static_cast<int>(value % 38);
        value /= 38;
    }
    return value == 0;
}

inline bool compound_exact(const uint8_t* p, const std::string& text) {
    using namespace bft8;
    int digits[11];
    if (!full_call_digits_of(get_field(p, field_full_call), digits)) return false;
    int first = 0;
    while (first < 11 && digits[first] == 0) ++first;
    for (int k = first; k < 11; ++k)
        if (digits[k] == 0) return false;  // a space inside or at the end of the callsign
    if (11 - first < 3) return false;
    const bool cq = get_field(p, field_cq_flag) != 0;
    const bool hashed_second = get_field(p, field_hashed_second) != 0;
    if (cq) {
        if (hashed_second || get_field(p, field_ack) != 0 || get_field(p, field_hashed_call) != 0) return false;
        std::string full = text.substr(3);
        if ((is_digits(full) && full.size() == 3) || (is_letters(full) && full.size() <= 4)) return false;
        // Only a callsign with a '/' past its second character that is no "/P" or "/R" suffix stays
        // out of the standard message.
        size_t slash = full.find('/');
        return slash != std::string::npos && slash >= 2 && full.substr(slash) != "/P" && full.substr(slash) != "/R";
    }
    if (!hashed_second) return false;  // the text starts with the bracketed callsign
    size_t open = text.find('<');
    size_t close = text.find('>');
    if (open == std::string::npos || close == std::string::npos) return false;
    std::string hashed = text.substr(open + 1, close - open - 1);
    // A remembered compound callsign can hold an inner space, which would split the word.
    return hashed != "..." && hashed.size() <= 9 && hashed.find(' ') == std::string::npos;
}

inline bool free_text_exact(const uint8_t* p, const std::string& text) {
    using namespace bft8;
    uint8_t number[field71_bytes];
    get_field71(p, number);
    int top = 0;
    for (int k = 0; k < text_digits; ++k) top = field71_divide(number, 42);
    for (uint8_t b : number)
        if (b != 0) return false;     // 42^13 or more
    return top != 0 || text.empty();  // the first character is a space: trimmed away
}

// Unpacks `payload` (its low three bits ignored) with the library's table, checks the text's bounds
// and, where the form carries every field exactly, that packing the text gives the payload back.
inline void check_unpack_round_trip(const uint8_t payload_in[10]) {
    using namespace bft8;
    uint8_t p[10];
    std::memcpy(p, payload_in, 10);
    p[9] &= 0xF8;
    Guarded<char> text(unpack_text_bytes, '\x5a');
    UnpackInfo info;
    int result = payload_unpack(p, &library_hash_ops, text.data(), &info);
    FUZZ_CHECK(text.guards_intact());
    FUZZ_CHECK(std::memchr(text.data(), 0, unpack_text_bytes) != nullptr);
    std::string t(text.data());
    FUZZ_CHECK(result == unpack_ok || result == unpack_bad_call1 || result == unpack_bad_call2 ||
               result == unpack_unknown_type);
    if (result == unpack_unknown_type) FUZZ_CHECK(t.empty());
    if (result != unpack_ok) return;

    const int i3 = static_cast<int>(get_field(p, field_i3));
    const int n3 = static_cast<int>(get_field(p, field_n3));
    bool exact;
    if (i3 == i3_free_text_or_telemetry && n3 == n3_telemetry) {
        FUZZ_CHECK(t.size() == 18 && t.find_first_not_of("0123456789ABCDEF") == std::string::npos);
        FUZZ_CHECK(t[0] <= '7');
        return;
    }
    if (i3 == i3_free_text_or_telemetry) {
        FUZZ_CHECK(t.size() <= 13);
        exact = free_text_exact(p, t);
    } else if (i3 == i3_compound) {
        exact = compound_exact(p, t);
    } else {
        exact = standard_exact(p, t);
    }

    uint8_t again[10];
    std::memset(again, 0xEE, sizeof again);
    int packed = payload_pack(t.c_str(), &library_hash_ops, again);
    if (i3 == i3_free_text_or_telemetry) {
        FUZZ_CHECK(packed == pack_ok);  // at most 13 charset_text characters: free text at worst
        if (get_field(again, field_i3) != i3_free_text_or_telemetry) return;  // now a callsign message
    }
    if (!exact) return;
    FUZZ_CHECK(packed == pack_ok);
    if (std::memcmp(again, p, 10) != 0) {
        std::fprintf(stderr, "text \"%s\" packs back differently\n", t.c_str());
        fail("round trip");
    }
}

}  // namespace bft8_fuzz
