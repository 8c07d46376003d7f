// Saving and restoring a decoder object's callsign table as text: a header line, then one callsign
// a line from the least recently heard to the most recently heard, so that restoring them in order
// gives the same table, recency included.
#include <cstring>

#include "bft8x.h"
#include "decoder_object.h"
#include "payload/callsign_store.h"
#include "payload/text.h"

using namespace bft8;

namespace {

const char header[] = "bft8x callsigns 1\n";
constexpr int header_length = sizeof header - 1;
constexpr int longest_call = hash_slot_callsign_bytes - 1;

int saved_size(const CallsignStore& store) {
    int size = header_length + 1;
    for (int32_t e = store.oldest; e >= 0; e = store.entries[e].newer)
        size += static_cast<int>(std::strlen(store.entries[e].callsign)) + 1;
    return size;
}

// The 22-bit hash of a callsign line, false when the line is not one.
bool line_hash(const char* line, int length, uint32_t* hash22) {
    if (length < 1 || length > longest_call) return false;
    // Callsigns as the packer takes them: capital letters, digits and '/'.
    for (int i = 0; i < length; ++i) {
        const char c = line[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/')) return false;
    }
    char call[hash_slot_callsign_bytes] = {};
    std::memcpy(call, line, static_cast<size_t>(length));
    uint64_t value = 0;
    if (!callsign_hash64(call, &value)) return false;
    *hash22 = hash22_of(value);
    return true;
}

// Walks the lines after the header; learn false only checks them. Returns the count or -1.
int walk_lines(CallsignStore* store, const char* text, int size, bool learn) {
    int count = 0;
    int at = header_length;
    while (at < size && text[at] != '\0') {
        int end = at;
        while (end < size && text[end] != '\0' && text[end] != '\n') ++end;
        uint32_t hash22 = 0;
        if (!line_hash(text + at, end - at, &hash22)) return -1;
        if (learn) {
            char call[hash_slot_callsign_bytes] = {};
            std::memcpy(call, text + at, static_cast<size_t>(end - at));
            callsign_store_save(store, call, hash22);
        }
        ++count;
        at = end < size && text[end] == '\n' ? end + 1 : end;
    }
    return count;
}

}  // namespace

extern "C" BFT8X_EXPORT int bft8x_save_callsigns(const bft8x_decoder* decoder, char* text, int size) {
    if (!decoder || size < 0 || (!text && size > 0)) return BFT8X_E_ARGUMENT;
    const CallsignStore& store = decoder->object.callsigns;
    const int needed = saved_size(store);
    if (size < needed) return needed;
    char* p = text;
    std::memcpy(p, header, header_length);
    p += header_length;
    for (int32_t e = store.oldest; e >= 0; e = store.entries[e].newer) {
        const size_t n = std::strlen(store.entries[e].callsign);
        std::memcpy(p, store.entries[e].callsign, n);
        p += n;
        *p++ = '\n';
    }
    *p = '\0';
    return needed;
}

extern "C" BFT8X_EXPORT int bft8x_restore_callsigns(bft8x_decoder* decoder, const char* text, int size) {
    if (!decoder || !text || size < 0) return BFT8X_E_ARGUMENT;
    if (size < header_length || std::memcmp(text, header, header_length) != 0) return BFT8X_E_ARGUMENT;
    CallsignStore* store = &decoder->object.callsigns;
    if (walk_lines(store, text, size, false) < 0) return BFT8X_E_ARGUMENT;
    return walk_lines(store, text, size, true);
}
