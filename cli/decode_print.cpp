#include "decode_print.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bft8_cli {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates, at most
// U+10FFFF), or 0.
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    unsigned char d = byte(i + 1);
    if (c == 0xE0 && d < 0xA0) return 0;  // overlong
    if (c == 0xED && d > 0x9F) return 0;  // surrogate
    if (c == 0xF0 && d < 0x90) return 0;  // overlong
    if (c == 0xF4 && d > 0x8F) return 0;  // above U+10FFFF
    return n;
}

// The library's printed number when it is one (it always is), else JSON's null.
std::string json_number(const std::string& field) {
    if (field.empty()) return "null";
    char* end = nullptr;
    double v = std::strtod(field.c_str(), &end);
    bool plain = field.find_first_not_of("+-.0123456789") == std::string::npos && field[0] != '+';
    return (*end == '\0' && std::isfinite(v) && plain) ? field : "null";
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string s = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            s += esc;
            ++i;
        } else if (c < 0x80) {
            s += static_cast<char>(c);
            ++i;
        } else if (size_t n = utf8_length(text, i)) {
            s.append(text, i, n);
            i += n;
        } else {
            s += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return s + "\"";
}

std::string decode_text_line(const DecodeLine& d, const DecodePlace& place, bool with_file) {
    std::string line = with_file && place.file ? *place.file + "\t" : "";
    return line + place.slot + "\t" + d.line;
}

std::string decode_json(const DecodeLine& d, const char* decoder, const DecodePlace& place) {
    std::string s = "{";
    if (place.file) s += "\"file\":" + json_string(*place.file) + ",";
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.1f", place.slot_offset);
    s += std::string("\"slot\":") + offset + ",";
    if (place.utc_known) s += "\"utc\":" + json_string(place.slot) + ",";
    s += "\"decoder\":" + json_string(decoder);
    // The numbers are the library's own printed fields, which are valid JSON numbers as they stand.
    s += ",\"snr\":" + json_number(d.snr_field) + ",\"time\":" + json_number(d.time_field);
    s += ",\"freq\":" + json_number(d.freq_field);
    s += ",\"text\":" + json_string(d.text) + ",\"ap\":" + std::to_string(d.ap) + "}";
    return s;
}

}  // namespace bft8_cli
