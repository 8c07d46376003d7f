// The model of one decoded transmission: its waveform rebuilt from the payload as it was sent (tone
// sequence, Gaussian frequency shaping and end ramps of the transmit chain), as a complex analytic
// signal of unit amplitude at 12000 Hz, so that a received copy is Re(A(t) x model(t)) for a slowly
// varying complex amplitude A(t).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/heap_array.h"
#include "common/protocol.h"

namespace bft8 {

constexpr int model_sample_rate = 12000;

// Samples per symbol at 12000 Hz: 1920 (FT8) and 576 (FT4).
int model_symbol_samples(Protocol p);

// The tone sequence of a payload (symbol_count[p] tones).
void model_tones(Protocol p, const uint8_t payload[payload_bytes], uint8_t tones[max_symbol_count]);

struct SignalModel {
    Protocol protocol;
    int count;  // samples: symbol_count x model_symbol_samples
    HeapArray<float> re, im;
    HeapArray<float> pulse;  // the protocol's frequency pulse, formed once
    HeapArray<float> steps;  // working memory of a build: the phase steps

    SignalModel(Protocol p);
    bool ok() const { return re.data && im.data && pulse.data && steps.data; }
};

// Fills model with the waveform of `tones` with tone 0 at `frequency` Hz (finite, 0..6000); the
// first sample is the start of symbol 0. The real part is the encoder's waveform up to rounding,
// the imaginary part its quadrature. Needs model.ok().
void signal_model_build(const uint8_t tones[max_symbol_count], float frequency, SignalModel& model);

}  // namespace bft8
