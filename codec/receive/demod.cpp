/*
 * Demodulates one candidate position into a checked payload. Grid levels become one soft metric
 * per codeword bit, positive when a 1 is more likely; these are scaled to a common spread, run
 * through the LDPC decoder and accepted only if every parity check and the CRC hold. Symbols
 * outside the grid contribute zero metrics, so a frame cut off at either end can still be tried.
 * The output message is written only after all checks pass.
 */
#include "demod.h"

#include <cmath>
#include <cstring>

#include "frame/crc.h"
#include "frame/ldpc_decode.h"
#include "frame/ldpc_tables.h"
#include "frame/tones.h"

namespace bft8 {

namespace {

float max4(float a, float b, float c, float d) {
    float ab = a > b ? a : b;
    float cd = c > d ? c : d;
    return ab > cd ? ab : cd;
}

float max2(float a, float b) { return a > b ? a : b; }

// Levels in dB of the tones that carry each value v of the data symbol in block j.
void value_levels(const Spectrogram* grid, const Candidate* c, int j, const uint8_t* gray_map, int values,
                  float* levels) {
    const uint8_t* row = grid->levels + static_cast<long>(j) * grid->bytes_per_block +
                         (c->time_step * grid->freq_steps + c->freq_step) * grid->bin_count + c->base_bin;
    for (int v = 0; v < values; ++v) levels[v] = static_cast<float>(row[gray_map[v]]) * 0.5f - 120.0f;
}

// Guards the row arithmetic in value_levels, which has no bounds checks for columns or sub-steps.
// With 8 tones and 960 columns the last usable base_bin is 952. start_block is not tested here
// because candidate_metrics checks each block.
bool candidate_fits(const Spectrogram* grid, const Candidate* c) {
    const int tones = grid->protocol == Protocol::ft8 ? 8 : 4;
    return c->time_step < grid->time_steps && c->freq_step < grid->freq_steps && c->base_bin >= 0 &&
           c->base_bin + tones <= grid->bin_count;
}

// Scales the metrics to variance 24 (the mean is kept). False when there is no spread to scale.
bool scale_metrics(float* metrics) {
    const float r = 0.0057471264f;  // 1 / 174
    float sum = 0.0f, squares = 0.0f;
    for (int n = 0; n < ldpc_codeword_bits; ++n) {
        sum += metrics[n];
        squares += metrics[n] * metrics[n];
    }
    const float variance = (squares - sum * sum * r) * r;
    // Written as a negation so that a NaN variance is refused too. Metrics that are all zero, as
    // when no data symbol lies on the grid, also end here.
    if (!(variance > 0.0f)) return false;
    // A variance of 6 gives a factor of 2. The factor is positive, so no metric changes sign.
    const float factor = sqrtf(24.0f / variance);
    for (int n = 0; n < ldpc_codeword_bits; ++n) metrics[n] *= factor;
    return true;
}

}  // namespace

void candidate_metrics(const Spectrogram* grid, const Candidate* c, float metrics[174]) {
    const bool ft8 = grid->protocol == Protocol::ft8;
    // Both protocols fill all 174 metrics: 58 symbols of 3 bits or 87 symbols of 2 bits.
    const int symbols = ft8 ? 58 : 87;
    for (int i = 0; i < symbols; ++i) {
        const int j = c->start_block + (ft8 ? ft8_frame_symbol(i) : ft4_frame_symbol(i));
        const bool inside = j >= 0 && j < grid->filled_blocks;
        float L[8];
        if (ft8) {
            float* m = metrics + 3 * i;
            if (!inside) {
                m[0] = m[1] = m[2] = 0.0f;
                continue;
            }
            value_levels(grid, c, j, ft8_gray_map, 8, L);
            // Each bit compares the loudest tone among values with that bit set against the
            // loudest among the rest, highest bit first. If value 5 (binary 101) stands 10 dB
            // above seven equal tones, the metrics are +10, -10, +10.
            m[0] = max4(L[4], L[5], L[6], L[7]) - max4(L[0], L[1], L[2], L[3]);
            m[1] = max4(L[2], L[3], L[6], L[7]) - max4(L[0], L[1], L[4], L[5]);
            m[2] = max4(L[1], L[3], L[5], L[7]) - max4(L[0], L[2], L[4], L[6]);
        } else {
            float* m = metrics + 2 * i;
            if (!inside) {
                m[0] = m[1] = 0.0f;
                continue;
            }
            value_levels(grid, c, j, ft4_gray_map, 4, L);
            m[0] = max2(L[2], L[3]) - max2(L[0], L[1]);
            m[1] = max2(L[1], L[3]) - max2(L[0], L[2]);
        }
    }
}

bool decode_candidate(const Spectrogram* grid, const Candidate* candidate, int max_iterations,
                      DecodedMessage* message) {
    if (!candidate_fits(grid, candidate)) return false;
    float metrics[ldpc_codeword_bits];
    candidate_metrics(grid, candidate, metrics);
    if (!scale_metrics(metrics)) return false;

    uint8_t decisions[ldpc_codeword_bits];
    int unsatisfied = ldpc_parity_bits;
    ldpc_belief_decode(metrics, max_iterations, decisions, &unsatisfied);
    if (unsatisfied > 0) return false;

    uint8_t payload_with_crc[12] = {};
    for (int n = 0; n < ldpc_message_bits; ++n) {
        // Bits are packed from the top of each byte: bit 10 sets 0x20 in byte 1.
        if (decisions[n] != 0) payload_with_crc[n / 8] |= static_cast<uint8_t>(0x80u >> (n % 8));
    }
    uint16_t crc = 0;
    if (!crc14_verify(payload_with_crc, &crc)) return false;

    std::memcpy(message->payload, payload_with_crc, sizeof message->payload);
    if (grid->protocol == Protocol::ft4) {
        // The CRC is verified over the scrambled bits, so the FT4 scramble may be removed only
        // after that check.
        for (int k = 0; k < 10; ++k) message->payload[k] ^= ft4_scramble_vector[k];
    }
    message->crc = crc;
    return true;
}

}  // namespace bft8
