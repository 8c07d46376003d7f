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

// The largest sample-clock error a model is stretched by (a sound card is rarely off by more than
// a few hundred parts per million).
constexpr double max_clock_error = 0.002;

struct SignalModel {
    Protocol protocol;
    int count;       // samples: symbol_count x model_symbol_samples x stretch, rounded
    int capacity;    // of re and im: the count at the largest stretch
    double stretch;  // audio samples per sample of the transmission as sent: 1 + the audio clock's
                     // error (a clock fast by 100 ppm records 1.0001 samples per sample sent)
    HeapArray<float> re, im;
    HeapArray<float> pulse;    // the protocol's frequency pulse, formed once
    HeapArray<float> steps;    // working memory of a build: the phase steps
    HeapArray<float> advance;  // working memory of a stretched build: the steps at the audio's samples
    // The sample clock's stretch as the subtractions of one slot measure it (multipass/subtract.h):
    // the weighted sum of their measured stretches less 1, the weights, the measurements made.
    double clock_sum, clock_weight;
    int clock_measures;

    SignalModel(Protocol p);
    bool ok() const { return re.data && im.data && pulse.data && steps.data && advance.data; }
};

// Fills model with the waveform of `tones` with tone 0 at `frequency` Hz (finite, 0..6000), as audio
// recorded with model.stretch (within 1 +- max_clock_error) receives it: its symbols that many times
// longer, tone 0 at `frequency` in the audio. The first sample is the start of symbol 0. Unstretched
// the real part is the encoder's waveform up to rounding, the imaginary part its quadrature. Needs
// model.ok().
void signal_model_build(const uint8_t tones[max_symbol_count], float frequency, SignalModel& model);

}  // namespace bft8
