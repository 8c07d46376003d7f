// bft8x's deep FT4 decoder (FT4, decoder BEST) on the busy FT4 slot and on the FT4 load ladder (0 to
// 30 signals) at efforts 1, 2 and 3, each beside its FFT floor: the one 124416-point forward real
// transform of the analysed window, the 1152-point real transform of each quarter-symbol row of the
// coarse search, and one 3456-point inverse transform per candidate the call examined (plans made
// once), timed alternately with the decode.
#include <benchmark/benchmark.h>

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <map>
#include <vector>

#include "api/default_context.h"
#include "beside_floor.h"
#include "busy_slots.h"
#include "ft4/decoder.h"
#include "slot_run.h"
#include "ladder_slots.h"

namespace {

// Synthesised FT4 audio is kept in function-local statics, so a benchmark that Google Benchmark
// enters several times builds it once. run_ft4 then decodes once outside the timed loop, because
// the reference workload in Ft4Floor is sized by the number of candidates that call examined.
// After that the decode and the floor run in turn on the same audio, and the counters are filled
// from what the last decode left behind.
const std::vector<float>& busy_audio() {
    static const std::vector<float> audio =
            bft8_test::make_slot(bft8_test::busy_ft4_slot().setup, bft8_test::busy_ft4_slot().signals);
    return audio;
}

// One slot per signal count, built on first request. The returned reference stays valid when later
// counts are added, since std::map does not move its elements on insertion.
const std::vector<float>& ladder_audio(int count) {
    static std::map<int, std::vector<float>> slots;
    auto it = slots.find(count);
    if (it == slots.end()) {
        bft8_test::LadderSlot slot = bft8_test::ladder_slot(1, count);
        it = slots.emplace(count, bft8_test::make_slot(slot.setup, slot.signals)).first;
    }
    return it->second;
}

constexpr int window_points = 124416;
constexpr int row_points = 1152;
constexpr int row_hop = 144;
constexpr int band_points = 3456;

// Owns the three kiss_fft plans and their buffers, so run() allocates nothing of its own. Copying
// is deleted because two copies would free the same plans.
struct Ft4Floor {
    int examined;
    kiss_fftr_cfg window_plan;
    kiss_fftr_cfg row_plan;
    kiss_fft_cfg band_plan;
    std::vector<float> window, row;
    std::vector<kiss_fft_cpx> spectrum, row_out, band, baseband;

    Ft4Floor(const std::vector<float>& audio, int examined_count)
        : examined(examined_count),
          window_plan(kiss_fftr_alloc(window_points, 0, nullptr, nullptr)),
          row_plan(kiss_fftr_alloc(row_points, 0, nullptr, nullptr)),
          band_plan(kiss_fft_alloc(band_points, 1, nullptr, nullptr)),
          window(window_points),
          row(row_points),
          spectrum(window_points / 2 + 1),
          row_out(row_points / 2 + 1),
          band(band_points),
          baseband(band_points) {
        // The audio starts 25200 samples into the window, with zeros before it. At most 124416 -
        // 25200 = 99216 samples are copied; a longer input is cut there and a shorter one leaves
        // zeros behind it.
        for (size_t i = 0; i < audio.size() && i + 25200 < window.size(); ++i) window[i + 25200] = audio[i];
    }
    ~Ft4Floor() {
        kiss_fftr_free(window_plan);
        kiss_fftr_free(row_plan);
        kiss_fft_free(band_plan);
    }
    Ft4Floor(const Ft4Floor&) = delete;
    Ft4Floor& operator=(const Ft4Floor&) = delete;

    void run() {
        kiss_fftr(window_plan, window.data(), spectrum.data());
        // Rows start 144 samples apart and the last one starts at 124416 - 576 = 123840, which
        // makes 861 transforms.
        for (int first = 0; first + row_points / 2 <= window_points; first += row_hop) {
            // Only the first 576 points of the row are written. The other 576 keep the zeros from
            // construction, so every transform is zero-padded to twice its data.
            for (int k = 0; k < row_points / 2; ++k)
                row[static_cast<size_t>(k)] = window[static_cast<size_t>(first + k)];
            kiss_fftr(row_plan, row.data(), row_out.data());
            benchmark::DoNotOptimize(row_out.data());
        }
        for (int c = 0; c < examined; ++c) {
            // Shifting the start by c gives each transform different input. The highest index read
            // is 9000 + c + 3455, which has to stay below the spectrum's 62209 bins, so c may
            // reach 49753.
            for (int k = 0; k < band_points; ++k)
                band[static_cast<size_t>(k)] = spectrum[static_cast<size_t>(9000 + c + k)];
            kiss_fft(band_plan, band.data(), baseband.data());
            benchmark::DoNotOptimize(baseband.data());
        }
    }
};

bool count_record(void* state, const bft8::DecodeRecord&) {
    ++*static_cast<int*>(state);
    return true;
}

void run_ft4(benchmark::State& state, const std::vector<float>& audio, int effort, const char* my_call,
             const char* his_call) {
    const bft8::Expectations expect = bft8_test::expectations_of(my_call, his_call, bft8::ExpectedCalls::on_air,
                                                                 bft8::default_context()->callsigns);
    bft8::Ft4ApContext ap;
    bft8::ft4_ap_context_build(expect, &ap);
    const bft8::Ft4Request request = {0.0f, &ap, &expect, effort, 100.0f, 3100.0f};
    int records = 0;
    const bft8::RecordSink sink = {count_record, nullptr, &records};
    bft8::Ft4Stats stats = {0, 0};
    const auto decode = [&] {
        // Reset on each call, so the counter reports one decode's records and not the sum over all
        // iterations.
        records = 0;
        bft8::ft4_deep_decode(bft8::default_context(), audio.data(), static_cast<int>(audio.size()), request, sink,
                              &stats);
    };
    // This untimed call must come before the floor is built, as it supplies stats.examined.
    decode();
    Ft4Floor fft_floor(audio, stats.examined);
    bft8_bench::run_beside_floor(state, decode, [&] { fft_floor.run(); });
    state.counters["records"] = records;
    state.counters["candidates"] = stats.candidates;
    state.counters["examined"] = stats.examined;
}

// range(0): effort; range(1): 1 to pass the callsigns K1ABC and W9XYZ.
void BM_ft4_deep_busy(benchmark::State& state) {
    const bool calls = state.range(1) != 0;
    run_ft4(state, busy_audio(), static_cast<int>(state.range(0)), calls ? "K1ABC" : nullptr,
            calls ? "W9XYZ" : nullptr);
    state.SetLabel(calls ? "busy FT4 slot, K1ABC W9XYZ" : "busy FT4 slot");
}

// range(0): effort; range(1): number of signals in the ladder slot.
void BM_ft4_deep_ladder(benchmark::State& state) {
    run_ft4(state, ladder_audio(static_cast<int>(state.range(1))), static_cast<int>(state.range(0)), nullptr, nullptr);
    state.SetLabel("FT4 ladder");
}

void busy_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"effort", "calls"});
    // Gives six runs: efforts 1 to 3, each without and then with the callsigns.
    for (int effort = 1; effort <= 3; ++effort) b->Args({effort, 0})->Args({effort, 1});
}

void ladder_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"effort", "signals"});
    for (int effort = 1; effort <= 3; ++effort)
        for (int n : bft8_test::ft4_ladder_rungs) b->Args({effort, n});
}

}  // namespace

BENCHMARK(BM_ft4_deep_busy)->Apply(busy_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft4_deep_ladder)->Apply(ladder_args)->Unit(benchmark::kMillisecond);
