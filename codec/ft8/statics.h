// The deep decoder's statics: the two transform plans, the slot spectrum buffer, the band edge taper
// and the correlation phasors. A context owns them: built by the context's first deep decode, kept
// until the context is released (the six exports' default context: until the process ends).
#pragma once

#include <kiss_fft.h>

#include "common/context.h"
#include "tone_trig.h"

namespace bft8 {

constexpr int slot_transform_size = 192000;  // 16 s at 12000 samples per second, 1/16 Hz per bin
constexpr int band_transform_size = 3200;    // the 16 s at 200 samples per second
constexpr int edge_taper_size = 101;

struct DeepDecoderStatics {
    kiss_fft_cfg slot_plan;       // forward, slot_transform_size points
    kiss_fft_cfg band_plan;       // inverse, band_transform_size points
    kiss_fft_cpx* slot_spectrum;  // slot_transform_size values, rewritten by every call
    float edge_taper[edge_taper_size];
    ToneTrigTable tone_trig;
};

// (cos(i x pi / 100) + 1) x 0.5 for i = 0..100 in single precision: 1.0 falling to 0.0.
void edge_taper_fill(float taper[edge_taper_size]);

// Builds the context's statics on first use. Returns them, or null when memory cannot be obtained;
// then nothing is kept, so a later call tries again.
const DeepDecoderStatics* deep_statics_ensure(Context* context);

// Frees the context's statics (none built is fine); context->deep becomes null.
void deep_statics_release(Context* context);

}  // namespace bft8
