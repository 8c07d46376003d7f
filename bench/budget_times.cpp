// How long a bft8x decode with a time budget really takes, printed as a Markdown table: the busy
// slot of each protocol (tests/support/busy_slots) synthesised at each rate, decoded by each decoder
// without a budget and with budgets well below what the decode needs. The budget is checked before
// each candidate, so a decode that runs out overruns by what preparing the audio (resampling, the
// spectrogram) and one candidate take; the "over" column shows that overrun.
//
//   bft8_budget_times [--repeat R]     (each figure is the slowest of R runs, default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bft8x.h"
#include "busy_slots.h"
#include "slot_synth.h"

namespace {

int repeats = 3;

struct Mode {
    const char* name;
    int protocol;
    int decoder;
};

const Mode modes[] = {
        {"FT8 basic", BFT8X_FT8, BFT8X_DECODER_BASIC}, {"FT8 deep", BFT8X_FT8, BFT8X_DECODER_DEEP},
        {"FT8 best", BFT8X_FT8, BFT8X_DECODER_BEST},   {"FT4 basic", BFT8X_FT4, BFT8X_DECODER_BASIC},
        {"FT4 best", BFT8X_FT4, BFT8X_DECODER_BEST},
};

struct Run {
    double ms;  // slowest of the repeats: an overrun is judged by its worst case
    int records;
    bool out_of_time;
};

Run run(const Mode& m, int rate, int budget_ms, const std::vector<float>& audio) {
    bft8x_config config;
    bft8x_config_init(&config, m.protocol);
    config.decoder = m.decoder;
    config.sample_rate = rate;
    config.time_budget_ms = budget_ms;
    bft8x_decoder* decoder = nullptr;
    if (bft8x_decoder_create(&config, &decoder) != BFT8X_OK) std::exit(1);
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    Run result = {0.0, 0, false};
    for (int i = 0; i < repeats; ++i) {
        bft8x_decode_info info;
        info.size = sizeof info;
        const auto start = std::chrono::steady_clock::now();
        const int n = bft8x_decode(decoder, audio.data(), static_cast<int>(audio.size()), records.data(),
                                   BFT8X_MAX_RECORDS, &info);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        result.ms = std::max(result.ms, ms);
        result.records = n;
        result.out_of_time = result.out_of_time || info.out_of_time != 0;
    }
    bft8x_decoder_destroy(decoder);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
    }
    const int rates[] = {12000, 48000, 384000};
    const int budgets[] = {1, 20, 100};
    std::printf("| decoder | rate | no budget | budget | records | out of time | decode ms | over ms |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    for (const Mode& m : modes) {
        const bft8_test::BusySlot& busy =
                m.protocol == BFT8X_FT4 ? bft8_test::busy_ft4_slot() : bft8_test::busy_ft8_slot();
        for (int rate : rates) {
            bft8_test::SlotSetup setup = busy.setup;
            setup.sample_rate = rate;
            const std::vector<float> audio = bft8_test::make_slot(setup, busy.signals);
            const Run full = run(m, rate, 0, audio);
            for (int budget : budgets) {
                if (budget >= full.ms) continue;
                const Run part = run(m, rate, budget, audio);
                std::printf("| %s | %d | %.1f ms, %d records | %d ms | %d | %s | %.1f | %.1f |\n", m.name, rate,
                            full.ms, full.records, budget, part.records, part.out_of_time ? "yes" : "no", part.ms,
                            part.ms - budget);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
