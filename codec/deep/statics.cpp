/*
 * Lazily builds one process-wide set of FFT plans, work buffer and lookup tables, and returns that
 * same object on later calls. A failed allocation yields null and leaves nothing behind, so the
 * next call starts afresh.
 */
#include "statics.h"

#include <cmath>
#include <cstdlib>

namespace bft8 {

namespace {

DeepDecoderStatics statics;

// Nulling matters as much as freeing: a stale slot_plan would make the next deep_statics_ensure
// return freed memory.
void release_partial() {
    kiss_fft_free(statics.slot_plan);
    kiss_fft_free(statics.band_plan);
    std::free(statics.slot_spectrum);
    statics.slot_plan = nullptr;
    statics.band_plan = nullptr;
    statics.slot_spectrum = nullptr;
}

}  // namespace

// A falling half cosine: 1 at i = 0, 0.5 at i = 50, reaching 0 at i = 100.
void edge_taper_fill(float taper[edge_taper_size]) {
    for (int i = 0; i < edge_taper_size; ++i)
        taper[i] = (cosf(static_cast<float>(i) * 3.1415927f / 100.0f) + 1.0f) * 0.5f;
}

const DeepDecoderStatics* deep_statics_ensure() {
    if (statics.slot_plan) return &statics;
    statics.slot_plan = kiss_fft_alloc(slot_transform_size, 0, nullptr, nullptr);
    statics.band_plan = kiss_fft_alloc(band_transform_size, 1, nullptr, nullptr);
    statics.slot_spectrum =
        static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * slot_transform_size));
    // The plan alone marks the statics as built, so a partial build must not stay behind.
    if (!statics.slot_plan || !statics.band_plan || !statics.slot_spectrum) {
        release_partial();
        return nullptr;
    }
    edge_taper_fill(statics.edge_taper);
    tone_trig_fill(&statics.tone_trig);
    return &statics;
}

}  // namespace bft8
