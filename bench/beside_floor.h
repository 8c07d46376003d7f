// Times a decode and its FFT floor alternately, once each per iteration, so that both meet the same
// machine state: on a shared host the speed of a core drifts by a factor of two or three within
// minutes, which makes floors and decodes timed minutes apart useless for ratios. The decode alone
// is the benchmark's time; the floor goes to the counters "floor_ms" and "x_floor" (decode / floor).
// run_beside sets a decode beside any other call the same way (counters "NAME_ms" and "x_NAME").
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bft8_bench {

template <class Decode, class Floor>
void run_beside(benchmark::State& state, Decode decode, Floor floor, const std::string& name) {
    using clock = std::chrono::steady_clock;
    double decode_seconds = 0.0;
    double floor_seconds = 0.0;
    for (auto _ : state) {
        clock::time_point t0 = clock::now();
        decode();
        clock::time_point t1 = clock::now();
        state.PauseTiming();
        clock::time_point t2 = clock::now();
        floor();
        clock::time_point t3 = clock::now();
        state.ResumeTiming();
        decode_seconds += std::chrono::duration<double>(t1 - t0).count();
        floor_seconds += std::chrono::duration<double>(t3 - t2).count();
    }
    if (state.iterations() > 0 && floor_seconds > 0.0) {
        state.counters[name + "_ms"] = 1e3 * floor_seconds / static_cast<double>(state.iterations());
        state.counters["x_" + name] = decode_seconds / floor_seconds;
    }
}

template <class Decode, class Floor>
void run_beside_floor(benchmark::State& state, Decode decode, Floor floor) {
    run_beside(state, decode, floor, "floor");
}

}  // namespace bft8_bench
