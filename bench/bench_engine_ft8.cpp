// One decoding pass of bft8x's strongest FT8 decoder (the deep decoder's stages with the best decoder's passes) on
// the FT8 load ladder and on the busy slot with both callsigns, at each effort, beside the deep
// decoder's FFT floor, timed alternately with the decode; and on the ladder's 40 signals in one and
// three passes, from the boundary on and in audio that begins before it (searched for starts on
// time +-2.5 s).
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "api/default_context.h"
#include "beside_floor.h"
#include "busy_slots.h"
#include "deep_floor.h"
#include "ft8/recipes.h"
#include "ladder_slots.h"
#include "slot_run.h"

namespace {

const std::vector<float>& slot_audio(int signals) {
    static std::map<int, std::vector<float>> slots;
    auto it = slots.find(signals);
    if (it == slots.end()) {
        if (signals < 0) {
            const bft8_test::BusySlot& busy = bft8_test::busy_ft8_slot();
            it = slots.emplace(signals, bft8_test::make_slot(busy.setup, busy.signals)).first;
        } else {
            bft8_test::LadderSlot slot = bft8_test::ladder_slot(0, signals);
            it = slots.emplace(signals, bft8_test::make_slot(slot.setup, slot.signals)).first;
        }
    }
    return it->second;
}

bool count_record(void* state, const bft8::DecodeRecord&) {
    ++*static_cast<int*>(state);
    return true;
}

// FT8 BEST over the whole band at 12000 Hz, without callsigns.
bft8_test::TableRun best_run(int effort) {
    bft8_test::TableRun run;
    run.effort = effort;
    return run;
}

void decode_best(const bft8_test::TableRun& run, const std::vector<float>& audio, const bft8::RecordSink& sink,
                 int* examined = nullptr) {
    bft8_test::decode_through(bft8::default_context(), bft8::ft8_best_decoder, run, audio.data(),
                              static_cast<int>(audio.size()), sink, examined);
}

// The candidates one decoding pass examines, for the floor of the same transforms.
int examined_in_one_pass(bft8_test::TableRun run, const std::vector<float>& audio) {
    int records = 0;
    const bft8::RecordSink sink = {count_record, nullptr, &records};
    int examined = 0;
    run.passes = 0;
    decode_best(run, audio, sink, &examined);
    return examined;
}

// range(0): effort; range(1): signals of the ladder slot, or -1 for the busy slot with K1ABC W9XYZ.
void BM_engine_ft8(benchmark::State& state) {
    const int signals = static_cast<int>(state.range(1));
    const std::vector<float>& audio = slot_audio(signals);
    const bool calls = signals < 0;
    bft8_test::TableRun run = best_run(static_cast<int>(state.range(0)));
    run.own = calls ? "K1ABC" : nullptr;
    run.worked = calls ? "W9XYZ" : nullptr;
    int records = 0;
    const bft8::RecordSink sink = {count_record, nullptr, &records};
    const int examined = examined_in_one_pass(run, audio);
    bft8_bench::DeepFloor fft_floor(audio, examined);
    bft8_bench::run_beside_floor(
            state,
            [&] {
                records = 0;
                decode_best(run, audio, sink);
            },
            [&] { fft_floor.run(); });
    state.counters["records"] = records;
    state.counters["examined"] = examined;
    state.SetLabel(calls ? "busy FT8 slot, K1ABC W9XYZ" : "FT8 ladder");
}

void engine_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"effort", "signals"});
    for (int effort = 1; effort <= 3; ++effort) b->Args({effort, 40})->Args({effort, -1});
}

// The ladder slot of 40 signals, from the boundary on (early false) or with the audio a wide search
// keeps around it (early true): from ft8_window_lead before the earliest start to a second after the
// slot.
const std::vector<float>& window_audio(bool early) {
    static std::vector<float> audio[2];
    std::vector<float>& a = audio[early ? 1 : 0];
    if (a.empty()) {
        bft8_test::LadderSlot slot = bft8_test::ladder_slot(0, 40);
        if (early) {
            const float before = bft8::ft8_window_lead - bft8::ft8_earliest_start;
            slot.setup.seconds += before + 1.0f;
            for (bft8_test::SlotSignal& s : slot.signals) s.start_seconds += before;
        }
        a = bft8_test::make_slot(slot.setup, slot.signals);
    }
    return a;
}

// Effort 3 through the multi-pass driver; range(0): 1 for the audio from before the boundary, 0 for
// the slot alone; range(1): passes. The floor is one pass's: the deep decoder's transforms, with the
// second window's for the audio from before the boundary.
void BM_engine_ft8_window(benchmark::State& state) {
    const bool early = state.range(0) != 0;
    const int passes = static_cast<int>(state.range(1));
    const std::vector<float>& audio = window_audio(early);
    bft8_test::TableRun run = best_run(3);
    run.pass.start_time = early ? bft8::ft8_earliest_start - bft8::ft8_window_lead : 0.0f;
    run.passes = passes;
    int records = 0;
    const bft8::RecordSink sink = {count_record, nullptr, &records};
    const int examined = examined_in_one_pass(run, audio);
    bft8_bench::DeepFloor fft_floor(audio, examined);
    int examined_all = 0;
    bft8_bench::run_beside_floor(
            state,
            [&] {
                records = 0;
                decode_best(run, audio, sink, &examined_all);
            },
            [&] {
                fft_floor.run();
                if (early) kiss_fft(fft_floor.slot_plan, fft_floor.slot.data(), fft_floor.spectrum.data());
            });
    state.counters["records"] = records;
    state.counters["examined"] = examined_all;
    state.SetLabel(early ? "FT8 ladder, audio from 2.3 s before the boundary" : "FT8 ladder");
}

}  // namespace

BENCHMARK(BM_engine_ft8)->Apply(engine_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_ft8_window)
        ->ArgNames({"early", "passes"})
        ->ArgsProduct({{0, 1}, {1, 3}})
        ->Unit(benchmark::kMillisecond);
