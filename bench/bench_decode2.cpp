// bft8_decode2 on the busy FT8 slot at depths 1, 2 and 3, each beside its FFT floor: the one
// 192000-point forward transform of the slot plus one 3200-point inverse transform per candidate the
// call examined (plans made once, as the decoder keeps them), measured in the same run.
#include <benchmark/benchmark.h>

#include <kiss_fft.h>

#include <vector>

#include "bft8.h"
#include "busy_slots.h"
#include "deep/driver.h"

namespace {

const std::vector<float>& busy_audio() {
    static const std::vector<float> audio =
        bft8_test::make_slot(bft8_test::busy_ft8_slot().spec, bft8_test::busy_ft8_slot().signals);
    return audio;
}

// range(0): depth; range(1): 1 to pass the callsigns K1ABC and W9XYZ.
void BM_decode2_busy(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const bool calls = state.range(1) != 0;
    const std::vector<float>& audio = busy_audio();
    std::vector<char> out(20000);
    int lines = 0;
    for (auto _ : state) {
        lines = bft8_decode2(audio.data(), static_cast<int>(audio.size()), calls ? "K1ABC" : nullptr,
                             calls ? "W9XYZ" : nullptr, depth, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["lines"] = lines;
    state.SetLabel(calls ? "busy FT8 slot, K1ABC W9XYZ" : "busy FT8 slot");
}

void BM_decode2_fft_floor(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const std::vector<float>& audio = busy_audio();
    std::vector<char> out(20000);
    bft8::DeepDecodeStats stats;
    bft8::deep_decode(audio.data(), static_cast<int>(audio.size()), nullptr, nullptr, depth, out.data(),
                      static_cast<int>(out.size()), &stats);

    kiss_fft_cfg slot_plan = kiss_fft_alloc(192000, 0, nullptr, nullptr);
    kiss_fft_cfg band_plan = kiss_fft_alloc(3200, 1, nullptr, nullptr);
    std::vector<kiss_fft_cpx> slot(192000), spectrum(192000), band(3200), baseband(3200);
    for (size_t i = 0; i < slot.size() && i < audio.size(); ++i) slot[i] = kiss_fft_cpx{audio[i], 0.0f};
    for (auto _ : state) {
        kiss_fft(slot_plan, slot.data(), spectrum.data());
        for (int c = 0; c < stats.examined; ++c) {
            for (int k = 0; k < 3200; ++k) band[static_cast<size_t>(k)] = spectrum[static_cast<size_t>(16000 + c + k)];
            kiss_fft(band_plan, band.data(), baseband.data());
            benchmark::DoNotOptimize(baseband.data());
        }
    }
    kiss_fft_free(slot_plan);
    kiss_fft_free(band_plan);
    state.counters["examined"] = stats.examined;
    state.counters["candidates"] = stats.candidates;
}

}  // namespace

#define BFT8_DECODE2_BENCH(fn, ...) \
    BENCHMARK(fn)->Args({__VA_ARGS__})->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)

BFT8_DECODE2_BENCH(BM_decode2_fft_floor, 1, 0);
BFT8_DECODE2_BENCH(BM_decode2_busy, 1, 0);
BFT8_DECODE2_BENCH(BM_decode2_busy, 1, 1);
BFT8_DECODE2_BENCH(BM_decode2_fft_floor, 2, 0);
BFT8_DECODE2_BENCH(BM_decode2_busy, 2, 0);
BFT8_DECODE2_BENCH(BM_decode2_busy, 2, 1);
BFT8_DECODE2_BENCH(BM_decode2_fft_floor, 3, 0);
BFT8_DECODE2_BENCH(BM_decode2_busy, 3, 0);
BFT8_DECODE2_BENCH(BM_decode2_busy, 3, 1);
