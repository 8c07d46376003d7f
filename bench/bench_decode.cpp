// bft8_decode on the busy FT8 and FT4 slots and on the load ladder (0 to 80 FT8 signals, 0 to 30 FT4
// signals), each beside the FFT floor of its protocol: the real transforms its spectrogram must take
// (same sizes and count, plan made once), timed alternately with the decode.
#include <benchmark/benchmark.h>

#include <kiss_fftr.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "beside_floor.h"
#include "bft8.h"
#include "busy_slots.h"
#include "ladder_slots.h"

namespace {

const bft8_test::BusySlot& busy(int protocol) {
    return protocol ? bft8_test::busy_ft4_slot() : bft8_test::busy_ft8_slot();
}

const std::vector<float>& busy_audio(int protocol) {
    static const std::vector<float> ft8 = bft8_test::make_slot(busy(0).setup, busy(0).signals);
    static const std::vector<float> ft4 = bft8_test::make_slot(busy(1).setup, busy(1).signals);
    return protocol ? ft4 : ft8;
}

// Ladder slots are synthesised once each and kept for the remaining runs.
const std::vector<float>& ladder_audio(int protocol, int count) {
    static std::map<std::pair<int, int>, std::vector<float>> slots;
    auto it = slots.find({protocol, count});
    if (it == slots.end()) {
        bft8_test::LadderSlot slot = bft8_test::ladder_slot(protocol, count);
        it = slots.emplace(std::make_pair(protocol, count), bft8_test::make_slot(slot.setup, slot.signals)).first;
    }
    return it->second;
}

// Two transforms of two symbol periods per symbol block, over the blocks of one slot at 12000 Hz:
// FT8 186 of 3840 points, FT4 312 of 1152. As in the spectrogram, each window ends one hop after the
// previous one and the first starts in zeros before the slot, so every window lies inside the buffer.
struct SpectrogramFloor {
    int size;
    int count;
    int hop;
    std::vector<float> padded;
    std::vector<kiss_fft_cpx> spectrum;
    kiss_fftr_cfg plan;

    SpectrogramFloor(int protocol, const std::vector<float>& audio)
        : size(protocol ? 1152 : 3840),
          count(protocol ? 2 * 156 : 2 * 93),
          hop(size / 4),
          padded(static_cast<size_t>(size - hop), 0.0f),
          spectrum(static_cast<size_t>(size / 2 + 1)),
          plan(kiss_fftr_alloc(size, 0, nullptr, nullptr)) {
        padded.insert(padded.end(), audio.begin(), audio.end());
        padded.resize(std::max(padded.size(), static_cast<size_t>((count - 1) * hop + size)), 0.0f);
    }
    ~SpectrogramFloor() { kiss_fftr_free(plan); }
    SpectrogramFloor(const SpectrogramFloor&) = delete;
    SpectrogramFloor& operator=(const SpectrogramFloor&) = delete;

    void run() {
        for (int i = 0; i < count; ++i) {
            kiss_fftr(plan, padded.data() + static_cast<size_t>(i) * hop, spectrum.data());
            benchmark::DoNotOptimize(spectrum.data());
        }
    }
};

void run_decode(benchmark::State& state, int protocol, const std::vector<float>& audio) {
    SpectrogramFloor fft_floor(protocol, audio);
    std::vector<char> out(20000);
    int lines = 0;
    bft8_bench::run_beside_floor(
            state,
            [&] {
                lines = bft8_decode(audio.data(), static_cast<int>(audio.size()), 12000, protocol, out.data(),
                                    static_cast<int>(out.size()));
                benchmark::DoNotOptimize(out.data());
            },
            [&] { fft_floor.run(); });
    state.counters["lines"] = lines;
}

void BM_decode_busy(benchmark::State& state) {
    const int protocol = static_cast<int>(state.range(0));
    run_decode(state, protocol, busy_audio(protocol));
    state.counters["signals"] = static_cast<double>(busy(protocol).signals.size());
    state.SetLabel(protocol ? "FT4 busy slot" : "FT8 busy slot");
}

// range(0): protocol; range(1): number of signals in the ladder slot.
void BM_decode_ladder(benchmark::State& state) {
    const int protocol = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    run_decode(state, protocol, ladder_audio(protocol, count));
    state.counters["signals"] = count;
    state.SetLabel(protocol ? "FT4 ladder" : "FT8 ladder");
}

void ladder_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"protocol", "signals"});
    for (int n : bft8_test::ft8_ladder_rungs) b->Args({0, n});
    for (int n : bft8_test::ft4_ladder_rungs) b->Args({1, n});
}

}  // namespace

BENCHMARK(BM_decode_busy)->ArgName("protocol")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_ladder)->Apply(ladder_args)->Unit(benchmark::kMillisecond);
