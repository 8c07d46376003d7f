// A payload to the audio of one FT8 or FT4 transmission.
#pragma once

#include <cstdint>

#include "common/protocol.h"

namespace bft8 {

// Samples of one transmission at sample_rate: symbols x samples_per_symbol, counted in 64 bits (up
// to 79 x 3.4e8 at the largest rates); 0 when the rate gives less than one sample per symbol.
int64_t transmission_samples(Protocol protocol, int sample_rate);

// Writes the transmission_samples(protocol, sample_rate) samples of the payload's tones with tone 0
// at frequency (finite). Returns false, having written nothing, when working memory cannot be
// obtained.
bool synthesise_payload(const uint8_t payload[payload_bytes], Protocol protocol, float frequency, int sample_rate,
                        float* samples);

}  // namespace bft8
