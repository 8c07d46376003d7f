// What a real receiver adds to a slot besides the signals and white noise, for the benchmarks and
// the regression tests: steady carriers (birdies), mains hum, static crashes, a very strong station,
// a sound-card sample clock off its nominal rate, and noise that is not white (pink, shaped by the
// receiver's passband, with hum, pumped by an AGC).
//
// Every generator is seeded through the caller's Rng and deterministic: the same Rng state gives the
// same samples on every platform. Levels are in dB above the slot's white noise of standard
// deviation noise_sigma measured in the 2500 Hz reference band (as the SNR of a signal, see
// slot_synth.h), except the static crashes, whose level is their rms over the noise's rms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "slot_synth.h"

namespace bft8_test {

// ---- steady carriers ----------------------------------------------------------------------------

// One steady sinusoid, as a birdie of the receiver or a carrier of a nearby transmitter.
struct Carrier {
    float frequency_hz;
    float level_db;  // above the noise in 2500 Hz
    float phase;     // radians at sample 0
};

// One or two carriers (the count drawn), each at a uniform frequency in low_hz..high_hz and level
// uniform in 10..30 dB.
std::vector<Carrier> draw_carriers(Rng& rng, float low_hz, float high_hz);
void add_carriers(std::vector<float>& slot, int sample_rate, float noise_sigma, const std::vector<Carrier>& carriers);

// ---- mains hum ----------------------------------------------------------------------------------

// The hum of an unshielded station: the mains frequency and its harmonics up to top_hz, each with
// its own level and phase. The harmonics fall off with their number and the odd ones are stronger,
// as a rectifier's buzz; the mains frequency sits a little off its nominal value.
struct Hum {
    float mains_hz;               // 50 or 60 Hz nominal, off by up to 0.1 Hz
    std::vector<float> level_db;  // harmonic k+1 (k = 0 the fundamental), above the noise in 2500 Hz
    std::vector<float> phase;     // radians at sample 0, per harmonic
};

// 50 or 60 Hz (one in two), harmonics up to about 2300 Hz; the fundamental 20..30 dB above the noise,
// the odd harmonics falling by 20 dB at 1 kHz, the even ones 6 dB below them, each +-3 dB drawn.
Hum draw_hum(Rng& rng);
void add_hum(std::vector<float>& slot, int sample_rate, float noise_sigma, const Hum& hum);

// ---- static crashes -----------------------------------------------------------------------------

// One burst of broadband static: a sharp attack, then an exponential decay over its duration.
struct Crash {
    float start_s;
    float duration_s;  // 1..20 ms
    float level_db;    // rms over the burst's duration above the noise's rms (whole audio band)
    uint64_t seed;     // of the burst's noise
};

// Two to six bursts spread over `seconds`, each 1..20 ms long and 20..40 dB above the noise.
std::vector<Crash> draw_crashes(Rng& rng, float seconds);
void add_crashes(std::vector<float>& slot, int sample_rate, float noise_sigma, const std::vector<Crash>& crashes);

// ---- a very strong station ----------------------------------------------------------------------

// The SNR of the one very strong station of a slot: uniform in +30..+40 dB.
float draw_strong_snr(Rng& rng);

// ---- sample-rate error --------------------------------------------------------------------------

// A clock error in parts per million: magnitude uniform in 50..500, either sign.
float draw_rate_error_ppm(Rng& rng);

// The slot as a sound card whose sample clock runs at (1 + ppm x 1e-6) times the nominal rate
// records it: output sample n is the input at time n / (rate (1 + ppm 1e-6)), interpolated by a
// windowed sinc. A positive ppm stretches the audio (tones fall in frequency, the slot lasts longer
// in samples); the output has as many samples as the input, the end padded with zeros.
std::vector<float> resample_by_ppm(const std::vector<float>& slot, double ppm);

// ---- noise --------------------------------------------------------------------------------------

// The kinds of noise a slot can be filled with:
//   white     Gaussian, flat;
//   pink      power falling as 1/f from 50 Hz to the top of the band;
//   passband  white through a receiver's SSB filter (flat 300..2700 Hz, raised-cosine skirts of
//             150 Hz, 40 dB down outside);
//   hum       white with mains hum drawn by draw_hum;
//   agc       white whose gain an AGC pumps: a slow wander of a few dB, and now and then a sudden
//             drop of 6..15 dB that recovers over a few hundred ms.
// Each kind has the power of white noise of standard deviation sigma in the 2500 Hz reference band
// at 1500 Hz (pink and passband are scaled so, hum adds to it, agc varies around it).
enum class NoiseKind { white, pink, passband, hum, agc };

// The kinds' names: "white", "pink", "passband", "hum", "agc".
const std::vector<std::string>& noise_kind_names();
// False when the name is not one of them.
bool find_noise_kind(const std::string& name, NoiseKind& kind);

// Adds noise of that kind to the slot.
void add_noise(std::vector<float>& slot, NoiseKind kind, int sample_rate, float sigma, Rng& rng);

}  // namespace bft8_test
