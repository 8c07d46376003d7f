// Continuous audio for the stream tests: slots of FT8 transmissions sent on time in seeded white
// noise at about -40 dB below full scale, as a sound card delivers it, from some seconds before the
// first slot boundary on.
#pragma once

#include <string>
#include <vector>

#include "bft8x.h"
#include "slot_synth.h"

namespace bft8_test {

constexpr int stream_rate = 12000;
constexpr double stream_first_boundary = 1798675200.0;  // a slot boundary (2027-01-01 00:00:00 UTC)
constexpr float stream_noise = 0.01f;

struct StreamSignal {
    std::string text;
    float freq;
    float snr_db;
};

// Audio from `lead` s before stream_first_boundary for `slots` FT8 slots and `tail` s after them;
// slot k carries signals[k] (a slot without an entry is noise alone), sent `late` s after on time.
inline std::vector<float> stream_audio(const std::vector<std::vector<StreamSignal>>& signals, int slots, double lead,
                                       double tail, uint64_t seed, double late = 0.0) {
    const size_t total = static_cast<size_t>((lead + 15.0 * slots + tail) * stream_rate);
    std::vector<float> audio(total);
    Rng rng(seed);
    for (float& s : audio) s = static_cast<float>(stream_noise * rng.normal());
    std::vector<float> wave(static_cast<size_t>(bft8x_encode_size(BFT8X_FT8, stream_rate)));
    for (size_t k = 0; k < signals.size() && static_cast<int>(k) < slots; ++k) {
        for (const StreamSignal& sig : signals[k]) {
            const int n = bft8x_encode(nullptr, sig.text.c_str(), 0, sig.freq, stream_rate, BFT8X_FT8, wave.data(),
                                       static_cast<int>(wave.size()), nullptr);
            const float a = static_cast<float>(amplitude_for(sig.snr_db, stream_noise, stream_rate));
            const size_t start = static_cast<size_t>((lead + 15.0 * static_cast<double>(k) + 0.5 + late) * stream_rate);
            for (int i = 0; i < n && start + static_cast<size_t>(i) < total; ++i)
                audio[start + static_cast<size_t>(i)] += a * wave[static_cast<size_t>(i)];
        }
    }
    return audio;
}

// A slot of eight stations, strong and weak.
inline std::vector<StreamSignal> stream_slot_signals(int variant) {
    const char* calls[] = {"K1ABC", "W9XYZ", "G4ABC", "DL1XX", "JA1ZZ", "VK2AB", "F5ABC", "EA3XY"};
    std::vector<StreamSignal> out;
    for (int i = 0; i < 8; ++i) {
        std::string text =
                i % 2 ? std::string(calls[i]) + " " + calls[(i + variant + 1) % 8] + " -1" + std::to_string(i)
                      : "CQ " + std::string(calls[(i + variant) % 8]) + " FN42";
        out.push_back({text, 300.0f + 290.0f * static_cast<float>(i), -4.0f - 2.0f * static_cast<float>(i)});
    }
    return out;
}

}  // namespace bft8_test
