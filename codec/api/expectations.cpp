#include "expectations.h"

#include <cstdio>
#include <cstring>

#include "payload/pack.h"
#include "payload/unpack.h"

namespace bft8 {

namespace {

constexpr int text_bytes = 64;       // an expected message's text; longer is cut as snprintf cuts it
constexpr int call_text_bytes = 16;  // a callsign as decodes read it, and its NUL
const char* const reply_words[expected_replies] = {"RRR", "RR73", "73"};

bool given(const char* call) { return call != nullptr && call[0] != '\0'; }

// Packs a formatted text. The calls as given are packed even when the text was cut (the deep
// decoder of bft8_decode2 takes any strings); on the air, only whole texts.
void pack_expected(ExpectedCalls form, const CallsignHashOps* ops, ExpectedMessage* out, const char* format,
                   const char* a, const char* b = "", const char* c = "") {
    char text[text_bytes];
    const int written = std::snprintf(text, sizeof text, format, a, b, c);
    const bool whole = form == ExpectedCalls::as_given ? written >= 0 : written > 0 && written < text_bytes;
    out->packed = whole && payload_pack(text, ops, out->payload) == pack_ok;
}

// A standard callsign as the messages naming it read once decoded: the packer folds some spellings
// into others ("Q" and a letter travel as "3X" does), so a message to a station typed as "QD5D"
// reads "3XD5D ...", and the a-priori passes must expect the latter. Other calls stay as given.
const char* on_air_call(const char* call, const CallsignHashOps* ops, char out[call_text_bytes]) {
    if (call == nullptr || call[0] == '\0') return call;
    const size_t length = std::strlen(call);
    if (length >= call_text_bytes || standard_call_value(call, static_cast<int>(length)) < 0) return call;
    char text[call_text_bytes + 16];
    std::snprintf(text, sizeof text, "%s AA1AA FN42", call);
    uint8_t payload[payload_bytes];
    if (payload_pack(text, ops, payload) != pack_ok) return call;
    char shown[unpack_text_bytes];
    const CallsignHashOps lookup = {ops->lookup_callsign, nullptr, ops->context};
    if (payload_unpack(payload, &lookup, shown, nullptr) != unpack_ok) return call;
    const char* space = std::strchr(shown, ' ');
    const size_t word = space ? static_cast<size_t>(space - shown) : std::strlen(shown);
    if (word == 0 || word >= call_text_bytes || std::memchr(shown, '<', word) != nullptr) return call;
    std::memcpy(out, shown, word);
    out[word] = '\0';
    return out;
}

void word_of(const char* call, ExpectedWord* word) {
    word->known = call != nullptr && std::strlen(call) < expected_word_bytes;
    std::snprintf(word->text, sizeof word->text, "%s", word->known ? call : "");
}

// The deep decoder's messages: to the own callsign, then with both and the three replies.
void compile_calls(const char* own, const char* worked, ExpectedCalls form, const CallsignHashOps* ops,
                   Expectations* out) {
    if (!given(own)) return;
    pack_expected(form, ops, &out->to_own, "%s AA1AA FN42", own);
    if (!given(worked)) return;
    pack_expected(form, ops, &out->both, "%s %s FN42", own, worked);
    for (int i = 0; i < expected_replies; ++i)
        pack_expected(form, ops, &out->replies[i], "%s %s %s", own, worked, reply_words[i]);
}

}  // namespace

void expectations_compile(const char* own, const char* worked, int contact_state, ExpectedCalls form,
                          const CallsignHashOps* ops, Expectations* out) {
    std::memset(out, 0, sizeof *out);
    out->contact_state = contact_state;
    if (form == ExpectedCalls::none) return;
    char own_on_air[call_text_bytes];
    char worked_on_air[call_text_bytes];
    if (form == ExpectedCalls::on_air) {
        own = on_air_call(own, ops, own_on_air);
        worked = on_air_call(worked, ops, worked_on_air);
    }
    out->own_given = given(own);
    out->worked_given = given(worked);
    word_of(own, &out->first_word);
    word_of(worked, &out->second_word);
    compile_calls(own, worked, form, ops, out);
    if (form != ExpectedCalls::on_air) return;
    if (given(worked)) pack_expected(form, ops, &out->worked_cq, "CQ %s FN42", worked);
    pack_expected(form, ops, &out->any_cq, "%s", "CQ AA1AA FN42");
    pack_expected(form, ops, &out->cq_modifier, "%s", "CQ DX AA1AA FN42");
}

void expectations_note_calls(const char* own, const char* worked, ExpectedCalls form, const CallsignHashOps* ops) {
    if (form == ExpectedCalls::none || !given(own)) return;
    ExpectedMessage unused;
    if (given(worked))
        pack_expected(form, ops, &unused, "%s %s FN42", own, worked);
    else
        pack_expected(form, ops, &unused, "%s AA1AA FN42", own);
}

}  // namespace bft8
