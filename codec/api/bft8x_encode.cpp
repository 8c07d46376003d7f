// The bft8x encoding functions: texts to payloads, tones and audio, and payloads back to texts,
// through a decoder object's callsign table when one is given.
#include <climits>
#include <cmath>
#include <cstring>

#include "bft8x.h"
#include "decoder_object.h"
#include "frame/tones.h"
#include "payload/pack.h"
#include "payload/payload_format.h"
#include "payload/unpack.h"
#include "transmit/encode.h"

using namespace bft8;

namespace {

bool blank(const char* text) {
    for (; *text; ++text)
        if (*text != ' ') return false;
    return true;
}

bool all_zero(const uint8_t payload[payload_bytes]) {
    for (int i = 0; i < payload_bytes; ++i)
        if (payload[i] != 0) return false;
    return true;
}

// The callsigns one text packs, for its received form when no object is given. As in an object's
// store, a hash names a callsign only when exactly one of them has it. A text has three words; the
// packer's attempts save at most a few callsigns, and any beyond the room only make a lookup fail.
struct TextCallsigns {
    static constexpr int room = 8;
    char callsign[room][hash_slot_callsign_bytes];
    uint32_t hash22[room];
    int count;
};

uint32_t hash_of_width(uint32_t hash22, int kind) {
    if (kind == hash_kind_12) return hash22 >> 10;
    if (kind == hash_kind_10) return hash22 >> 12;
    return hash22;
}

void save_text_callsign(void* state, const char* callsign, uint32_t hash22) {
    TextCallsigns* t = static_cast<TextCallsigns*>(state);
    char cut[hash_slot_callsign_bytes] = {};
    std::strncpy(cut, callsign, hash_slot_callsign_bytes - 1);
    hash22 &= (1u << 22) - 1;
    for (int i = 0; i < t->count; ++i)
        if (t->hash22[i] == hash22 && std::memcmp(t->callsign[i], cut, sizeof cut) == 0) return;
    if (t->count == TextCallsigns::room) return;
    std::memcpy(t->callsign[t->count], cut, sizeof cut);
    t->hash22[t->count++] = hash22;
}

bool lookup_text_callsign(void* state, int kind, uint32_t hash, char* out) {
    const TextCallsigns* t = static_cast<const TextCallsigns*>(state);
    int matches = 0, match = 0;
    for (int i = 0; i < t->count; ++i)
        if (hash_of_width(t->hash22[i], kind) == hash) ++matches, match = i;
    out[0] = '\0';
    if (matches != 1) return false;
    std::memcpy(out, t->callsign[match], hash_slot_callsign_bytes);
    return true;
}

// An object's store as packing teaches it: a word written in angle brackets (a received form, whose
// callsign travels as a hash) is not learnt when another remembered callsign shares its hash, so
// that packing what was received never turns a hash that names one station into "<...>".
struct GuardedStore {
    CallsignStore* store;
    const char* text;
};

bool bracketed_in(const char* text, const char* callsign) {
    const size_t length = std::strlen(callsign);
    for (const char* open = std::strchr(text, '<'); open; open = std::strchr(open + 1, '<'))
        if (std::strncmp(open + 1, callsign, length) == 0 && open[1 + length] == '>') return true;
    return false;
}

void save_guarded(void* state, const char* callsign, uint32_t hash22) {
    GuardedStore* g = static_cast<GuardedStore*>(state);
    if (bracketed_in(g->text, callsign) && callsign_store_collides(g->store, callsign, hash22)) return;
    callsign_store_save(g->store, callsign, hash22);
}

bool lookup_guarded(void* state, int kind, uint32_t hash, char* out) {
    return callsign_store_lookup(static_cast<GuardedStore*>(state)->store, kind, hash, out);
}

// Packs through the object's store, or through the text's own callsigns when there is no object, so
// that the received form shows the text's callsigns in full wherever a hash singles them out.
int pack_text(bft8x_decoder* decoder, const char* text, int flags, uint8_t payload[payload_bytes], char* received) {
    if (!text || !payload || (flags & ~BFT8X_ENCODE_STRICT) != 0) return BFT8X_E_ARGUMENT;
    if (blank(text)) return BFT8X_E_TEXT;
    TextCallsigns own{};
    GuardedStore guarded = {decoder ? &decoder->object.callsigns : nullptr, text};
    const CallsignHashOps ops = decoder ? CallsignHashOps{lookup_guarded, save_guarded, &guarded}
                                        : CallsignHashOps{lookup_text_callsign, save_text_callsign, &own};
    uint8_t packed[payload_bytes];
    if (payload_pack(text, &ops, packed) != pack_ok || all_zero(packed)) return BFT8X_E_TEXT;
    char shown[unpack_text_bytes] = {};  // copied whole: no stack bytes reach the caller past the NUL
    if (payload_unpack(packed, &ops, shown, nullptr) != unpack_ok) shown[0] = '\0';
    if (received) std::memcpy(received, shown, sizeof shown);
    if ((flags & BFT8X_ENCODE_STRICT) != 0 && std::strcmp(shown, text) != 0) return BFT8X_E_INEXACT;
    std::memcpy(payload, packed, sizeof packed);
    return BFT8X_OK;
}

// Samples of one transmission, or BFT8X_E_RATE when the count is below 1 or beyond an int.
int transmission_size(Protocol protocol, int sample_rate) {
    const int64_t count = transmission_samples(protocol, sample_rate);
    return count < 1 || count > INT_MAX ? BFT8X_E_RATE : static_cast<int>(count);
}

}  // namespace

