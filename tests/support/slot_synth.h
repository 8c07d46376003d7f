// Seeded synthetic slots for the tests and benchmarks: FT8 or FT4 transmissions at chosen SNR, start
// time and frequency, in white Gaussian noise. Portable and deterministic: the same seed gives the
// same samples on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bft8_test {

// SNR convention of all tests: 10 log10(signal power / (noise variance x 2500 / (sample_rate / 2))),
// the noise measured in a 2500 Hz reference band. A unit-amplitude sinusoid in noise of standard
// deviation 2.0 at 12000 Hz is -5.2 dB.
double snr_db_for(double amplitude, double noise_sigma, int sample_rate);
double amplitude_for(double snr_db, double noise_sigma, int sample_rate);

// xoshiro256** seeded through splitmix64, with Box-Muller normals.
struct Rng {
    uint64_t s[4];
    explicit Rng(uint64_t seed);
    uint64_t next();
    double uniform();                 // [0, 1)
    int uniform_int(int lo, int hi);  // lo..hi inclusive
    double normal();                  // mean 0, standard deviation 1
};

struct SlotSignal {
    std::string text;
    float frequency;      // Hz of tone 0
    float start_seconds;  // start of the first symbol, may be negative
    float snr_db;         // in the 2500 Hz reference band
};

struct SlotSetup {
    int sample_rate = 12000;
    int protocol = 0;          // 0 FT8, else FT4
    float seconds = 15.0f;     // buffer length
    float noise_sigma = 1.0f;  // 0 for a noiseless slot
    uint64_t seed = 1;
};

// The mixed slot; a signal whose text cannot be encoded is left out. Signals are synthesised with
// bft8_encode and clipped to the buffer.
std::vector<float> make_slot(const SlotSetup& setup, const std::vector<SlotSignal>& signals);

// Adds one transmission at amplitude `amplitude` to `slot`; returns false when it cannot be encoded.
bool add_signal(std::vector<float>& slot, int sample_rate, int protocol, const std::string& text, float frequency,
                float start_seconds, float amplitude);

}  // namespace bft8_test
