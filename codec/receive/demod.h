// Soft demodulation of one sync candidate from the spectrogram levels, LDPC decoding and the CRC test.
#pragma once

#include <cstdint>

#include "candidates.h"
#include "record.h"
#include "spectrogram.h"

namespace bft8 {

// The 174 bit metrics of a candidate (positive favouring 1), each a difference of levels in dB;
// symbols outside the filled grid give 0.
void candidate_metrics(const Spectrogram* grid, const Candidate* candidate, float metrics[174]);

// Metrics, scaled to variance 24, then LDPC decoding with max_iterations and the CRC test. Returns
// true and fills *message only when a payload passed the CRC test.
bool decode_candidate(const Spectrogram* grid, const Candidate* candidate, int max_iterations, DecodedMessage* message);

}  // namespace bft8