extern "C" BFT8X_EXPORT int bft8x_encode_size(int protocol, int sample_rate) {
    if (!is_protocol(protocol)) return BFT8X_E_ARGUMENT;
    return transmission_size(protocol_of(protocol), sample_rate);
}

extern "C" BFT8X_EXPORT int bft8x_pack(bft8x_decoder* decoder, const char* text, int flags,
                                       uint8_t payload[BFT8X_PAYLOAD_BYTES], char* received) {
    return pack_text(decoder, text, flags, payload, received);
}

extern "C" BFT8X_EXPORT int bft8x_tones(int protocol, const uint8_t payload[BFT8X_PAYLOAD_BYTES], uint8_t* tones,
                                        int max_tones) {
    if (!is_protocol(protocol) || !payload || !tones) return BFT8X_E_ARGUMENT;
    const Protocol p = protocol_of(protocol);
    const int count = symbol_count[protocol_index(p)];
    if (max_tones < count) return BFT8X_E_TOO_SMALL;
    return tones_from_payload(p, payload, tones);
}

extern "C" BFT8X_EXPORT int bft8x_unpack(bft8x_decoder* decoder, const uint8_t payload[BFT8X_PAYLOAD_BYTES], char* text,
                                         int* i3, int* n3) {
    if (!payload || !text) return BFT8X_E_ARGUMENT;
    CallsignHashOps ops = {nullptr, nullptr, nullptr};
    if (decoder) ops = decoder->object.callsign_ops;
    char shown[unpack_text_bytes] = {};  // copied whole: no stack bytes reach the caller past the NUL
    // The all-zero payload unpacks to an empty free text: no message either.
    if (payload_unpack(payload, &ops, shown, nullptr) != unpack_ok || shown[0] == '\0') {
        text[0] = '\0';
        return BFT8X_E_PAYLOAD;
    }
    std::memcpy(text, shown, sizeof shown);
    const int type = static_cast<int>(get_field(payload, field_i3));
    if (i3) *i3 = type;
    if (n3) *n3 = type == i3_free_text_or_telemetry ? static_cast<int>(get_field(payload, field_n3)) : 0;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT int bft8x_encode(bft8x_decoder* decoder, const char* text, int flags, float frequency,
                                         int sample_rate, int protocol, float* samples, int max_samples,
                                         char* received) {
    if (!text || !samples || (flags & ~BFT8X_ENCODE_STRICT) != 0 || !is_protocol(protocol)) return BFT8X_E_ARGUMENT;
    const Protocol p = protocol_of(protocol);
    const int count = transmission_size(p, sample_rate);
    if (count < 0) return count;
    if (!std::isfinite(frequency) || frequency < 0.0f || static_cast<double>(frequency) > sample_rate / 2.0)
        return BFT8X_E_ARGUMENT;
    uint8_t payload[payload_bytes];
    const int packed = pack_text(decoder, text, flags, payload, received);
    if (packed != BFT8X_OK) return packed;
    if (max_samples < count) return BFT8X_E_TOO_SMALL;
    if (!synthesise_payload(payload, p, frequency, sample_rate, samples)) return BFT8X_E_NO_MEMORY;
    return count;
}
