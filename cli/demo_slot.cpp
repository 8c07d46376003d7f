#include "demo_slot.h"

#include <algorithm>
#include <cmath>

#include "bft8.h"

namespace bft8_cli {

namespace {

uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The messages of the demo: a QSO between AA1AA and W9XYZ (the deep decoder is told these two
// callsigns), CQ calls of every form, portable and rover stations, compound callsigns, free text.
const char* const demo_texts[] = {
    "CQ AA1AA FN42",
    "CQ DX K1ABC FN42",
    "CQ POTA N0XYZ EM12",
    "CQ 042 JA1ABC PM95",
    "AA1AA W9XYZ EN37",
    "W9XYZ AA1AA -12",
    "AA1AA W9XYZ R-15",
    "W9XYZ AA1AA RRR",
    "AA1AA W9XYZ RR73",
    "W9XYZ AA1AA 73",
    "CQ G4ABC/P IO91",
    "G4ABC/P VE3XYZ R+05",
    "K1ABC VE3XYZ/R R-08",
    "CQ PJ4/AB2CD",
    "PJ4/AB2CD AA1AA 73",
    "VK9/DL1ABC <K1ABC> RR73",
    "QRZ VE3XYZ FN03",
    "K1ABC N0XYZ +10",
    "TNX 73 GL",
    "HNY TO ALL 73",
};
constexpr int demo_count = static_cast<int>(sizeof demo_texts / sizeof demo_texts[0]);

template <typename T>
void shuffle(std::vector<T>& v, Rng& rng) {
    for (size_t i = v.size(); i > 1; --i) {
        size_t j = static_cast<size_t>(rng.uniform() * static_cast<double>(i));
        std::swap(v[i - 1], v[j]);
    }
}

}  // namespace

Rng::Rng(uint64_t seed) {
    for (auto& w : s) w = splitmix64(seed);
}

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

double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::normal() {
    double u1 = 1.0 - uniform();  // (0, 1], so the logarithm is finite
    double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

double amplitude_for_snr(double snr_db, double noise_sigma, int sample_rate) {
    double noise_in_band = noise_sigma * noise_sigma * 2500.0 / (sample_rate / 2.0);
    // A sinusoid of amplitude A has power A^2 / 2.
    return std::sqrt(2.0 * noise_in_band * std::pow(10.0, snr_db / 10.0));
}

std::vector<DemoSignal> demo_signals(bool ft4, uint64_t seed) {
    Rng rng(seed ^ 0x5157A7E5ull);
    // Frequency lanes of 135 Hz from 200 Hz up, so no two signals overlap (FT4 is 83 Hz wide).
    const double lane = 135.0;
    const double width = ft4 ? 4 * 20.833 : 8 * 6.25;
    std::vector<int> lanes(demo_count);
    std::vector<double> snrs(demo_count);
    for (int i = 0; i < demo_count; ++i) {
        lanes[i] = i;
        snrs[i] = -20.0 + 30.0 * i / (demo_count - 1);
    }
    shuffle(lanes, rng);
    shuffle(snrs, rng);
    // Start times the decoders' search covers: FT8 0..2 s, FT4 0..0.7 s into the slot.
    const double latest_start = ft4 ? 0.7 : 2.0;
    std::vector<DemoSignal> signals;
    for (int i = 0; i < demo_count; ++i) {
        DemoSignal s;
        s.text = demo_texts[i];
        s.frequency = 200.0 + lane * lanes[i] + rng.uniform() * (lane - width - 20.0);
        s.frequency = std::round(s.frequency * 10.0) / 10.0;
        s.start_seconds = std::round(rng.uniform() * latest_start * 100.0) / 100.0;
        s.snr_db = snrs[i];
        signals.push_back(s);
    }
    return signals;
}

bool synthesise_slot(const std::vector<DemoSignal>& signals, bool ft4, int sample_rate, uint64_t seed,
                     std::vector<float>& slot, std::string& error) {
    const double seconds = ft4 ? 7.5 : 15.0;
    const int protocol = ft4 ? BFT8_PROTOCOL_FT4 : BFT8_PROTOCOL_FT8;
    slot.assign(static_cast<size_t>(std::lround(seconds * sample_rate)), 0.0f);
    Rng rng(seed);
    for (auto& x : slot) x = static_cast<float>(rng.normal());
    std::vector<float> wave(static_cast<size_t>(sample_rate) * 16);
    for (const auto& s : signals) {
        int n = bft8_encode(s.text.c_str(), static_cast<float>(s.frequency), sample_rate, protocol,
                            wave.data(), static_cast<int>(wave.size()));
        if (n <= 0) {
            error = "cannot encode '" + s.text + "'";
            return false;
        }
        double a = amplitude_for_snr(s.snr_db, 1.0, sample_rate);
        long start = std::lround(s.start_seconds * sample_rate);
        for (long i = 0; i < n; ++i) {
            long j = start + i;
            if (j >= 0 && j < static_cast<long>(slot.size()))
                slot[static_cast<size_t>(j)] += static_cast<float>(a * wave[static_cast<size_t>(i)]);
        }
    }
    float peak = 0.0f;
    for (float x : slot) peak = std::max(peak, std::fabs(x));
    if (peak > 0.0f)
        for (auto& x : slot) x *= 0.9f / peak;
    return true;
}

}  // namespace bft8_cli
