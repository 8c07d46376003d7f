#include "ladder_slots.h"

#include <set>
#include <string>
#include <utility>

#include "bft8.h"
#include "random_messages.h"

namespace bft8_test {

namespace {

constexpr double band_low_hz = 200.0;
constexpr double band_high_hz = 2900.0;

// What a QSO carries: a call with a grid, or an exchange between two calls.
std::string random_message(Rng& r) {
    if (r.uniform() < 0.25) return "CQ " + random_call(r) + " " + random_grid(r);
    std::string calls = random_call(r) + " " + random_call(r) + " ";
    switch (r.uniform_int(0, 4)) {
        case 0: return calls + random_grid(r);
        case 1: return calls + random_report(r);
        case 2: return calls + "RRR";
        case 3: return calls + "RR73";
        default: return calls + "73";
    }
}

// Tone 0 of signal i of n: inside a cell of its own while the cells are at least a signal wide,
// else evenly spaced so that the last band still ends by band_high_hz.
double signal_frequency(Rng& r, int i, int n, double width) {
    double cell = (band_high_hz - band_low_hz) / n;
    if (cell >= width) return band_low_hz + i * cell + r.uniform() * (cell - width);
    return band_low_hz + i * (band_high_hz - width - band_low_hz) / (n - 1);
}

}  // namespace

LadderSlot ladder_slot(int protocol, int count, uint64_t seed) {
    const bool ft4 = protocol != 0;
    LadderSlot slot;
    slot.setup.sample_rate = 12000;
    slot.setup.protocol = ft4 ? 1 : 0;
    slot.setup.seconds = ft4 ? 7.5f : 15.0f;
    slot.setup.noise_sigma = 1.0f;
    Rng r(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(ft4) * 1000 + static_cast<uint64_t>(count));
    slot.setup.seed = r.next();
    if (count < 1) return slot;

    const double width = ft4 ? 4 * 20.833 : 8 * 6.25;
    const double earliest = ft4 ? -0.4 : -0.5;
    const double latest = ft4 ? 0.8 : 1.5;

    // SNRs evenly spread, shuffled so that they do not rise with frequency.
    std::vector<float> snr;
    for (int k = 0; k < count; ++k)
        snr.push_back(static_cast<float>(count > 1 ? -15.0 + 20.0 * k / (count - 1) : -5.0));
    for (size_t i = snr.size() - 1; i > 0; --i)
        std::swap(snr[i], snr[static_cast<size_t>(r.uniform_int(0, static_cast<int>(i)))]);

    std::set<std::string> used;
    for (int i = 0; i < count; ++i) {
        std::string text;
        do text = random_message(r);
        while (used.count(text) || bft8_check(text.c_str()) != 1);
        used.insert(text);
        SlotSignal s;
        s.text = text;
        s.frequency = static_cast<float>(signal_frequency(r, i, count, width));
        s.start_seconds = static_cast<float>(earliest + (latest - earliest) * r.uniform());
        s.snr_db = snr[static_cast<size_t>(i)];
        slot.signals.push_back(s);
    }
    return slot;
}

}  // namespace bft8_test
