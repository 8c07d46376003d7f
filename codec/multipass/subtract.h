// Subtraction of a decoded transmission from the audio: its model (signal_model.h) is aligned in
// time to the sample and in frequency to a small fraction of a hertz, its complex amplitude is
// estimated along the transmission as a smooth envelope (so that slow fading and drift are followed),
// and Re(envelope x model) is taken away. What remains is what the next decoding pass searches.
#pragma once

#include <cstdint>

#include "common/heap_array.h"
#include "common/protocol.h"
#include "receive/slot_decoder.h"
#include "signal_model.h"

namespace bft8 {

struct SubtractPlan {
    float time_radius;               // s: how far the true start may be from the given one
    float freq_radius;               // Hz: how far tone 0 may be from the given frequency (at most a third of
                                     // the tone spacing is safe; larger offsets are refused as found)
    float envelope_seconds;          // full width of the window that smooths the amplitude estimate
    bool choose_window;              // the window chosen among a quarter of that to twice it by how well each
                                     // predicts the transmission's symbols from their neighbours (false: the one)
    int envelope_blocks_per_symbol;  // the decoder's SubtractShape
    int coherent_group_symbols;
};

// The plan for the decodes of a decoder with these traits, from estimates of the deep decoder (5 ms,
// a fraction of a hertz) or of the spectrogram decoder (coarse: a quarter of a symbol and a quarter
// of a tone spacing).
SubtractPlan subtract_plan(const SlotDecoderTraits& traits, bool coarse_estimate);

struct SignalEstimate {
    float time;        // s after sample 0: start of symbol 0, refined
    float freq;        // Hz: tone 0, refined
    float power;       // mean power of the estimated signal (audio units squared), noise bias included
    float noise_gain;  // the bias: the estimate's power from white noise of unit variance alone
    float over_rest;   // power over that of everything else the audio holds along it (noise and
                       // other signals, the whole band): how far the signal dominates the slot
    bool coarsened;    // working memory for a step could not be obtained and the estimate was made
                       // without it (one envelope window, or none: nothing taken away)
};

// What a subtraction took away, so that it can be put back and estimated again: the model's tone 0,
// the start in samples and the complex amplitude per envelope block (20 ms FT8, 8 ms FT4).
constexpr int max_envelope_blocks = 640;

struct TakenSignal {
    float model_freq;
    double stretch;  // of the model (signal_model.h)
    int start;
    int blocks;
    float re[max_envelope_blocks], im[max_envelope_blocks];
};

// Aligns, estimates and subtracts the transmission of `tones` (protocol of model) from audio (count
// samples at 12000 Hz, sample 0 at time 0) starting near `time` with tone 0 near `freq`. model is
// working memory of the same protocol (ok()). Parts of the transmission outside the audio are
// skipped. taken (may be null) receives what was taken away. Returns false, with audio unchanged,
// when working memory cannot be obtained.
bool subtract_signal(float* audio, int count, const uint8_t tones[max_symbol_count], float time, float freq,
                     const SubtractPlan& plan, SignalModel& model, SignalEstimate* estimate,
                     TakenSignal* taken = nullptr);

// Puts back what a subtraction of `tones` took away (taken) and estimates and subtracts the
// transmission again, searching time and frequency from where the last estimate was as plan says:
// once a neighbour that lay under it has been taken away too, the estimate no longer takes up part
// of the neighbour. taken and estimate are updated. Returns false, with audio unchanged, when working
// memory cannot be obtained.
bool reestimate_signal(float* audio, int count, const uint8_t tones[max_symbol_count], const SubtractPlan& plan,
                       SignalModel& model, TakenSignal& taken, SignalEstimate* estimate);

// The noise of a remainder, from the median power of its short-time spectrum (one symbol per
// frame) near each transmission, so that signals left in it weigh little.
struct NoiseMap {
    Protocol protocol;
    int frames, bins, frame_samples;
    HeapArray<float> power;  // frames x bins

    NoiseMap(Protocol p, int count);
    bool ok() const { return power.data != nullptr; }
};

// Fills map from audio (count as given to the map); false, with the map empty, when working memory
// could not be obtained.
bool noise_map_build(const float* audio, int count, NoiseMap& map);

// Variance of white noise per sample that gives the map's median power over the frames of a
// transmission starting at `time` and the bins from one signal width below tone 0 to two above.
float noise_variance_near(const NoiseMap& map, float time, float freq);

// The range of a measured SNR: below the floor nothing is left of the signal once the noise bias
// is taken out; above the ceiling (the deep decoder's too) the noise is the audio's rounding rather
// than a band's.
constexpr float snr_floor_db = -30.0f;
constexpr float snr_ceiling_db = 40.0f;

// SNR in dB (2500 Hz reference band) of an estimate against a noise variance per sample, with the
// estimate's noise bias removed, within snr_floor_db..snr_ceiling_db.
float estimate_snr_db(const SignalEstimate& estimate, float noise_variance);

}  // namespace bft8
