/*
 * Turns audio into a grid of one-byte levels through overlapping windowed transforms.
 * Initialisation checks the configuration, fixes the geometry and allocates the buffers; filling
 * then cuts the audio into whole blocks and adds them one at a time. Each block moves a shared
 * history on by one time step after another, and the windowed frames are transformed in pairs.
 * Because the history carries over from block to block, blocks must be added in time order.
 */
#include "spectrogram.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bft8 {

namespace {

constexpr float pi_f = 3.1415927f;
constexpr int max_steps = 255;  // a Candidate keeps its sub-steps in one byte

// Level byte of one transform value: 0.5 dB steps from -120 dB, clamped to 0..255. Written so that
// NaN reads as 0 and any overflow as 255, whatever the samples held.
uint8_t level_byte(kiss_fft_cpx c) {
    // The small constant keeps the logarithm finite for silence, which lands on -120 dB and so on
    // level 0.
    float power = c.r * c.r + c.i * c.i + 1e-12f;
    float db = 10.0f * log10f(power);
    float scaled = 2.0f * db + 240.0f;
    // Comparisons with NaN are false, so the negated test catches it. Both limits must be checked
    // before the cast, which is undefined for values out of range. A level of -6.02 dB scales to
    // 227.96 and is stored as 227.
    if (!(scaled >= 1.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(scaled));
}

// The memory is uninitialised and may be null; the caller checks it and releases it with
// std::free.
template <typename T>
T* allocate(size_t count) {
    return static_cast<T*>(std::malloc(count * sizeof(T)));
}

// Geometry of a configuration, or false when it breaks a limit. Every conversion to an integer is
// guarded so that no configuration value can make it undefined.
bool compute_geometry(SpectrogramBuilder* b, const SpectrogramConfig* c) {
    if (c->sample_rate < 1 || c->sample_rate > spectrogram_max_sample_rate) return false;
    if (c->time_steps < 1 || c->time_steps > max_steps) return false;
    if (c->freq_steps < 1 || c->freq_steps > max_steps) return false;
    // Written as negated comparisons so that a NaN limit is refused too.
    if (!(c->low_hz >= 0.0f) || !(c->high_hz >= c->low_hz) || !(c->high_hz <= 1.0e6f)) return false;

    int p = protocol_index(c->protocol);
    float period = symbol_period[p];
    // With a symbol of 0.16 s at 12000 Hz a block is 1920 samples; two time steps are 960 samples
    // each, and two frequency steps make a transform of 3840 points with bins 3.125 Hz apart.
    int samples_per_block = static_cast<int>(static_cast<float>(c->sample_rate) * period);
    int samples_per_step = samples_per_block / c->time_steps;
    if (samples_per_step < 1) return false;
    long long fft_size = static_cast<long long>(samples_per_block) * c->freq_steps;
    if (fft_size % 2 != 0) return false;  // the real-input transform needs an even length

    // Columns are one tone spacing (1 / period) wide. At 0.16 s, 200 to 3000 Hz gives first_bin 32
    // and end_bin 481, one past the last, hence 449 columns.
    int first_bin = static_cast<int>(c->low_hz * period);
    int end_bin = static_cast<int>(c->high_hz * period) + 1;
    // The highest transform bin read is end_bin x freq_steps - 1, and it must lie within the half
    // spectrum a real transform yields.
    if (static_cast<long long>(end_bin) * c->freq_steps - 1 > fft_size / 2) return false;

    int bin_count = end_bin - first_bin;
    if (bin_count > INT16_MAX) return false;  // a Candidate keeps its column in 16 bits
    if (!(c->seconds >= 0.0f && c->seconds <= spectrogram_max_seconds)) return false;
    // Zero seconds asks for the protocol's slot length.
    const float seconds = c->seconds > 0.0f ? c->seconds : slot_length[p];
    int capacity = static_cast<int>(seconds / period);
    long long bytes_per_block = static_cast<long long>(c->time_steps) * c->freq_steps * bin_count;
    // Bounds the whole grid, so the narrowing of bytes_per_block below is exact whenever the
    // capacity is at least one block.
    if (bytes_per_block * capacity > INT_MAX) return false;

    // The builder is written only once all limits have passed.
    b->symbol_seconds = period;
    b->first_bin = first_bin;
    b->end_bin = end_bin;
    b->samples_per_block = samples_per_block;
    b->samples_per_step = samples_per_step;
    b->fft_size = static_cast<int>(fft_size);
    b->grid.capacity_blocks = capacity;
    b->grid.filled_blocks = 0;
    b->grid.bin_count = bin_count;
    b->grid.time_steps = c->time_steps;
    b->grid.freq_steps = c->freq_steps;
    b->grid.bytes_per_block = static_cast<int>(bytes_per_block);
    b->grid.protocol = c->protocol;
    return true;
}

}  // namespace

bool spectrogram_init(SpectrogramBuilder* builder, const SpectrogramConfig* config) {
    *builder = SpectrogramBuilder{};
    // The builder was emptied just before, so a release after a later failure meets null pointers
    // for whatever was not obtained.
    if (!compute_geometry(builder, config)) {
        *builder = SpectrogramBuilder{};
        return false;
    }
    const int n = builder->fft_size;
    // Counted from bin 0, although columns below first_bin are not stored; write_levels skips them
    // by offset.
    const int bins = builder->end_bin * builder->grid.freq_steps;
    builder->window = allocate<float>(n);
    // Zeroed because the first frames reach back before the first sample and must read silence
    // there.
    builder->history = static_cast<float*>(std::calloc(n, sizeof(float)));
    builder->frame = allocate<float>(n);
    builder->frame_next = allocate<float>(n);
    builder->spectrum = allocate<kiss_fft_cpx>(bins);
    builder->spectrum_next = allocate<kiss_fft_cpx>(bins);
    builder->grid.levels =
            allocate<uint8_t>(static_cast<size_t>(builder->grid.capacity_blocks) * builder->grid.bytes_per_block);
    const bool transform_ready = real_transform_init(&builder->transform, n, bins);

    if (!builder->window || !builder->history || !builder->frame || !builder->frame_next || !builder->spectrum ||
        !builder->spectrum_next || !builder->grid.levels || !transform_ready) {
        spectrogram_release(builder);
        return false;
    }

    // Periodic Hann window scaled to sum to 1, so a unit sinusoid on a bin reads -6.02 dB.
    const float scale = 2.0f / static_cast<float>(n);
    // The squared sine averages one half over the n points, which is why the scale is 2 / n.
    for (int i = 0; i < n; ++i) {
        float s = sinf(pi_f * static_cast<float>(i) / static_cast<float>(n));
        builder->window[i] = scale * (s * s);
    }
    return true;
}

namespace {

// Moves the history on by one time step of block and windows it into frame.
void next_frame(SpectrogramBuilder* builder, const float* step_samples, float* frame) {
    const int n = builder->fft_size;
    const int step = builder->samples_per_step;
    // The ranges overlap, hence memmove. A step is at most one block and the transform at least
    // one block, so n - step is not negative.
    std::memmove(builder->history, builder->history + step, static_cast<size_t>(n - step) * sizeof(float));
    float* fresh = builder->history + (n - step);
    for (int i = 0; i < step; ++i) fresh[i] = received_sample(step_samples[i]);
    for (int i = 0; i < n; ++i) frame[i] = builder->history[i] * builder->window[i];
}

// Levels are grouped by frequency sub-step, each group running over all columns. With freq_steps 2
// and first_bin 32, the first group reads bins 64, 66, ... and the second 65, 67, ...
void write_levels(const Spectrogram& grid, int first_bin, const kiss_fft_cpx* spectrum, uint8_t* out) {
    for (int f = 0; f < grid.freq_steps; ++f) {
        const kiss_fft_cpx* x = spectrum + first_bin * grid.freq_steps + f;
        for (int k = 0; k < grid.bin_count; ++k) *out++ = level_byte(x[k * grid.freq_steps]);
    }
}

}  // namespace

void spectrogram_add_block(SpectrogramBuilder* builder, const float* block) {
    Spectrogram& grid = builder->grid;
    // A full grid ignores further blocks, leaving the history untouched as well.
    if (grid.filled_blocks >= grid.capacity_blocks) return;

    const int step = builder->samples_per_step;
    // Bytes of one time sub-step; sub-step t of the block starts t times this far in.
    const size_t step_bytes = static_cast<size_t>(grid.freq_steps) * grid.bin_count;
    uint8_t* block_levels = grid.levels + static_cast<size_t>(grid.filled_blocks) * grid.bytes_per_block;
    for (int t = 0; t < grid.time_steps; t += 2) {
        // Two frames share one transform call. With an odd number of time steps the last goes
        // alone: for 3, steps 0 and 1 pair up and step 2 passes null for its partner.
        const bool pair = t + 1 < grid.time_steps;
        next_frame(builder, block + static_cast<size_t>(t) * step, builder->frame);
        // Must follow the frame for t, since this call moves the shared history on; the separate
        // buffer keeps the earlier frame intact for the transform.
        if (pair) next_frame(builder, block + static_cast<size_t>(t + 1) * step, builder->frame_next);
        real_transform_pair(&builder->transform, builder->frame, pair ? builder->frame_next : nullptr,
                            builder->spectrum, pair ? builder->spectrum_next : nullptr);
        write_levels(grid, builder->first_bin, builder->spectrum, block_levels + t * step_bytes);
        if (pair) write_levels(grid, builder->first_bin, builder->spectrum_next, block_levels + (t + 1) * step_bytes);
    }
    // Counted only after all sub-steps of the block have been written.
    grid.filled_blocks += 1;
}

void spectrogram_fill(SpectrogramBuilder* builder, const float* samples, long long num_samples) {
    const long long block = builder->samples_per_block;
    // A trailing part shorter than a block is left out: 4000 samples in blocks of 1920 add two
    // blocks and drop 160 samples.
    for (long long p = 0; p + block <= num_samples; p += block) {
        if (builder->grid.filled_blocks >= builder->grid.capacity_blocks) break;  // later blocks change nothing
        spectrogram_add_block(builder, samples + p);
    }
}

// Also cleans up after a partly failed initialisation; the final reset clears the freed pointers
// and the geometry, so the builder must be initialised again before use.
void spectrogram_release(SpectrogramBuilder* builder) {
    std::free(builder->grid.levels);
    real_transform_release(&builder->transform);
    std::free(builder->history);
    std::free(builder->window);
    std::free(builder->frame);
    std::free(builder->frame_next);
    std::free(builder->spectrum);
    std::free(builder->spectrum_next);
    *builder = SpectrogramBuilder{};
}

}  // namespace bft8
