/*
 * Explains in words what the message packer would do with a text. Everything rests on one library
 * call, whose filled-in record says either which message type carries the text or which fault each
 * reading of it has. judge_text is the entry point: it words the type for an accepted text and
 * hands a refused one to refusal_reason. That combines the callsign faults of the first two words
 * with the free-text fault, then tries the text again in capitals.
 */
#include "check_text.h"

#include <cctype>
#include <cstring>

#include "bft8x.h"

namespace bft8_cli {

namespace {

// bft8x_describe_text, which fills every field for any text but a null one.
bft8x_text_info describe(const std::string& text, int* result) {
    // The size is set before the call, so the library can tell which layout of the struct the
    // caller was built with.
    bft8x_text_info info{};
    info.size = sizeof info;
    *result = bft8x_describe_text(text.c_str(), &info);
    return info;
}

std::string quoted_char(int c) { return std::string("'") + static_cast<char>(c) + "'"; }

// Why the text cannot go as free text (it is refused, so one of the faults holds), as a phrase that
// follows "it" (with_verb) or "and".
std::string free_text_problem(const bft8x_text_info& info, bool with_verb) {
    // The character fault ignores with_verb because its phrase brings its own verb and reads well
    // in both places: "it contains ..." and "more than three words and contains ...".
    switch (info.free_text_fault) {
        case BFT8X_FREE_TEXT_LONG: return with_verb ? "is longer than 13 characters" : "longer than 13 characters";
        case BFT8X_FREE_TEXT_CHARACTER:
            return "contains a character free text cannot carry: " + quoted_char(info.free_text_char);
        default: return with_verb ? "cannot be free text" : "not free text";
    }
}

// Why a word cannot fill a callsign field, or "" when it could.
std::string callsign_problem(const bft8x_text_info& info, int word) {
    // The index word counts from 0; reason_from asks about words 0 and 1 only.
    switch (info.call_fault[word]) {
        case BFT8X_CALL_MISSING: return "there is no such word";
        case BFT8X_CALL_BRACKETS: return "a callsign in angle brackets fits only as the second word";
        case BFT8X_CALL_CHARACTER: return "no callsign holds " + quoted_char(info.call_char[word]);
        case BFT8X_CALL_SHORT: return "too short for a callsign";
        default: return "";
    }
}

std::string upper_case(const std::string& s) {
    std::string u = s;
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The message types (i3, and n3 under i3 0) the packer makes, as the protocol numbers them.
constexpr int i3_free_text_or_telemetry = 0;
constexpr int n3_free_text = 0;
constexpr int i3_standard = 1;
constexpr int i3_standard_portable = 2;  // the standard message whose suffix flags mean "/P"
constexpr int i3_compound = 4;

std::string message_type(const bft8x_text_info& info) {
    switch (info.i3) {
        // n3 is looked at only under i3 0, where it tells free text from telemetry.
        case i3_free_text_or_telemetry: return info.n3 == n3_free_text ? "free text" : "telemetry";
        case i3_standard: return "standard message";
        case i3_standard_portable: return "standard message with /P";
        case i3_compound: return "compound-callsign message";
        default: return "unknown message type";
    }
}

bool sendable(const std::string& text) {
    int result = 0;
    describe(text, &result);
    return result == BFT8X_OK;
}

// Goes from the most general fault to the most specific. The first word's callsign fault wins over
// the second's, so only one word is ever blamed.
std::string reason_from(const bft8x_text_info& info) {
    if (info.words == 0) return blank_text_warning;
    if (info.words > 3) return "more than three words and " + free_text_problem(info, false);
    const std::string p1 = callsign_problem(info, 0), p2 = callsign_problem(info, 1);
    const std::string who = !p1.empty() ? info.word[0] : info.word[1];
    const std::string why = !p1.empty() ? p1 : p2;
    const std::string free_problem = free_text_problem(info, true);
    if (why.empty()) return "no callsign message takes these words, and as free text it " + free_problem;
    // With a single word that could be a callsign, the fault found is the missing second word.
    // Without this case the message would blame that absent word as a bad callsign.
    if (info.call_fault[1] == BFT8X_CALL_MISSING && p1.empty())
        return "one word alone goes only as free text, and it " + free_problem;
    return "'" + who + "' cannot be a callsign (" + why + "), and as free text the message " + free_problem;
}

}  // namespace

// Expects a text that was refused; for one that can be sent the reason would be meaningless.
std::string refusal_reason(const std::string& text) {
    int result = 0;
    std::string reason = reason_from(describe(text, &result));
    const std::string upper = upper_case(text);
    // The capitals hint appears whenever the text has lower-case letters, but the capital form is
    // offered only after the packer has accepted it, since it may still be too long, for instance.
    if (upper != text) {
        reason += "; nothing folds case, so write it in capital letters";
        if (sendable(upper)) reason += ": '" + upper + "' can be sent";
    }
    return reason;
}

TextVerdict judge_text(const std::string& text) {
    TextVerdict v;
    int result = 0;
    const bft8x_text_info info = describe(text, &result);
    if (result != BFT8X_OK) {
        v.detail = refusal_reason(text);
        return v;
    }
    v.sendable = true;
    v.detail = message_type(info);
    // What a receiver shows can differ from what was typed, so the received form is added only
    // when the two are not equal.
    if (text != info.received) {
        v.detail += std::string(", received as '") + info.received + "'";
        if (std::strchr(info.received, '<'))
            v.detail +=
                    " (a callsign in angle brackets travels as a hash; a receiver shows it once it has heard it in "
                    "full)";
    }
    return v;
}

// An empty text counts as blank too, because the search finds nothing in it. Only the space
// character counts, so a tab makes a text not blank.
bool is_blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to its source file.
const char blank_text_warning[] = "an empty or blank text packs to the all-zero payload, which receivers never decode";

}  // namespace bft8_cli
