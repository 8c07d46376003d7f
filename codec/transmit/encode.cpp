/*
 * Turns a payload into audio by mapping it to tones and synthesising them with the protocol's
 * shaping constant. Both functions derive the symbol length from the same call, so sizing and
 * synthesis agree on it.
 */
#include "encode.h"

#include "frame/tones.h"
#include "waveform.h"

namespace bft8 {

int64_t transmission_samples(Protocol protocol, int sample_rate) {
    const int index = protocol_index(protocol);
    const int n = samples_per_symbol(sample_rate, symbol_period[index]);
    // FT8 at 12000 Hz gives 79 x 1920 = 151680.
    return n < 1 ? 0 : static_cast<int64_t>(symbol_count[index]) * n;
}

bool synthesise_payload(const uint8_t payload[payload_bytes], Protocol protocol, float frequency, int sample_rate,
                        float* samples) {
    const int index = protocol_index(protocol);
    uint8_t tones[max_symbol_count];
    const int symbols = tones_from_payload(protocol, payload, tones);
    const int n = samples_per_symbol(sample_rate, symbol_period[index]);
    return gfsk_synthesise(tones, symbols, n, gfsk_shaping[index], frequency, sample_rate, samples);
}

}  // namespace bft8
