// Byte-valued spectrogram of received audio: one group of rows per symbol period, one column per tone
// spacing, both oversampled, each level a byte in steps of 0.5 dB.
#pragma once

#include <cstdint>

#include "chirp_z.h"
#include "common/protocol.h"

namespace bft8 {

struct SpectrogramConfig {
    float low_hz;     // lower edge of the analysed band
    float high_hz;    // upper edge of the analysed band
    int sample_rate;  // Hz
    int time_steps;   // analysis instants per symbol period
    int freq_steps;   // sub-bins per tone spacing
    Protocol protocol;
    float seconds = 0.0f;  // audio the grid holds; 0: the protocol's slot length
};

// The longest grid a configuration may ask for.
constexpr float spectrogram_max_seconds = 60.0f;

// The level of block j, time step t, frequency step f and column k is
// levels[j * bytes_per_block + (t * freq_steps + f) * bin_count + k]; byte b stands for
// b * 0.5 - 120 dB. Blocks at or beyond filled_blocks are undefined.
struct Spectrogram {
    int capacity_blocks;
    int filled_blocks;
    int bin_count;
    int time_steps;
    int freq_steps;
    uint8_t* levels;
    int bytes_per_block;
    Protocol protocol;
};

struct SpectrogramBuilder {
    float symbol_seconds;  // 0.16 for FT8, 0.048 for FT4
    int first_bin;         // absolute tone-spaced bin of column 0
    int end_bin;           // one past the last absolute bin kept
    int samples_per_block;
    int samples_per_step;
    int fft_size;    // samples_per_block * freq_steps
    float* window;   // fft_size values
    float* history;  // the latest fft_size samples
    Spectrogram grid;
    RealTransform transform;  // the columns' transform values, end_bin * freq_steps of them
    // Scratch of two transforms (two time steps go through the transform together), owned so that
    // adding a block allocates nothing and keeps large transforms (high sample rates) off the stack.
    float* frame;  // fft_size windowed samples
    float* frame_next;
    kiss_fft_cpx* spectrum;  // end_bin * freq_steps transform values
    kiss_fft_cpx* spectrum_next;
};

// A sample as the decoders take it in: subnormal values (below FLT_MIN in magnitude) read as zero,
// since arithmetic on them runs many times slower and they carry nothing a decoder could use.
inline float received_sample(float x) { return x > -1.17549435e-38f && x < 1.17549435e-38f ? 0.0f : x; }

// Highest sample rate accepted: the transform grows with the rate, and beyond this the work and
// memory of one call serve no sensible input.
constexpr int spectrogram_max_sample_rate = 384000;

// Computes the geometry and obtains all memory. Returns false, with the builder empty and safe to
// release, when the configuration breaks the limits (fewer than one sample per block or per time
// step, a length below 0 or above spectrogram_max_seconds, an odd transform size, a band reaching
// past the transform's last index, a sample rate above spectrogram_max_sample_rate, steps outside
// 1..255, more than 32767 columns) or memory cannot be obtained.
bool spectrogram_init(SpectrogramBuilder* builder, const SpectrogramConfig* config);

// Analyses the next symbol block, reading time_steps * samples_per_step samples from block, and
// appends it to the grid. Does nothing once the grid is full.
void spectrogram_add_block(SpectrogramBuilder* builder, const float* block);

// Frees everything init obtained; the builder is left empty.
void spectrogram_release(SpectrogramBuilder* builder);

// Adds the whole blocks of num_samples samples (0 or more) until the grid is full.
void spectrogram_fill(SpectrogramBuilder* builder, const float* samples, long long num_samples);

// A builder released when it goes out of scope.
struct SpectrogramHolder {
    SpectrogramBuilder builder{};
    SpectrogramHolder() = default;
    SpectrogramHolder(const SpectrogramHolder&) = delete;
    SpectrogramHolder& operator=(const SpectrogramHolder&) = delete;
    ~SpectrogramHolder() { spectrogram_release(&builder); }
};

}  // namespace bft8
