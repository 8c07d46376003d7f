// bft8x decoder objects: a decode beside the six-export call of the same decoder on the same busy
// slot, timed alternately (counters export_ms and x_export = bft8x / export), and the decode
// throughput of 1, 2, 4 and 8 threads, each with an object of its own, over eight different slots.
#include <benchmark/benchmark.h>

#include <vector>

#include "beside_floor.h"
#include "bft8.h"
#include "bft8x.h"
#include "busy_slots.h"
#include "ladder_slots.h"

namespace {

const std::vector<float>& busy_audio(int protocol) {
    static const std::vector<float> ft8 =
            bft8_test::make_slot(bft8_test::busy_ft8_slot().setup, bft8_test::busy_ft8_slot().signals);
    static const std::vector<float> ft4 =
            bft8_test::make_slot(bft8_test::busy_ft4_slot().setup, bft8_test::busy_ft4_slot().signals);
    return protocol == BFT8X_FT4 ? ft4 : ft8;
}

struct Row {
    const char* label;
    int protocol;
    int decoder;  // BASIC beside bft8_decode, DEEP beside bft8_decode2
    int effort;   // bft8_decode2's depth
    bool calls;   // K1ABC W9XYZ
};

const Row rows[] = {
        {"busy FT8, basic", BFT8X_FT8, BFT8X_DECODER_BASIC, 3, false},
        {"busy FT4, basic", BFT8X_FT4, BFT8X_DECODER_BASIC, 3, false},
        {"busy FT8, deep 1", BFT8X_FT8, BFT8X_DECODER_DEEP, 1, false},
        {"busy FT8, deep 3", BFT8X_FT8, BFT8X_DECODER_DEEP, 3, false},
        {"busy FT8, deep 3, K1ABC W9XYZ", BFT8X_FT8, BFT8X_DECODER_DEEP, 3, true},
};

// An object of the row's decoder with one pass, as the six exports decode; null when it cannot be made.
bft8x_decoder* make_decoder(int protocol, int decoder, int effort, int passes, const char* my_call,
                            const char* his_call) {
    bft8x_config config;
    bft8x_config_init(&config, protocol);
    config.decoder = decoder;
    config.effort = effort;
    config.passes = passes;
    bft8x_decoder* object = nullptr;
    if (bft8x_decoder_create(&config, &object) != BFT8X_OK) return nullptr;
    if (bft8x_set_calls(object, my_call, his_call) != BFT8X_OK) {
        bft8x_decoder_destroy(object);
        return nullptr;
    }
    return object;
}

// range(0): index into rows.
void BM_bft8x_beside_export(benchmark::State& state) {
    const Row& row = rows[state.range(0)];
    const char* my_call = row.calls ? "K1ABC" : nullptr;
    const char* his_call = row.calls ? "W9XYZ" : nullptr;
    bft8x_decoder* object = make_decoder(row.protocol, row.decoder, row.effort, 1, my_call, his_call);
    if (!object) {
        state.SkipWithError("bft8x_decoder_create failed");
        return;
    }
    const std::vector<float>& audio = busy_audio(row.protocol);
    const int count = static_cast<int>(audio.size());
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    std::vector<char> out(20000);
    int found = 0;
    int lines = 0;
    bft8_bench::run_beside(
            state,
            [&] {
                found = bft8x_decode(object, audio.data(), count, records.data(), BFT8X_MAX_RECORDS, nullptr);
                benchmark::DoNotOptimize(records.data());
            },
            [&] {
                lines = row.decoder == BFT8X_DECODER_BASIC
                                ? bft8_decode(audio.data(), count, 12000, row.protocol, out.data(),
                                              static_cast<int>(out.size()))
                                : bft8_decode2(audio.data(), count, my_call, his_call, row.effort, out.data(),
                                               static_cast<int>(out.size()));
                benchmark::DoNotOptimize(out.data());
            },
            "export");
    bft8x_decoder_destroy(object);
    state.counters["records"] = found;
    state.counters["lines"] = lines;
    state.SetLabel(row.label);
}

// Eight different slots of 20 signals of a protocol, made once.
const std::vector<std::vector<float>>& eight_slots(int protocol) {
    static const auto make = [](int p) {
        std::vector<std::vector<float>> slots;
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            const bft8_test::LadderSlot slot = bft8_test::ladder_slot(p, 20, seed);
            slots.push_back(bft8_test::make_slot(slot.setup, slot.signals));
        }
        return slots;
    };
    static const std::vector<std::vector<float>> ft8 = make(BFT8X_FT8);
    static const std::vector<std::vector<float>> ft4 = make(BFT8X_FT4);
    return protocol == BFT8X_FT4 ? ft4 : ft8;
}

struct ThreadRow {
    const char* label;
    int protocol;
    int decoder;
    int passes;
};

const ThreadRow thread_rows[] = {
        {"FT8 deep 3, one pass", BFT8X_FT8, BFT8X_DECODER_DEEP, 1},
        {"FT8 basic, one pass", BFT8X_FT8, BFT8X_DECODER_BASIC, 1},
        {"FT4 basic, one pass", BFT8X_FT4, BFT8X_DECODER_BASIC, 1},
        {"FT8 best, default passes", BFT8X_FT8, BFT8X_DECODER_BEST, 4},
        {"FT4 best, default passes", BFT8X_FT4, BFT8X_DECODER_BEST, 4},
};

// range(0): index into thread_rows. Each thread owns an object and decodes the eight slots in turn,
// starting at its own; slots_per_s is the throughput of all threads together (wall clock).
void BM_bft8x_threads(benchmark::State& state) {
    const ThreadRow& row = thread_rows[state.range(0)];
    const std::vector<std::vector<float>>& slots = eight_slots(row.protocol);
    bft8x_decoder* object = make_decoder(row.protocol, row.decoder, 3, row.passes, nullptr, nullptr);
    if (!object) {
        state.SkipWithError("bft8x_decoder_create failed");
        return;
    }
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    size_t next = static_cast<size_t>(state.thread_index()) % slots.size();
    for (auto _ : state) {
        const std::vector<float>& audio = slots[next];
        next = (next + 1) % slots.size();
        benchmark::DoNotOptimize(bft8x_decode(object, audio.data(), static_cast<int>(audio.size()), records.data(),
                                              BFT8X_MAX_RECORDS, nullptr));
    }
    bft8x_decoder_destroy(object);
    state.counters["slots_per_s"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(row.label);
}

void row_args(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(sizeof rows / sizeof rows[0]); ++i) b->Arg(i);
}

void thread_args(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(sizeof thread_rows / sizeof thread_rows[0]); ++i) b->Arg(i);
}

}  // namespace

BENCHMARK(BM_bft8x_beside_export)->Apply(row_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bft8x_threads)
        ->Apply(thread_args)
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
