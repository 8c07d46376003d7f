#include "decoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bft8.h"
#include "demod.h"
#include "payload/callsign_table.h"
#include "payload/unpack.h"
#include "transmit/tones.h"

namespace bft8 {

namespace {

// Noise columns, relative to tone 0 of the candidate, for both protocols.
constexpr int noise_offsets[7] = {-12, -8, -4, 8, 12, 16, 20};

struct DecodedTable {
    DecodedMessage entries[max_decoded_messages];
    int count;
};

bool same_message(const DecodedMessage& a, const DecodedMessage& b) {
    return a.crc == b.crc && std::memcmp(a.payload, b.payload, sizeof a.payload) == 0;
}

bool already_decoded(const DecodedTable& table, const DecodedMessage& message) {
    for (int i = 0; i < table.count; ++i) {
        if (same_message(table.entries[i], message)) return true;
    }
    return false;
}

int build_tones(Protocol protocol, const uint8_t* payload, uint8_t* tones) {
    if (protocol == Protocol::ft4) {
        ft4_tones_from_payload(payload, tones);
        return ft4_symbol_count;
    }
    ft8_tones_from_payload(payload, tones);
    return ft8_symbol_count;
}

float snr_from_sums(double signal, int signal_count, double noise, int noise_count) {
    if (signal_count == 0 || noise_count == 0) return -24.0f;
    const double mean_signal = signal / signal_count;
    const double mean_noise = noise / noise_count;
    const double excess = mean_signal - mean_noise > 1e-12 ? mean_signal - mean_noise : 1e-12;
    // 10 log10(400): from the power of one tone bin to the 2500 Hz reference band.
    const double snr = 10.0 * std::log10(excess / mean_noise) - 26.020599913279625;
    const float rounded = static_cast<float>(snr);
    if (rounded < -28.0f) return -28.0f;
    return rounded < 40.0f ? rounded : 40.0f;
}

}  // namespace

void make_level_powers(LevelPowers* powers) {
    for (int b = 0; b < 256; ++b) {
        const float exponent = static_cast<float>(b) * 0.5f - 120.0f;
        powers->power[b] = std::pow(10.0, static_cast<double>(exponent) / 10.0);
    }
}

float candidate_seconds(const SpectrogramBuilder* builder, const Candidate* c) {
    const float sub_step = static_cast<float>(c->time_step) / static_cast<float>(builder->grid.time_steps);
    return (static_cast<float>(c->start_block) + sub_step) * builder->symbol_seconds;
}

float candidate_hz(const SpectrogramBuilder* builder, const Candidate* c) {
    const float sub_step = static_cast<float>(c->freq_step) / static_cast<float>(builder->grid.freq_steps);
    return (static_cast<float>(c->base_bin + builder->first_bin) + sub_step) / builder->symbol_seconds;
}

float estimate_snr(const Spectrogram* grid, const Candidate* c, const uint8_t* tones, int symbols,
                   const LevelPowers* powers) {
    const long row_offset = (c->time_step * grid->freq_steps + c->freq_step) * grid->bin_count;
    double signal = 0.0, noise = 0.0;
    int signal_count = 0, noise_count = 0;
    for (int k = 0; k < symbols; ++k) {
        const int j = c->start_block + k;
        if (j < 0 || j >= grid->filled_blocks) continue;
        const int column = c->base_bin + tones[k];
        if (column < 0 || column >= grid->bin_count) continue;
        const uint8_t* row = grid->levels + static_cast<long>(j) * grid->bytes_per_block + row_offset;
        signal += powers->power[row[column]];
        ++signal_count;
        for (int offset : noise_offsets) {
            const int noise_column = c->base_bin + offset;
            if (noise_column < 0 || noise_column >= grid->bin_count) continue;
            noise += powers->power[row[noise_column]];
            ++noise_count;
        }
    }
    return snr_from_sums(signal, signal_count, noise, noise_count);
}

int decode_spectrogram(const SpectrogramBuilder* builder, char* out, int out_size) {
    const Spectrogram* grid = &builder->grid;
    Candidate candidates[basic_max_candidates];
    const int found = find_candidates(grid, basic_max_candidates, candidates, basic_min_score);
    out[0] = '\0';

    LevelPowers powers;
    make_level_powers(&powers);
    DecodedTable decoded;
    decoded.count = 0;
    int used = 0, lines = 0;
    for (int i = 0; i < found && decoded.count < max_decoded_messages; ++i) {
        DecodedMessage message;
        if (!decode_candidate(grid, &candidates[i], basic_ldpc_iterations, &message)) continue;
        if (already_decoded(decoded, message)) continue;
        // Kept even when it does not unpack, so an identical later decode is dropped as well.
        decoded.entries[decoded.count] = message;

        char text[48];
        UnpackInfo info;
        if (payload_unpack(message.payload, &library_hash_ops, text, &info) != unpack_ok) {
            ++decoded.count;
            continue;
        }
        uint8_t tones[max_symbol_count];
        const int symbols = build_tones(grid->protocol, message.payload, tones);
        const float snr = estimate_snr(grid, &candidates[i], tones, symbols, &powers);
        const float seconds = candidate_seconds(builder, &candidates[i]);
        const float hz = candidate_hz(builder, &candidates[i]);

        const int room = out_size - used;
        const int length = std::snprintf(out + used, static_cast<size_t>(room), "%.1f\t%.4f\t%.3f\t%s\n",
                                         static_cast<double>(snr), static_cast<double>(seconds),
                                         static_cast<double>(hz), text);
        if (length < 0 || length >= room) break;  // the cut line stays, uncounted
        used += length;
        ++lines;
        ++decoded.count;
    }
    return lines;
}

}  // namespace bft8

extern "C" BFT8_EXPORT int bft8_decode(const float* samples, int num_samples, int sample_rate, int protocol,
                                       char* out, int out_size) {
    using namespace bft8;
    if (out == nullptr || out_size < 1) return 0;
    out[0] = '\0';
    if (samples == nullptr || num_samples < 1) return 0;

    const SpectrogramConfig config = {100.0f, 3100.0f, sample_rate, 2, 2, protocol_from_int(protocol)};
    SpectrogramBuilder builder;
    if (!spectrogram_init(&builder, &config)) return 0;
    const long long block = builder.samples_per_block;
    for (long long p = 0; p + block <= num_samples; p += block) {
        if (builder.grid.filled_blocks >= builder.grid.capacity_blocks) break;  // later blocks change nothing
        spectrogram_add_block(&builder, samples + p);
    }
    const int lines = decode_spectrogram(&builder, out, out_size);
    spectrogram_release(&builder);
    return lines;
}
