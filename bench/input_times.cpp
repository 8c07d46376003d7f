// What a bft8x object's input conditioning costs per slot, printed as Markdown tables: the 19 s a
// decode looks at, at each rate, measured on clean audio (the level measured, nothing changed) and
// on audio that needs every repair (a DC offset, spikes and a level far out of range: measured
// again after blanking, and copied); then the search for carriers and static crashes at the
// decoders' 12000 Hz on a 15 s slot, clean and with each kind of interference (searched, and
// searched and removed). Each time is the fastest of `--repeat` runs (default 5).
//
//   bft8_input_times [--repeat R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "impairments.h"
#include "receive/input_condition.h"
#include "receive/interference.h"
#include "slot_synth.h"

namespace {

int repeats = 5;

template <typename F>
double fastest_ms(F&& run) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void interference_times() {
    std::printf("\n| 12000 Hz, 15 s | searched | searched and removed | carriers | crash runs |\n");
    std::printf("| --- | --- | --- | --- | --- |\n");
    const std::vector<float> clean = bft8_test::make_slot(
            {}, {{"CQ AA1AA FN42", 1000.0f, 0.5f, -10.0f}, {"K1ABC W9XYZ -07", 1500.0f, 0.6f, -15.0f}});
    struct Kind {
        const char* name;
        std::vector<float> audio;
    };
    std::vector<Kind> kinds = {{"clean", clean}, {"two carriers", clean}, {"mains hum", clean}, {"crashes", clean}};
    bft8_test::Rng rng(3);
    bft8_test::add_carriers(kinds[1].audio, 12000, 1.0f, {{1021.4f, 25.0f, 0.0f}, {2203.7f, 15.0f, 1.0f}});
    bft8_test::add_hum(kinds[2].audio, 12000, 1.0f, bft8_test::draw_hum(rng));
    bft8_test::add_crashes(kinds[3].audio, 12000, 1.0f, bft8_test::draw_crashes(rng, 15.0f));
    const bft8::StepGate gate = {nullptr, nullptr};
    for (const Kind& k : kinds) {
        const int n = static_cast<int>(k.audio.size());
        std::vector<float> out(k.audio.size());
        bft8::Interference f{};
        bool stopped = false;
        const double search_ms =
                fastest_ms([&] { f = bft8::interference_assess(k.audio.data(), n, 12000, gate, &stopped); });
        const double remove_ms = fastest_ms([&] {
            f = bft8::interference_assess(k.audio.data(), n, 12000, gate, &stopped);
            bft8::interference_remove(f, k.audio.data(), n, 12000, out.data());
        });
        std::printf("| %s | %.2f ms | %.2f ms | %d | %d |\n", k.name, search_ms, remove_ms, f.carriers, f.crash_runs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
    std::printf("| rate | samples | clean: measured | repaired: measured and copied | blanked | gain |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    for (int rate : {12000, 48000, 192000, 384000}) {
        bft8_test::SlotSetup setup;
        setup.sample_rate = rate;
        setup.seconds = 19.0f;
        const std::vector<float> clean = bft8_test::make_slot(
                setup, {{"CQ AA1AA FN42", 1000.0f, 0.5f, -10.0f}, {"K1ABC W9XYZ -07", 1500.0f, 0.6f, -15.0f}});
        std::vector<float> bad(clean);
        for (size_t k = 0; k < bad.size(); ++k) bad[k] = bad[k] * 32768.0f + 500.0f;
        for (size_t k = 1000; k < bad.size(); k += bad.size() / 7) bad[k] = 1e10f;
        const int n = static_cast<int>(clean.size());
        std::vector<float> out(clean.size());
        bft8::InputCondition c{};
        const bft8::StepGate gate = {nullptr, nullptr};
        bool stopped = false;
        const double clean_ms =
                fastest_ms([&] { c = bft8::input_condition_assess(clean.data(), n, rate, gate, &stopped); });
        if (bft8::input_condition_needed(c)) return 1;
        const double bad_ms = fastest_ms([&] {
            c = bft8::input_condition_assess(bad.data(), n, rate, gate, &stopped);
            bft8::input_condition_apply(c, bad.data(), n, out.data());
        });
        std::printf("| %d | %d | %.2f ms | %.2f ms | %d | 2^%d |\n", rate, n, clean_ms, bad_ms, c.blanked, c.gain_log2);
    }
    interference_times();
    return 0;
}
