// The FFT floor of a deep FT8 decode: the one 192000-point forward transform of the slot plus one
// 3200-point inverse transform per candidate examined (plans made once, as the decoder keeps them).
#pragma once

#include <benchmark/benchmark.h>

#include <kiss_fft.h>

#include <vector>

namespace bft8_bench {

// The transforms a call cannot avoid; `examined` comes from one call of the decoder on the same
// slot with the same arguments.
struct DeepFloor {
    int examined;
    kiss_fft_cfg slot_plan;
    kiss_fft_cfg band_plan;
    std::vector<kiss_fft_cpx> slot, spectrum, band, baseband;

    DeepFloor(const std::vector<float>& audio, int examined_count)
        : examined(examined_count),
          slot_plan(kiss_fft_alloc(192000, 0, nullptr, nullptr)),
          band_plan(kiss_fft_alloc(3200, 1, nullptr, nullptr)),
          slot(192000),
          spectrum(192000),
          band(3200),
          baseband(3200) {
        for (size_t i = 0; i < slot.size() && i < audio.size(); ++i) slot[i] = kiss_fft_cpx{audio[i], 0.0f};
    }
    ~DeepFloor() {
        kiss_fft_free(slot_plan);
        kiss_fft_free(band_plan);
    }
    DeepFloor(const DeepFloor&) = delete;
    DeepFloor& operator=(const DeepFloor&) = delete;

    void run() {
        kiss_fft(slot_plan, slot.data(), spectrum.data());
        for (int c = 0; c < examined; ++c) {
            for (int k = 0; k < 3200; ++k) band[static_cast<size_t>(k)] = spectrum[static_cast<size_t>(16000 + c + k)];
            kiss_fft(band_plan, band.data(), baseband.data());
            benchmark::DoNotOptimize(baseband.data());
        }
    }
};

}  // namespace bft8_bench
