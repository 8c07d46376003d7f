// bft8x_describe_text: how a text packs, or what keeps each of the packer's readings of it from
// fitting, in terms a program can put to its user.
#include <cstring>

#include "bft8x.h"
#include "payload/charset.h"
#include "payload/pack.h"
#include "payload/payload_format.h"
#include "payload/text.h"
#include "struct_layout.h"

using namespace bft8;

namespace {

constexpr int first_callsign_characters = 11;  // the callsign field reads no more of a word
constexpr int shortest_callsign = 3;           // no callsign has fewer characters

bool blank(const char* text) {
    for (; *text; ++text)
        if (*text != ' ') return false;
    return true;
}

// Why a word cannot fill a callsign field, and the character at fault.
int call_fault(const char* word, bool second, int* at_fault) {
    *at_fault = 0;
    const size_t length = std::strlen(word);
    if (length == 0) return BFT8X_CALL_MISSING;
    // A hashed callsign in angle brackets is the compound message's second callsign.
    if (word[0] == '<') return second ? BFT8X_CALL_FITS : BFT8X_CALL_BRACKETS;
    if (text_equals(word, "DE") || text_equals(word, "QRZ") || text_starts_with(word, "CQ")) return BFT8X_CALL_FITS;
    for (size_t i = 0; i < length && i < first_callsign_characters; ++i) {
        if (char_to_index(word[i], charset_call) < 0) {
            *at_fault = static_cast<unsigned char>(word[i]);
            return BFT8X_CALL_CHARACTER;
        }
    }
    return length < shortest_callsign ? BFT8X_CALL_SHORT : BFT8X_CALL_FITS;
}

// Why the whole text cannot be free text, and the character at fault.
int free_text_fault(const char* text, int* at_fault) {
    *at_fault = 0;
    if (blank(text)) return BFT8X_FREE_TEXT_BLANK;
    if (std::strlen(text) > static_cast<size_t>(text_digits)) return BFT8X_FREE_TEXT_LONG;
    for (const char* c = text; *c; ++c) {
        if (char_to_index(*c, charset_text) < 0) {
            *at_fault = static_cast<unsigned char>(*c);
            return BFT8X_FREE_TEXT_CHARACTER;
        }
    }
    return BFT8X_FREE_TEXT_FITS;
}

// The packer's words, counted as it reads them: a missing word ends the count, a fourth counts 4.
int word_count(const PackWords& w, const char* rest) {
    if (*rest != '\0') return 4;
    if (w.w3[0] != '\0') return 3;
    if (w.w2[0] != '\0') return 2;
    return w.w1[0] != '\0' ? 1 : 0;
}

void describe(const char* text, bft8x_text_info* info) {
    PackWords w;
    const char* rest = pack_words_split(text, &w);
    info->words = word_count(w, rest);
    static_assert(sizeof w.w3 <= BFT8X_TEXT_SIZE, "every word the packer reads fits a text buffer");
    std::memcpy(info->word[0], w.w1, sizeof w.w1);
    std::memcpy(info->word[1], w.w2, sizeof w.w2);
    std::memcpy(info->word[2], w.w3, sizeof w.w3);
    info->call_fault[0] = call_fault(w.w1, false, &info->call_char[0]);
    info->call_fault[1] = call_fault(w.w2, true, &info->call_char[1]);
    info->free_text_fault = free_text_fault(text, &info->free_text_char);
}

}  // namespace

extern "C" BFT8X_EXPORT int bft8x_describe_text(const char* text, bft8x_text_info* info) {
    if (!text || !info) return BFT8X_E_ARGUMENT;
    if (!layout_known(GrowingStruct::text_info, info->size)) return BFT8X_E_VERSION;
    bft8x_text_info full{};
    full.size = sizeof full;
    describe(text, &full);
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    const int result = bft8x_pack(nullptr, text, 0, payload, full.received);
    if (result == BFT8X_OK) {
        char shown[BFT8X_TEXT_SIZE];
        bft8x_unpack(nullptr, payload, shown, &full.i3, &full.n3);
    } else {
        full.i3 = full.n3 = -1;
        std::memset(full.received, 0, sizeof full.received);
    }
    layout_deliver(&full, info, info->size);
    return result == BFT8X_OK ? BFT8X_OK : BFT8X_E_TEXT;
}
