// bft8_decode on the busy FT8 and FT4 slots, each beside its FFT floor: the real transforms its
// spectrogram must take (same sizes and count, plan made once), measured in the same run.
#include <benchmark/benchmark.h>

#include <kiss_fftr.h>

#include <vector>

#include "bft8.h"
#include "busy_slots.h"

namespace {

const bft8_test::BusySlot& busy(int protocol) {
    return protocol ? bft8_test::busy_ft4_slot() : bft8_test::busy_ft8_slot();
}

const std::vector<float>& busy_audio(int protocol) {
    static const std::vector<float> ft8 = bft8_test::make_slot(busy(0).spec, busy(0).signals);
    static const std::vector<float> ft4 = bft8_test::make_slot(busy(1).spec, busy(1).signals);
    return protocol ? ft4 : ft8;
}

void BM_decode_busy(benchmark::State& state) {
    const int protocol = static_cast<int>(state.range(0));
    const std::vector<float>& audio = busy_audio(protocol);
    std::vector<char> out(20000);
    int lines = 0;
    for (auto _ : state) {
        lines = bft8_decode(audio.data(), static_cast<int>(audio.size()), 12000, protocol, out.data(),
                            static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["lines"] = lines;
    state.SetLabel(protocol ? "FT4 busy slot" : "FT8 busy slot");
}

// Two transforms of two symbol periods per symbol block, over the blocks of one slot at 12000 Hz:
// FT8 186 of 3840 points, FT4 312 of 1152.
void BM_fft_floor(benchmark::State& state) {
    const int protocol = static_cast<int>(state.range(0));
    const int size = protocol ? 1152 : 3840;
    const int count = protocol ? 2 * 156 : 2 * 93;
    kiss_fftr_cfg plan = kiss_fftr_alloc(size, 0, nullptr, nullptr);
    const std::vector<float>& audio = busy_audio(protocol);
    std::vector<kiss_fft_cpx> spectrum(static_cast<size_t>(size / 2 + 1));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            kiss_fftr(plan, audio.data() + static_cast<size_t>(i) * (size / 4), spectrum.data());
            benchmark::DoNotOptimize(spectrum.data());
        }
    }
    kiss_fftr_free(plan);
    state.SetLabel(protocol ? "FT4: 312 x 1152 points" : "FT8: 186 x 3840 points");
}

}  // namespace

BENCHMARK(BM_fft_floor)->ArgName("protocol")->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_decode_busy)->ArgName("protocol")->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_fft_floor)->ArgName("protocol")->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_decode_busy)->ArgName("protocol")->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
