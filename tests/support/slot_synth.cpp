/*
 * Builds a slot by filling a buffer with Gaussian noise and then mixing each encoded transmission
 * on top. The noise is drawn first, one normal per sample from a generator seeded by the setup, so
 * the same setup gives the same noise whatever signals follow. Each signal's SNR is turned into an
 * amplitude against that noise level before it is added.
 */
#include "slot_synth.h"

#include <cmath>

#include "bft8.h"

namespace bft8_test {

double snr_db_for(double amplitude, double noise_sigma, int sample_rate) {
    double noise_in_band = noise_sigma * noise_sigma * 2500.0 / (sample_rate / 2.0);
    return 10.0 * std::log10(amplitude * amplitude / 2.0 / noise_in_band);
}

double amplitude_for(double snr_db, double noise_sigma, int sample_rate) {
    double noise_in_band = noise_sigma * noise_sigma * 2500.0 / (sample_rate / 2.0);
    // Inverse of snr_db_for; the 2 is there because a sinusoid of amplitude A has power A squared
    // / 2. At 0 dB, sigma 1 and 12000 Hz the band holds 0.4167 of noise power, giving 0.913.
    return std::sqrt(2.0 * noise_in_band * std::pow(10.0, snr_db / 10.0));
}

static uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Rng::Rng(uint64_t seed) {
    // splitmix64 advances seed by reference, so the four words differ and cannot all be zero, a
    // state the generator would never leave.
    for (auto& w : s) w = splitmix64(seed);
}

static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t Rng::next() {
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

double Rng::uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }

// hi is widened before the subtraction, so hi - lo cannot overflow int.
int Rng::uniform_int(int lo, int hi) { return lo + static_cast<int>(uniform() * (static_cast<double>(hi) - lo + 1.0)); }

double Rng::normal() {
    // Box-Muller; one of the pair is dropped so that every call consumes the same amount of state.
    double u1 = 1.0 - uniform();  // (0, 1]
    double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

bool add_signal(std::vector<float>& slot, int sample_rate, int protocol, const std::string& text, float frequency,
                float start_seconds, float amplitude) {
    std::vector<float> wave(static_cast<size_t>(sample_rate) * 16);
    int n = bft8_encode(text.c_str(), frequency, sample_rate, protocol, wave.data(), static_cast<int>(wave.size()));
    if (n <= 0) return false;
    long start = std::lround(static_cast<double>(start_seconds) * sample_rate);
    for (long i = 0; i < n; ++i) {
        long j = start + i;
        // A start of -0.5 s at 12000 Hz drops the first 6000 samples of the wave.
        if (j >= 0 && j < static_cast<long>(slot.size()))
            slot[static_cast<size_t>(j)] += amplitude * wave[static_cast<size_t>(i)];
    }
    return true;
}

std::vector<float> make_slot(const SlotSetup& setup, const std::vector<SlotSignal>& signals) {
    size_t count = static_cast<size_t>(std::lround(static_cast<double>(setup.seconds) * setup.sample_rate));
    std::vector<float> slot(count, 0.0f);
    if (setup.noise_sigma > 0) {
        Rng rng(setup.seed);
        for (auto& x : slot) x = static_cast<float>(setup.noise_sigma * rng.normal());
    }
    // A noiseless slot still needs a reference for SNR, so sigma 1 stands in.
    double sigma = setup.noise_sigma > 0 ? setup.noise_sigma : 1.0;
    for (const auto& s : signals) {
        float a = static_cast<float>(amplitude_for(s.snr_db, sigma, setup.sample_rate));
        add_signal(slot, setup.sample_rate, setup.protocol, s.text, s.frequency, s.start_seconds, a);
    }
    return slot;
}

}  // namespace bft8_test
