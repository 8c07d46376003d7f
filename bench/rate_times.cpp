// Decode time at awkward sample rates and on subnormal input, printed as Markdown tables.
//
// Rates: one 15 s FT8 slot (two signals in noise) decoded with bft8_decode at rates whose transform
// lengths have large prime factors, at a sweep over the accepted range 6207..384000 Hz, and at
// 48000 Hz. Each row stands beside 48000 Hz and beside the nearest rate whose transform KISS FFT
// computes on its own (the cost the rate's size alone asks for). Subnormal: both decoders on
// subnormal noise beside the same noise at a tiny normal scale. Every time is the fastest of
// `--repeat` runs (default 3), so a shared host's slow moments do not count.
//
//   bft8_rate_times [--sweep N] [--repeat R]     (--sweep 0: the subnormal table alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bft8.h"
#include "receive/chirp_z.h"
#include "slot_synth.h"

namespace {

int repeats = 3;

template <typename F>
double fastest_seconds(F&& run) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The transform length the basic decoder's FT8 spectrogram takes at this rate.
int ft8_transform_size(int rate) { return 2 * static_cast<int>(static_cast<float>(rate) * 0.16f); }

// Transform values the FT8 spectrogram keeps: end_bin 497 of the 100-3100 Hz band, 2 sub-bins each.
constexpr int ft8_band_values = 994;

bool exact_path(int rate) { return bft8::real_transform_is_direct(ft8_transform_size(rate), ft8_band_values); }

int nearest_exact_rate(int rate) {
    for (int d = 0;; ++d) {
        if (rate - d >= 6207 && exact_path(rate - d)) return rate - d;
        if (rate + d <= 384000 && exact_path(rate + d)) return rate + d;
    }
}

struct Timing {
    double seconds;
    int lines;
};

Timing time_decode(int rate) {
    bft8_test::SlotSetup setup;
    setup.sample_rate = rate;
    setup.seed = 7;
    const std::vector<float> slot = bft8_test::make_slot(
            setup, {{"CQ K1ABC FN42", 1000.0f, 0.5f, -5.0f}, {"K1ABC W9XYZ -12", 1500.0f, 0.5f, -8.0f}});
    std::vector<char> out(20000);
    Timing t{0.0, 0};
    t.seconds = fastest_seconds([&] {
        t.lines = bft8_decode(slot.data(), static_cast<int>(slot.size()), rate, 0, out.data(),
                              static_cast<int>(out.size()));
    });
    return t;
}

void print_row(int rate, const char* note, const Timing& t, double reference, int neighbour, double neighbour_seconds) {
    std::printf("| %d | %s | %s | %d | %.3f | %.2f | %d | %.2f |\n", rate, note, exact_path(rate) ? "exact" : "chirp-z",
                t.lines, t.seconds, t.seconds / reference, neighbour, t.seconds / neighbour_seconds);
    std::fflush(stdout);
}

void rate_row(int rate, const char* note, double reference) {
    const Timing t = time_decode(rate);
    const int neighbour = nearest_exact_rate(rate);
    print_row(rate, note, t, reference, neighbour, neighbour == rate ? t.seconds : time_decode(neighbour).seconds);
}

void rate_table(int sweep) {
    const Timing reference = time_decode(48000);
    std::printf("| rate (Hz) | row | path | lines | seconds | x 48000 Hz | nearest exact rate | x that rate |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    print_row(48000, "reference", reference, reference.seconds, 48000, reference.seconds);
    for (int rate : {47999, 66259, 383857, 6207, 384000}) rate_row(rate, "named", reference.seconds);
    for (int i = 0; i < sweep; ++i) {
        const int rate = 6207 + static_cast<int>((384000LL - 6207) * i / std::max(1, sweep - 1));
        rate_row(rate, "sweep", reference.seconds);
    }
}

// The same noise scaled to 1e-20 (tiny yet normal: the decoders see silence) and to 1e-39 (every
// sample subnormal), so the two inputs ask for the same work and differ only in the arithmetic.
void subnormal_table() {
    bft8_test::SlotSetup setup;
    setup.seed = 11;
    const std::vector<float> noise = bft8_test::make_slot(setup, {{"CQ K1ABC FN42", 1000.0f, 0.5f, 0.0f}});
    std::vector<float> tiny(noise), subnormal(noise);
    for (float& v : tiny) v *= 1e-20f;
    for (float& v : subnormal) v *= 1e-39f;
    std::vector<char> out(20000);
    const int size = static_cast<int>(noise.size());
    auto decode = [&](const std::vector<float>& x) { bft8_decode(x.data(), size, 12000, 0, out.data(), 20000); };
    auto decode2 = [&](const std::vector<float>& x) {
        bft8_decode2(x.data(), size, "K1ABC", "W9XYZ", 3, out.data(), 20000);
    };
    std::printf("\n| decoder | noise x 1e-20 (s) | noise x 1e-39, subnormal (s) | ratio |\n|---|---|---|---|\n");
    const double normal1 = fastest_seconds([&] { decode(tiny); });
    const double subnormal1 = fastest_seconds([&] { decode(subnormal); });
    std::printf("| bft8_decode | %.4f | %.4f | %.2f |\n", normal1, subnormal1, subnormal1 / normal1);
    const double normal2 = fastest_seconds([&] { decode2(tiny); });
    const double subnormal2 = fastest_seconds([&] { decode2(subnormal); });
    std::printf("| bft8_decode2 | %.4f | %.4f | %.2f |\n", normal2, subnormal2, subnormal2 / normal2);
}

}  // namespace

int main(int argc, char** argv) {
    int sweep = 32;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sweep") == 0) sweep = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--repeat") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
    }
    if (sweep > 0) rate_table(sweep);
    subnormal_table();
    return 0;
}
