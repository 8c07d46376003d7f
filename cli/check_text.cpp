#include "check_text.h"

#include <cctype>
#include <cstring>

#include "bft8.h"
#include "payload/charset.h"
#include "payload/pack.h"
#include "payload/payload_format.h"
#include "payload/text.h"
#include "payload/unpack.h"

namespace bft8_cli {

namespace {

struct Words {
    char w1[12] = {}, w2[12] = {}, w3[20] = {};
    bool more = false;  // a fourth word follows
};

// The packer's own split into three words: "CQ" with a valid modifier counts as one word.
Words split_like_packer(const char* text) {
    Words w;
    const char* p;
    if (bft8::text_starts_with(text, "CQ ")) {
        if (bft8::cq_modifier_value(text) >= 0) {
            std::memcpy(w.w1, "CQ ", 3);
            p = bft8::next_word(w.w1 + 3, 9, text + 3);
        } else {
            std::memcpy(w.w1, "CQ", 2);
            p = text + 3;
        }
    } else {
        p = bft8::next_word(w.w1, sizeof w.w1, text);
    }
    p = bft8::next_word(w.w2, sizeof w.w2, p);
    p = bft8::next_word(w.w3, sizeof w.w3, p);
    w.more = *p != '\0';
    return w;
}

// Why the text cannot go as free text (it is refused, so one of the two holds), as a phrase that
// follows "it" (with_verb) or "and".
std::string free_text_problem(const std::string& text, bool with_verb) {
    if (text.size() > 13) return with_verb ? "is longer than 13 characters" : "longer than 13 characters";
    for (char c : text)
        if (bft8::char_to_index(c, bft8::charset_text) < 0)
            return std::string("contains a character free text cannot carry: '") + c + "'";
    return with_verb ? "cannot be free text" : "not free text";
}

// Why a word cannot fill a callsign field of either callsign message, or "" when it could.
std::string callsign_problem(const char* word) {
    size_t n = std::strlen(word);
    if (n == 0) return "there is no such word";
    if (word[0] == '<') return "a callsign in angle brackets fits only as the second word";
    if (bft8::text_equals(word, "DE") || bft8::text_equals(word, "QRZ") || bft8::text_starts_with(word, "CQ"))
        return "";
    for (size_t i = 0; i < n && i < 11; ++i)
        if (bft8::char_to_index(word[i], bft8::charset_call) < 0)
            return std::string("no callsign holds '") + word[i] + "'";
    if (n < 3) return "too short for a callsign";
    return "";
}

std::string upper_case(const std::string& s) {
    std::string u = s;
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::string message_type(const uint8_t payload[10]) {
    switch (bft8::get_field(payload, bft8::field_i3)) {
        case bft8::i3_standard: return "standard message";
        case bft8::i3_standard_portable: return "standard message with /P";
        case bft8::i3_compound: return "compound-callsign message";
        case bft8::i3_free_text_or_telemetry:
            return bft8::get_field(payload, bft8::field_n3) == bft8::n3_free_text ? "free text" : "telemetry";
        default: return "unknown message type";
    }
}

}  // namespace

std::string refusal_reason(const std::string& text) {
    Words w = split_like_packer(text.c_str());
    std::string reason;
    if (w.more) {
        reason = "more than three words and " + free_text_problem(text, false);
    } else {
        std::string p1 = callsign_problem(w.w1), p2 = callsign_problem(w.w2);
        std::string who = !p1.empty() ? std::string(w.w1) : std::string(w.w2);
        std::string why = !p1.empty() ? p1 : p2;
        std::string free_problem = free_text_problem(text, true);
        if (why.empty())
            reason = "no callsign message takes these words, and as free text it " + free_problem;
        else if (w.w2[0] == '\0' && p1.empty())
            reason = "one word alone goes only as free text, and it " + free_problem;
        else
            reason = "'" + who + "' cannot be a callsign (" + why + "), and as free text the message " + free_problem;
    }
    std::string upper = upper_case(text);
    if (upper != text) {
        reason += "; nothing folds case, so write it in capital letters";
        if (bft8_check(upper.c_str())) reason += ": '" + upper + "' can be sent";
    }
    return reason;
}

TextVerdict judge_text(const std::string& text) {
    TextVerdict v;
    uint8_t payload[10] = {};
    if (!bft8_check(text.c_str()) ||
        bft8::payload_pack(text.c_str(), &bft8::library_hash_ops, payload) != bft8::pack_ok) {
        v.detail = refusal_reason(text);
        return v;
    }
    v.sendable = true;
    v.detail = message_type(payload);
    char received[bft8::unpack_text_bytes] = {};
    if (bft8::payload_unpack(payload, &bft8::library_hash_ops, received, nullptr) == bft8::unpack_ok &&
        text != received) {
        v.detail += std::string(", received as '") + received + "'";
        if (std::strchr(received, '<'))
            v.detail +=
                    " (a callsign in angle brackets travels as a hash; a receiver shows it once it has heard it in "
                    "full)";
    }
    return v;
}

bool is_blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

const char blank_text_warning[] = "an empty or blank text packs to the all-zero payload, which receivers never decode";

}  // namespace bft8_cli
