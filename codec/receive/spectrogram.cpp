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
    float power = c.r * c.r + c.i * c.i + 1e-12f;
    float db = 10.0f * log10f(power);
    float scaled = 2.0f * db + 240.0f;
    if (!(scaled >= 1.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(scaled));
}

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
    if (!(c->low_hz >= 0.0f) || !(c->high_hz >= c->low_hz) || !(c->high_hz <= 1.0e6f)) return false;

    int p = protocol_index(c->protocol);
    float period = symbol_period[p];
    int samples_per_block = static_cast<int>(static_cast<float>(c->sample_rate) * period);
    int samples_per_step = samples_per_block / c->time_steps;
    if (samples_per_step < 1) return false;
    long long fft_size = static_cast<long long>(samples_per_block) * c->freq_steps;
    if (fft_size % 2 != 0) return false;  // the real-input transform needs an even length

    int first_bin = static_cast<int>(c->low_hz * period);
    int end_bin = static_cast<int>(c->high_hz * period) + 1;
    if (static_cast<long long>(end_bin) * c->freq_steps - 1 > fft_size / 2) return false;

    int bin_count = end_bin - first_bin;
    if (bin_count > INT16_MAX) return false;  // a Candidate keeps its column in 16 bits
    int capacity = static_cast<int>(slot_length[p] / period);
    long long bytes_per_block = static_cast<long long>(c->time_steps) * c->freq_steps * bin_count;
    if (bytes_per_block * capacity > INT_MAX) return false;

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
    if (!compute_geometry(builder, config)) {
        *builder = SpectrogramBuilder{};
        return false;
    }
    const int n = builder->fft_size;
    builder->window = allocate<float>(n);
    builder->history = static_cast<float*>(std::calloc(n, sizeof(float)));
    builder->frame = allocate<float>(n);
    builder->spectrum = allocate<kiss_fft_cpx>(n / 2 + 1);
    builder->grid.levels = allocate<uint8_t>(static_cast<size_t>(builder->grid.capacity_blocks) *
                                             builder->grid.bytes_per_block);
    size_t plan_size = 0;
    kiss_fftr_alloc(n, 0, nullptr, &plan_size);
    void* plan_memory = plan_size > 0 ? std::malloc(plan_size) : nullptr;
    if (plan_memory != nullptr) builder->fft_plan = kiss_fftr_alloc(n, 0, plan_memory, &plan_size);
    if (builder->fft_plan == nullptr) std::free(plan_memory);

    if (!builder->window || !builder->history || !builder->frame || !builder->spectrum ||
        !builder->grid.levels || !builder->fft_plan) {
        spectrogram_release(builder);
        return false;
    }

    // Periodic Hann window scaled to sum to 1, so a unit sinusoid on a bin reads -6.02 dB.
    const float scale = 2.0f / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        float s = sinf(pi_f * static_cast<float>(i) / static_cast<float>(n));
        builder->window[i] = scale * (s * s);
    }
    return true;
}

void spectrogram_add_block(SpectrogramBuilder* builder, const float* block) {
    Spectrogram& grid = builder->grid;
    if (grid.filled_blocks >= grid.capacity_blocks) return;

    const int n = builder->fft_size;
    const int step = builder->samples_per_step;
    uint8_t* block_levels = grid.levels + static_cast<size_t>(grid.filled_blocks) * grid.bytes_per_block;
    for (int t = 0; t < grid.time_steps; ++t) {
        std::memmove(builder->history, builder->history + step, static_cast<size_t>(n - step) * sizeof(float));
        std::memcpy(builder->history + (n - step), block + static_cast<size_t>(t) * step,
                    static_cast<size_t>(step) * sizeof(float));
        for (int i = 0; i < n; ++i) builder->frame[i] = builder->history[i] * builder->window[i];
        kiss_fftr(builder->fft_plan, builder->frame, builder->spectrum);

        uint8_t* out = block_levels + static_cast<size_t>(t) * grid.freq_steps * grid.bin_count;
        for (int f = 0; f < grid.freq_steps; ++f) {
            const kiss_fft_cpx* x = builder->spectrum + builder->first_bin * grid.freq_steps + f;
            for (int k = 0; k < grid.bin_count; ++k) *out++ = level_byte(x[k * grid.freq_steps]);
        }
    }
    grid.filled_blocks += 1;
}

void spectrogram_release(SpectrogramBuilder* builder) {
    std::free(builder->grid.levels);
    std::free(builder->fft_plan);  // the plan lives at the start of the memory obtained for it
    std::free(builder->history);
    std::free(builder->window);
    std::free(builder->frame);
    std::free(builder->spectrum);
    *builder = SpectrogramBuilder{};
}

}  // namespace bft8
