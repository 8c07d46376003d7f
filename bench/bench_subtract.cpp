// One subtraction of a decoded transmission, as the multi-pass driver runs it after each pass: the
// model rebuilt from the payload, aligned to the sample and in frequency from a decoder's estimate
// (a few milliseconds and a fraction of a hertz off), its envelope estimated and taken away; FT8
// and FT4 in white noise. The audio is restored between iterations outside the timing.
#include <benchmark/benchmark.h>

#include <vector>

#include "ft4/recipes.h"
#include "ft8/recipes.h"
#include "multipass/signal_model.h"
#include "multipass/subtract.h"
#include "payload/pack.h"
#include "slot_synth.h"

namespace {

// range(0): 0 FT8, 1 FT4.
void BM_subtract(benchmark::State& state) {
    const bool ft4 = state.range(0) == 1;
    const bft8::Protocol protocol = ft4 ? bft8::Protocol::ft4 : bft8::Protocol::ft8;
    bft8_test::SlotSetup setup;
    setup.protocol = ft4 ? 1 : 0;
    setup.seconds = ft4 ? 7.5f : 15.0f;
    const float freq = 1203.3f, start = 0.52f;
    const std::vector<float> audio = bft8_test::make_slot(setup, {{"CQ K1ABC FN42", freq, start, -10.0f}});
    uint8_t payload[bft8::payload_bytes];
    bft8::payload_pack("CQ K1ABC FN42", nullptr, payload);
    uint8_t tones[bft8::max_symbol_count];
    bft8::model_tones(protocol, payload, tones);
    bft8::SignalModel model(protocol);
    bft8::SubtractPlan plan =
            bft8::subtract_plan(ft4 ? bft8::ft4_deep_decoder.traits : bft8::ft8_best_decoder.traits, false);
    std::vector<float> work = audio;
    for (auto _ : state) {
        bft8::SignalEstimate estimate;
        bft8::subtract_signal(work.data(), static_cast<int>(work.size()), tones, start + 0.003f, freq + 0.2f, plan,
                              model, &estimate);
        benchmark::DoNotOptimize(estimate);
        state.PauseTiming();
        work = audio;
        state.ResumeTiming();
    }
    state.SetLabel(ft4 ? "FT4" : "FT8");
}

}  // namespace

BENCHMARK(BM_subtract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
