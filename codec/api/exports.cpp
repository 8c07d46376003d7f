// The six exports of bft8.h, all over the process-wide default context.
#include "bft8.h"

#include <cmath>
#include <cstdint>

#include "default_context.h"
#include "lines.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "receive/decoder.h"
#include "receive/spectrogram.h"
#include "transmit/encode.h"

using namespace bft8;

// Runs the same packer over the same callsign table as bft8_encode and keeps only the verdict; the
// packed bytes in scratch are dropped. A null text counts as not encodable.
extern "C" BFT8_EXPORT int bft8_check(const char* text) {
    if (text == nullptr) return 0;
    uint8_t scratch[payload_bytes];
    // Callsigns met while packing stay in the table, also on refusal.
    return payload_pack(text, &library_hash_ops, scratch) == pack_ok ? 1 : 0;
}

extern "C" BFT8_EXPORT int bft8_encode(const char* text, float frequency, int sample_rate, int protocol, float* samples,
                                       int max_samples) {
    // The text comes first: packing records its callsigns whatever happens afterwards.
    if (!text) return BFT8_ENCODE_BAD_TEXT;
    uint8_t payload[payload_bytes];
    if (payload_pack(text, &library_hash_ops, payload) != pack_ok) return BFT8_ENCODE_BAD_TEXT;

    const Protocol p = protocol_from_int(protocol);
    const int64_t sample_count = transmission_samples(p, sample_rate);
    // A count below 1 is refused here, before it is compared with the buffer size, so the next
    // test only sees a real length. A negative max_samples then falls out there as too small.
    if (sample_count < 1 || !std::isfinite(frequency) || !samples) return BFT8_ENCODE_BAD_ARGUMENT;
    if (sample_count > max_samples) return BFT8_ENCODE_TOO_SMALL;
    if (!synthesise_payload(payload, p, frequency, sample_rate, samples)) return BFT8_ENCODE_NO_MEMORY;
    // The narrowing loses nothing: sample_count is at most max_samples, itself an int.
    return static_cast<int>(sample_count);
}

extern "C" BFT8_EXPORT int bft8_decode(const float* samples, int num_samples, int sample_rate, int protocol, char* out,
                                       int out_size) {
    // The buffer is checked and made an empty string before the samples are looked at, so a caller
    // passing null or no samples still gets a terminated, empty result.
    if (out == nullptr || out_size < 1) return 0;
    LineWriter writer = line_writer(out, out_size);
    if (samples == nullptr || num_samples < 1) return 0;

    const SpectrogramConfig config = {100.0f, 3100.0f, sample_rate, 2, 2, protocol_from_int(protocol)};
    SpectrogramBuilder builder;
    if (!spectrogram_init(&builder, &config)) return 0;
    spectrogram_fill(&builder, samples, num_samples);
    // The sink holds a pointer to writer, which counts the lines on this stack frame, so the count
    // can still be read after the builder is released.
    decode_spectrogram(&builder, &library_hash_ops, line_sink(&writer), nullptr);
    spectrogram_release(&builder);
    return writer.lines;
}

extern "C" BFT8_EXPORT int bft8_decode2(const float* samples, int num_samples, const char* my_call,
                                        const char* his_call, int depth, char* out, int out_size) {
    return deep_decode_lines(default_context(), samples, num_samples, my_call, his_call, depth, out, out_size, nullptr);
}

// The value stays in the default context, the one bft8_decode2 hands to the deep decoder, so it
// holds for later calls until set again.
extern "C" BFT8_EXPORT void bft8_set_hthr(float hthr) { default_context()->settings.hthr = hthr; }

extern "C" BFT8_EXPORT void bft8_set_scale(float scale) { default_context()->settings.scale = scale; }
