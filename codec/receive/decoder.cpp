/*
 * Turns one block of samples into decode records in a single pass. basic_slot_pass builds the
 * spectrogram and hands it to decode_spectrogram, which takes the sync candidates best first,
 * decodes each, drops repeats, unpacks the text, and gives the sink a record with signal-to-noise
 * ratio, time and frequency. The sink can end the work before a candidate or after a record. The
 * table of decoded messages lives for one call, so repeats are recognised only within it.
 */
#include "decoder.h"

#include <cmath>
#include <cstring>

#include "demod.h"
#include "frame/tones.h"
#include "payload/unpack.h"

namespace bft8 {

namespace {

// Noise columns, relative to tone 0 of the candidate, for both protocols.
constexpr int noise_offsets[7] = {-12, -8, -4, 8, 12, 16, 20};

struct DecodedTable {
    DecodedMessage entries[max_decoded_messages];
    int count;
};

// Neighbouring positions can yield the same message; as candidates come highest score first, the
// copy kept is the one with the best sync.
bool already_decoded(const DecodedTable& table, const DecodedMessage& message) {
    for (int i = 0; i < table.count; ++i) {
        if (same_message(table.entries[i], message)) return true;
    }
    return false;
}

// Averages each sum by its own count, since symbols and noise columns off the grid are left out. A
// mean signal of 401 times the mean noise gives an excess ratio of 400, hence 0 dB. Results are
// held to -28..40, and -24 stands in when nothing could be measured.
float snr_from_sums(double signal, int signal_count, double noise, int noise_count) {
    if (signal_count == 0 || noise_count == 0) return -24.0f;
    const double mean_signal = signal / signal_count;
    const double mean_noise = noise / noise_count;
    // The floor keeps the logarithm's argument positive when the signal is no stronger than the
    // noise.
    const double excess = mean_signal - mean_noise > 1e-12 ? mean_signal - mean_noise : 1e-12;
    // 10 log10(400): from the power of one tone bin to the 2500 Hz reference band.
    const double snr = 10.0 * std::log10(excess / mean_noise) - 26.020599913279625;
    const float rounded = static_cast<float>(snr);
    if (rounded < -28.0f) return -28.0f;
    return rounded < 40.0f ? rounded : 40.0f;
}

}  // namespace

// Levels are half-decibel steps from -120 dB, so byte 240 becomes power 1.0 and byte 0 becomes
// 1e-12, never zero. Averages must be taken over these powers, not over the decibel bytes.
void make_level_powers(LevelPowers* powers) {
    for (int b = 0; b < 256; ++b) {
        const float exponent = static_cast<float>(b) * 0.5f - 120.0f;
        powers->power[b] = std::pow(10.0, static_cast<double>(exponent) / 10.0);
    }
}

float estimate_snr(const Spectrogram* grid, const Candidate* c, const uint8_t* tones, int symbols,
                   const LevelPowers* powers) {
    const long row_offset = (c->time_step * grid->freq_steps + c->freq_step) * grid->bin_count;
    double signal = 0.0, noise = 0.0;
    int signal_count = 0, noise_count = 0;
    for (int k = 0; k < symbols; ++k) {
        const int j = c->start_block + k;
        // A frame may start before the grid: with start_block -3, symbols 0 to 2 are skipped.
        if (j < 0 || j >= grid->filled_blocks) continue;
        const int column = c->base_bin + tones[k];
        if (column < 0 || column >= grid->bin_count) continue;
        const uint8_t* row = grid->levels + static_cast<long>(j) * grid->bytes_per_block + row_offset;
        signal += powers->power[row[column]];
        ++signal_count;
        for (int offset : noise_offsets) {
            // The offsets avoid every tone column, 0..7 at most. Near the lower edge some fall
            // away: base_bin 5 loses -12 and -8.
            const int noise_column = c->base_bin + offset;
            if (noise_column < 0 || noise_column >= grid->bin_count) continue;
            noise += powers->power[row[noise_column]];
            ++noise_count;
        }
    }
    return snr_from_sums(signal, signal_count, noise, noise_count);
}

void decode_spectrogram(const SpectrogramBuilder* builder, const CallsignHashOps* ops, const RecordSink& sink,
                        BasicDecodeStats* stats, StartBlocks starts) {
    const Spectrogram* grid = &builder->grid;
    Candidate candidates[basic_max_candidates];
    const int found = find_candidates(grid, basic_max_candidates, candidates, basic_min_score, starts);
    if (stats) *stats = BasicDecodeStats{found, 0};

    LevelPowers powers;
    make_level_powers(&powers);
    DecodedTable decoded;
    decoded.count = 0;
    // The bound on count also keeps the write to entries[decoded.count] inside the table.
    for (int i = 0; i < found && decoded.count < max_decoded_messages; ++i) {
        // Asked before the decode, so a sink that is satisfied costs no further LDPC work.
        if (!sink_wants_more(sink)) break;
        if (stats) ++stats->examined;
        DecodedMessage message;
        if (!decode_candidate(grid, &candidates[i], basic_ldpc_iterations, &message)) continue;
        if (already_decoded(decoded, message)) continue;
        // Kept even when it does not unpack, so an identical later decode is dropped as well.
        decoded.entries[decoded.count] = message;

        DecodeRecord record;
        UnpackInfo info;
        if (payload_unpack(message.payload, ops, record.text, &info) != unpack_ok) {
            ++decoded.count;
            continue;
        }
        // Tones are rebuilt from the decoded payload, so the signal is measured where the message
        // puts it, not at whichever tone is loudest.
        uint8_t tones[max_symbol_count];
        const int symbols = tones_from_payload(grid->protocol, message.payload, tones);
        record.snr = estimate_snr(grid, &candidates[i], tones, symbols, &powers);
        record.time = candidate_seconds(builder, &candidates[i]);
        // The candidate's time lies one symbol period after the transmission's start, so that
        // period travels with the record.
        record.start_offset = builder->symbol_seconds;
        record.freq = candidate_hz(builder, &candidates[i]);
        record.message = message;
        record.ap = ApKind::ap_none;
        record.decoder = DecoderKind::basic;
        record.protocol = grid->protocol;
        record.pass = 1;
        if (!sink.take(sink.state, record)) break;
        ++decoded.count;
    }
}

float basic_band_limit(Protocol protocol, int sample_rate) {
    // With two frequency steps per tone spacing the transform has samples_per_block + 1 bins of half
    // a spacing; the band's last whole spacing must end inside them.
    const float period = symbol_period[protocol_index(protocol)];
    const int samples_per_block = static_cast<int>(static_cast<float>(sample_rate) * period);
    // For FT8 at 12000 Hz, 1920 samples per block give last_bin 959 and a limit of 5993.75 Hz.
    const int last_bin = (samples_per_block + 1) / 2 - 1;
    return static_cast<float>(last_bin) / period;
}

// Returns false only when the spectrogram cannot be set up; *candidates is then left unwritten.
// Otherwise it receives the number of candidates tried, which is below the number found if the
// search stopped early.
bool basic_slot_pass(Context* context, Protocol protocol, const SlotPass& pass, StartBlocks starts,
                     const float* samples, int num_samples, const RecordSink& sink, int* candidates) {
    // A wider search holds the whole frames of its latest starts: a frame found at block b covers
    // blocks b - 1 to b + the frame's symbols - 2.
    const int index = protocol_index(protocol);
    const bool wider = starts.last > default_start_blocks.last;
    const float grid_seconds =
            wider ? static_cast<float>(starts.last + symbol_count[index]) * symbol_period[index] : 0.0f;
    const SpectrogramConfig config = {pass.freq_min, pass.freq_max, pass.sample_rate, 2, 2, protocol, grid_seconds};
    SpectrogramHolder holder;
    SpectrogramBuilder& builder = holder.builder;
    if (!spectrogram_init(&builder, &config)) return false;
    spectrogram_fill(&builder, samples, num_samples);
    const CallsignHashOps ops = *context->callsigns;
    BasicDecodeStats stats = {0, 0};
    decode_spectrogram(&builder, &ops, sink, &stats, starts);
    *candidates = stats.examined;
    return true;
}

}  // namespace bft8
