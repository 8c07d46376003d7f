// bft8_decode2 on the busy FT8 slot and on the FT8 load ladder (0 to 80 signals) at depths 1, 2 and 3,
// each beside its FFT floor: the one 192000-point forward transform of the slot plus one 3200-point
// inverse transform per candidate the call examined (plans made once, as the decoder keeps them),
// timed alternately with the decode.
#include <benchmark/benchmark.h>

#include <kiss_fft.h>

#include <map>
#include <vector>

#include "beside_floor.h"
#include "deep_floor.h"
#include "bft8.h"
#include "busy_slots.h"
#include "api/default_context.h"
#include "api/lines.h"
#include "ladder_slots.h"

namespace {

const std::vector<float>& busy_audio() {
    static const std::vector<float> audio =
            bft8_test::make_slot(bft8_test::busy_ft8_slot().setup, bft8_test::busy_ft8_slot().signals);
    return audio;
}

// Ladder slots are synthesised once each and kept for the remaining runs.
const std::vector<float>& ladder_audio(int count) {
    static std::map<int, std::vector<float>> slots;
    auto it = slots.find(count);
    if (it == slots.end()) {
        bft8_test::LadderSlot slot = bft8_test::ladder_slot(0, count);
        it = slots.emplace(count, bft8_test::make_slot(slot.setup, slot.signals)).first;
    }
    return it->second;
}

void run_decode2(benchmark::State& state, const std::vector<float>& audio, int depth, const char* my_call,
                 const char* his_call) {
    std::vector<char> out(20000);
    bft8::DeepDecodeStats stats;
    bft8::deep_decode_lines(bft8::default_context(), audio.data(), static_cast<int>(audio.size()), my_call, his_call,
                            depth, out.data(), static_cast<int>(out.size()), &stats);
    bft8_bench::DeepFloor fft_floor(audio, stats.examined);
    int lines = 0;
    bft8_bench::run_beside_floor(
            state,
            [&] {
                lines = bft8_decode2(audio.data(), static_cast<int>(audio.size()), my_call, his_call, depth, out.data(),
                                     static_cast<int>(out.size()));
                benchmark::DoNotOptimize(out.data());
            },
            [&] { fft_floor.run(); });
    state.counters["lines"] = lines;
    state.counters["candidates"] = stats.candidates;
    state.counters["examined"] = stats.examined;
}

// range(0): depth; range(1): 1 to pass the callsigns K1ABC and W9XYZ.
void BM_decode2_busy(benchmark::State& state) {
    const bool calls = state.range(1) != 0;
    run_decode2(state, busy_audio(), static_cast<int>(state.range(0)), calls ? "K1ABC" : nullptr,
                calls ? "W9XYZ" : nullptr);
    state.SetLabel(calls ? "busy FT8 slot, K1ABC W9XYZ" : "busy FT8 slot");
}

// range(0): depth; range(1): number of signals in the ladder slot.
void BM_decode2_ladder(benchmark::State& state) {
    run_decode2(state, ladder_audio(static_cast<int>(state.range(1))), static_cast<int>(state.range(0)), nullptr,
                nullptr);
    state.SetLabel("FT8 ladder");
}

void busy_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"depth", "calls"});
    for (int depth = 1; depth <= 3; ++depth) b->Args({depth, 0})->Args({depth, 1});
}

void ladder_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"depth", "signals"});
    for (int depth = 1; depth <= 3; ++depth)
        for (int n : bft8_test::ft8_ladder_rungs) b->Args({depth, n});
}

}  // namespace

BENCHMARK(BM_decode2_busy)->Apply(busy_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode2_ladder)->Apply(ladder_args)->Unit(benchmark::kMillisecond);
