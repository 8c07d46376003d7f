/*
 * Builds the deep decoder's tables and buffers once per context and frees them again. The struct
 * is attached to the context before its members are obtained, so a failed build and a normal
 * release share one cleanup path.
 */
#include "statics.h"

#include <cmath>
#include <cstdlib>

namespace bft8 {

void edge_taper_fill(float taper[edge_taper_size]) {
    for (int i = 0; i < edge_taper_size; ++i)
        taper[i] = (cosf(static_cast<float>(i) * 3.1415927f / 100.0f) + 1.0f) * 0.5f;
}

const DeepDecoderStatics* deep_statics_ensure(Context* context) {
    if (context->deep) return context->deep;
    // Zeroed memory, so that a release after a failed allocation finds null in the members not
    // obtained.
    auto* statics = static_cast<DeepDecoderStatics*>(std::calloc(1, sizeof(DeepDecoderStatics)));
    if (!statics) return nullptr;
    context->deep = statics;
    statics->slot_plan = kiss_fft_alloc(slot_transform_size, 0, nullptr, nullptr);
    statics->band_plan = kiss_fft_alloc(band_transform_size, 1, nullptr, nullptr);
    statics->slot_spectrum = static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * slot_transform_size));
    // A partial build must not stay behind: a later call starts again from nothing.
    if (!statics->slot_plan || !statics->band_plan || !statics->slot_spectrum) {
        deep_statics_release(context);
        return nullptr;
    }
    edge_taper_fill(statics->edge_taper);
    tone_trig_fill(&statics->tone_trig);
    return statics;
}

void deep_statics_release(Context* context) {
    DeepDecoderStatics* statics = context->deep;
    if (!statics) return;
    kiss_fft_free(statics->slot_plan);
    kiss_fft_free(statics->band_plan);
    std::free(statics->slot_spectrum);
    std::free(statics);
    // Cleared so that a second release returns early and the next ensure builds afresh.
    context->deep = nullptr;
}

}  // namespace bft8
