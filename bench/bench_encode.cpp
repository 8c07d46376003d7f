// bft8_encode throughput: one whole transmission per iteration, FT8 and FT4 at two sample rates.
#include <benchmark/benchmark.h>

#include <vector>

#include "bft8.h"

namespace {

void BM_encode(benchmark::State& state) {
    const int protocol = static_cast<int>(state.range(0));
    const int sample_rate = static_cast<int>(state.range(1));
    // Thirteen seconds at the chosen rate, 156000 samples at 12000 Hz, leaves room for an FT8
    // transmission of 12.64 s.
    std::vector<float> samples(static_cast<size_t>(sample_rate) * 13);
    int written = 0;
    for (auto _ : state) {
        written = bft8_encode("CQ AA1AA FN42", 1500.0f, sample_rate, protocol, samples.data(),
                              static_cast<int>(samples.size()));
        // Together with the clobber this makes the written samples count as used, so the compiler
        // cannot drop the work.
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    // Checking the last result is enough, as each iteration encodes the same input.
    if (written <= 0) {
        state.SkipWithError("bft8_encode failed");
        return;
    }
    state.SetItemsProcessed(state.iterations() * written);  // samples per second
    state.SetLabel(protocol ? "FT4" : "FT8");
}

}  // namespace

BENCHMARK(BM_encode)
        ->ArgNames({"protocol", "rate"})
        ->Args({0, 12000})
        ->Args({0, 48000})
        ->Args({1, 12000})
        ->Args({1, 48000})
        ->Unit(benchmark::kMillisecond);
