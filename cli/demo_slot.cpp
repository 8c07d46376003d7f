#include "demo_slot.h"

#include <algorithm>
#include <cmath>

#include "bft8.h"
#include "slot_synth.h"

namespace bft8_cli {

using bft8_test::Rng;

namespace {

// The messages of the demo: a QSO between AA1AA and W9XYZ (the deep decoder is told these two
// callsigns), CQ calls of every form, portable and rover stations, compound callsigns, free text.
const char* const demo_texts[] = {
        "CQ AA1AA FN42",       "CQ DX K1ABC FN42", "CQ POTA N0XYZ EM12", "CQ 042 JA1ABC PM95",
        "AA1AA W9XYZ EN37",    "W9XYZ AA1AA -12",  "AA1AA W9XYZ R-15",   "W9XYZ AA1AA RRR",
        "AA1AA W9XYZ RR73",    "W9XYZ AA1AA 73",   "CQ G4ABC/P IO91",    "G4ABC/P VE3XYZ R+05",
        "K1ABC VE3XYZ/R R-08", "CQ PJ4/AB2CD",     "PJ4/AB2CD AA1AA 73", "VK9/DL1ABC <K1ABC> RR73",
        "QRZ VE3XYZ FN03",     "K1ABC N0XYZ +10",  "TNX 73 GL",          "HNY TO ALL 73",
};
constexpr int demo_count = static_cast<int>(sizeof demo_texts / sizeof demo_texts[0]);

template <typename T>
void shuffle(std::vector<T>& v, Rng& rng) {
    for (size_t i = v.size(); i > 1; --i) {
        size_t j = static_cast<size_t>(rng.uniform() * static_cast<double>(i));
        std::swap(v[i - 1], v[j]);
    }
}

}  // namespace

std::vector<DemoSignal> demo_signals(bool ft4, uint64_t seed) {
    Rng rng(seed ^ 0x5157A7E5ull);
    // Frequency lanes of 135 Hz from 200 Hz up, so no two signals overlap (FT4 is 83 Hz wide).
    const double lane = 135.0;
    const double width = ft4 ? 4 * 20.833 : 8 * 6.25;
    std::vector<int> lanes(demo_count);
    std::vector<double> snrs(demo_count);
    for (int i = 0; i < demo_count; ++i) {
        lanes[i] = i;
        snrs[i] = -20.0 + 30.0 * i / (demo_count - 1);
    }
    shuffle(lanes, rng);
    shuffle(snrs, rng);
    // Start times the decoders' search covers: FT8 0..2 s, FT4 0..0.7 s into the slot.
    const double latest_start = ft4 ? 0.7 : 2.0;
    std::vector<DemoSignal> signals;
    for (int i = 0; i < demo_count; ++i) {
        DemoSignal s;
        s.text = demo_texts[i];
        s.frequency = 200.0 + lane * lanes[i] + rng.uniform() * (lane - width - 20.0);
        s.frequency = std::round(s.frequency * 10.0) / 10.0;
        s.start_seconds = std::round(rng.uniform() * latest_start * 100.0) / 100.0;
        s.snr_db = snrs[i];
        signals.push_back(s);
    }
    return signals;
}

bool synthesise_slot(const std::vector<DemoSignal>& signals, bool ft4, int sample_rate, uint64_t seed,
                     std::vector<float>& slot, std::string& error) {
    bft8_test::SlotSetup setup;
    setup.sample_rate = sample_rate;
    setup.protocol = ft4 ? BFT8_PROTOCOL_FT4 : BFT8_PROTOCOL_FT8;
    setup.seconds = ft4 ? 7.5f : 15.0f;
    setup.noise_sigma = 1.0f;
    setup.seed = seed;
    slot = bft8_test::make_slot(setup, {});
    for (const auto& s : signals) {
        const float a = static_cast<float>(bft8_test::amplitude_for(s.snr_db, 1.0, sample_rate));
        if (!bft8_test::add_signal(slot, sample_rate, setup.protocol, s.text, static_cast<float>(s.frequency),
                                   static_cast<float>(s.start_seconds), a)) {
            error = "cannot encode '" + s.text + "'";
            return false;
        }
    }
    float peak = 0.0f;
    for (float x : slot) peak = std::max(peak, std::fabs(x));
    if (peak > 0.0f)
        for (auto& x : slot) x *= 0.9f / peak;
    return true;
}

}  // namespace bft8_cli
