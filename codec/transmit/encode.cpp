// The export bft8_encode: message text to the audio of one FT8 or FT4 transmission.
#include <cmath>
#include <cstdint>

#include "bft8.h"
#include "interface/protocol.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "tones.h"
#include "waveform.h"

extern "C" BFT8_EXPORT int bft8_encode(const char* text, float frequency, int sample_rate, int protocol,
                                       float* samples, int max_samples) {
    using namespace bft8;
    // The text comes first: packing records its callsigns whatever happens afterwards.
    if (!text) return BFT8_ENCODE_BAD_TEXT;
    uint8_t payload[payload_bytes];
    if (payload_pack(text, &library_hash_ops, payload) != pack_ok) return BFT8_ENCODE_BAD_TEXT;

    Protocol p = protocol_from_int(protocol);
    int index = protocol_index(p);
    int n = samples_per_symbol(sample_rate, symbol_period[index]);
    if (n < 1 || !std::isfinite(frequency) || !samples) return BFT8_ENCODE_BAD_ARGUMENT;
    // Up to 79 x 3.4e8 at the largest rates: counted in 64 bits, refused before any allocation.
    int64_t sample_count = static_cast<int64_t>(symbol_count[index]) * n;
    if (sample_count > max_samples) return BFT8_ENCODE_TOO_SMALL;

    uint8_t tones[max_symbol_count];
    if (p == Protocol::ft4)
        ft4_tones_from_payload(payload, tones);
    else
        ft8_tones_from_payload(payload, tones);
    if (!gfsk_synthesise(tones, symbol_count[index], n, gfsk_shaping[index], frequency, sample_rate, samples))
        return BFT8_ENCODE_NO_MEMORY;
    return static_cast<int>(sample_count);
}
