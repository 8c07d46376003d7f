// Audio for the decoder targets, built from the fuzzer's bytes: raw bit patterns (NaN, infinities,
// denormals, huge values), small byte-valued noise, or real transmissions from bft8_encode mixed with
// seeded noise and sprinkled with special values, so that the decoders' deep paths are reached too.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bft8.h"
#include "fuzz_input.h"

namespace bft8_fuzz {

inline uint64_t next_random(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Adds up to three encoded transmissions at `sample_rate` (a rate the encoder refuses adds nothing).
inline void add_transmissions(Reader& in, std::vector<float>& audio, int sample_rate, int protocol) {
    int count = 1 + in.byte() % 3;
    for (int k = 0; k < count; ++k) {
        std::string text = in.text();
        float frequency = pick_float(in, 0.0f, 3500.0f);
        float start_seconds = -2.0f + static_cast<float>(in.byte()) * (16.0f / 255.0f);
        float amplitude = pick_float(in, 0.0f, 2.0f);
        if (sample_rate < 1 || sample_rate > 400000) continue;
        std::vector<float> wave(static_cast<size_t>(sample_rate) * 13);
        int n = bft8_encode(text.c_str(), frequency, sample_rate, protocol, wave.data(), static_cast<int>(wave.size()));
        if (n <= 0) continue;
        long long offset = static_cast<long long>(start_seconds * static_cast<float>(sample_rate));
        for (int i = 0; i < n; ++i) {
            long long j = offset + i;
            if (j >= 0 && j < static_cast<long long>(audio.size()))
                audio[static_cast<size_t>(j)] += amplitude * wave[static_cast<size_t>(i)];
        }
    }
}

inline void fill_audio(Reader& in, std::vector<float>& audio, int sample_rate, int protocol) {
    if (audio.empty()) return;
    uint8_t mode = in.byte() % 4;
    if (mode == 0) {  // raw float bits, tiled
        std::vector<float> pattern;
        while (in.remaining() >= 4 && pattern.size() < 4096) pattern.push_back(in.raw_float());
        if (pattern.empty()) return;
        for (size_t i = 0; i < audio.size(); ++i) audio[i] = pattern[i % pattern.size()];
        return;
    }
    if (mode == 1) {  // byte-valued noise, tiled
        std::vector<float> pattern;
        while (in.remaining() > 0 && pattern.size() < 4096)
            pattern.push_back((static_cast<float>(in.byte()) - 128.0f) / 64.0f);
        if (pattern.empty()) return;
        for (size_t i = 0; i < audio.size(); ++i) audio[i] = pattern[i % pattern.size()];
        return;
    }
    add_transmissions(in, audio, sample_rate, protocol);
    float sigma = static_cast<float>(in.byte()) / 64.0f;
    uint64_t state = in.u32() | 1ull << 40;
    if (sigma > 0.0f)
        for (float& v : audio) {
            // Sum of four uniforms: cheap, roughly Gaussian noise.
            double u = 0;
            for (int k = 0; k < 4; ++k) u += static_cast<double>(next_random(state) >> 11) / 9007199254740992.0;
            v += sigma * static_cast<float>((u - 2.0) * 1.7320508);
        }
    if (mode == 3) {  // a scale that turns the slot huge or denormal
        float factor = pick_float(in, -1.0e30f, 1.0e30f);
        for (float& v : audio) v *= factor;
    }
    int extremes = in.byte() % 32;
    for (int k = 0; k < extremes; ++k) {
        size_t at = in.u32() % audio.size();
        uint8_t which = in.byte();
        audio[at] = which < 128 ? special_float(which) : in.raw_float();
    }
}

// Output buffer sizes worth trying: the boundaries, one line or a little less, and plenty.
inline int pick_out_size(Reader& in) {
    static const int sizes[] = {-1, 0,  1,  2,   3,    16,   30,   38,    40,
                                42, 45, 60, 100, 4096, 4096, 4096, 20000, -2147483647 - 1};
    uint8_t mode = in.byte();
    if (mode < 200) return sizes[mode % (sizeof sizes / sizeof sizes[0])];
    return in.u16() % 8192;
}

}  // namespace bft8_fuzz
