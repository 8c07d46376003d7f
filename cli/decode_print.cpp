/*
 * Turns one decoded record into one line of output, as tab-separated fields or as a JSON object,
 * and leaves the line feed to the caller. The text form puts the place in front of the record's
 * numbers and message, while the JSON form is joined from string pieces, with the file name, slot
 * label and message passing through json_string so their bytes cannot break the syntax. Nothing
 * here prints or keeps state, so the functions can be called in any order.
 */
#include "decode_print.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "decode_run.h"

namespace bft8_cli {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates, at most
// U+10FFFF), or 0.
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // Lead bytes for two-byte forms start at 0xC2, because 0xC0 and 0xC1 could only begin overlong
    // ones. ASCII also gets 0 here; json_string handles it before asking.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // This byte exists because n is at least 2. The loop above would accept E0 80 80, but d is
    // then 0x80, below 0xA0, and the sequence is refused.
    unsigned char d = byte(i + 1);
    if (c == 0xE0 && d < 0xA0) return 0;  // overlong
    if (c == 0xED && d > 0x9F) return 0;  // surrogate
    if (c == 0xF0 && d < 0x90) return 0;  // overlong
    if (c == 0xF4 && d > 0x8F) return 0;  // above U+10FFFF
    return n;
}

// A number as JSON writes it; JSON has no infinities or NaN (bft8x gives none, but a line of
// output must parse whatever it holds).
std::string json_number(double v, const char* format) {
    if (!std::isfinite(v)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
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
            // Only one byte is skipped, so valid text right after a broken sequence survives: E2
            // 82 41 becomes two replacement characters and then "A".
            s += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return s + "\"";
}

std::string record_fields(const bft8x_record& r) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.1f\t%.4f\t%.3f\t", static_cast<double>(r.snr),
                  static_cast<double>(r.time), static_cast<double>(r.freq));
    std::string line = numbers;
    line += r.text;
    if (r.ap > BFT8X_AP_NONE) line += "\ta" + std::to_string(r.ap);
    return line;
}

std::string decode_text_line(const bft8x_record& r, const DecodePlace& place, bool with_file) {
    std::string line = with_file && place.file ? *place.file + "\t" : "";
    return line + place.slot + "\t" + record_fields(r);
}

std::string decode_json(const bft8x_record& r, const DecodePlace& place) {
    std::string s = "{";
    // The optional keys bring their own trailing comma, so leaving either out keeps the object
    // valid; slot and decoder are written in every case.
    if (place.file) s += "\"file\":" + json_string(*place.file) + ",";
    s += "\"slot\":" + json_number(place.slot_offset, "%.1f") + ",";
    if (place.utc_known) s += "\"utc\":" + json_string(place.slot) + ",";
    s += std::string("\"decoder\":\"") + decoder_name(r) + "\"";
    s += ",\"snr\":" + json_number(r.snr, "%.1f") + ",\"time\":" + json_number(r.time, "%.4f");
    s += ",\"freq\":" + json_number(r.freq, "%.3f");
    s += ",\"text\":" + json_string(r.text) + ",\"ap\":" + std::to_string(r.ap);
    s += ",\"pass\":" + std::to_string(r.pass) + ",\"protocol\":\"" + protocol_name(r) + "\"";
    s += ",\"i3\":" + std::to_string(r.i3) + ",\"n3\":" + std::to_string(r.n3) + "}";
    return s;
}

}  // namespace bft8_cli
