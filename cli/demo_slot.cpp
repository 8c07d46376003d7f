#include "demo_slot.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "bft8x.h"

namespace bft8_cli {

namespace {

// The messages of the demo: a QSO between AA1AA and W9XYZ (the deep decoder is told these two
// callsigns), CQ calls of every form, portable and rover stations, compound callsigns, free text.
const char* const demo_texts[] = {
        "CQ AA1AA FN42",       "CQ DX K1ABC FN42", "CQ POTA N0XYZ EM12", "CQ 042 JA1ABC PM95",
        "AA1AA W9XYZ EN37",    "W9XYZ AA1AA -12",  "AA1AA W9XYZ R-15",   "W9XYZ AA1AA RRR",
        "AA1AA W9XYZ RR73",    "W9XYZ AA1AA 73",   "CQ G4ABC/P IO91",    "G4ABC/P VE3XYZ R+05",
        "K1ABC VE3XYZ/R R-08", "CQ PJ4/AB2CD",     "PJ4/AB2CD AA1AA 73", "VK9/DL1ABC <K1ABC> RR73",
        "QRZ VE3XYZ FN03",     "K1ABC N0XYZ +10",  "TNX 73 GL",          "HNY TO ALL 73",
};
constexpr int demo_count = static_cast<int>(sizeof demo_texts / sizeof demo_texts[0]);

constexpr double reference_band_hz = 2500.0;  // the band every SNR of the tool and the codec is quoted in
constexpr double two_pi = 6.283185307179586;

// Seeded numbers that are the same on every platform: the standard fixes mt19937_64's sequence, and
// the conversions below are exact or plain libm calls (its distributions are left to each library).
struct SeededNumbers {
    std::mt19937_64 engine;
    explicit SeededNumbers(uint64_t seed) : engine(seed) {}
    double uniform() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }  // [0, 1)
    // Box-Muller; one of the pair is dropped so that every call consumes the same two draws.
    double normal() {
        const double u1 = 1.0 - uniform();  // (0, 1]: the logarithm stays finite
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
    }
};

template <typename T>
void shuffle(std::vector<T>& v, SeededNumbers& numbers) {
    for (size_t i = v.size(); i > 1; --i) {
        size_t j = static_cast<size_t>(numbers.uniform() * static_cast<double>(i));
        std::swap(v[i - 1], v[j]);
    }
}

// Amplitude of a signal at snr_db over white noise of standard deviation sigma, measured in the
// reference band: power a^2 / 2 against sigma^2 x 2500 / (rate / 2).
double amplitude_for(double snr_db, double sigma, int sample_rate) {
    const double noise_in_band = sigma * sigma * reference_band_hz / (sample_rate / 2.0);
    return std::sqrt(2.0 * noise_in_band * std::pow(10.0, snr_db / 10.0));
}

// Adds one transmission of text into the slot, starting start_seconds into it; false when it cannot
// be encoded.
bool add_transmission(std::vector<float>& slot, int sample_rate, bool ft4, const DemoSignal& s, float amplitude) {
    const int protocol = ft4 ? BFT8X_FT4 : BFT8X_FT8;
    const int size = bft8x_encode_size(protocol, sample_rate);
    if (size <= 0) return false;
    std::vector<float> wave(static_cast<size_t>(size));
    const int n = bft8x_encode(nullptr, s.text.c_str(), 0, static_cast<float>(s.frequency), sample_rate, protocol,
                               wave.data(), size, nullptr);
    if (n <= 0) return false;
    const long start = std::lround(s.start_seconds * sample_rate);
    for (long i = 0; i < n; ++i) {
        const long j = start + i;
        if (j >= 0 && j < static_cast<long>(slot.size()))
            slot[static_cast<size_t>(j)] += amplitude * wave[static_cast<size_t>(i)];
    }
    return true;
}

}  // namespace

std::vector<DemoSignal> demo_signals(bool ft4, uint64_t seed) {
    SeededNumbers rng(seed ^ 0x5157A7E5ull);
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
    const double slot_seconds = ft4 ? 7.5 : 15.0;
    const double noise_sigma = 1.0;
    slot.assign(static_cast<size_t>(std::lround(slot_seconds * sample_rate)), 0.0f);
    SeededNumbers noise(seed);
    for (auto& x : slot) x = static_cast<float>(noise_sigma * noise.normal());
    for (const auto& s : signals) {
        const float a = static_cast<float>(amplitude_for(s.snr_db, noise_sigma, sample_rate));
        if (!add_transmission(slot, sample_rate, ft4, s, a)) {
            error = "cannot encode '" + s.text + "'";
            return false;
        }
    }
    float peak = 0.0f;
    for (float x : slot) peak = std::max(peak, std::fabs(x));
    if (peak > 0.0f)
        for (auto& x : slot) x *= 0.9f / peak;
    return true;
}

}  // namespace bft8_cli
