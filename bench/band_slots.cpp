#include "band_slots.h"

#include <cmath>
#include <set>

#include "band_decoders.h"
#include "random_messages.h"
#include "slot_synth.h"

namespace bft8_test_band {

namespace {

using bft8_test::Rng;
// The third word of a reply between two stations.
std::string random_exchange(Rng& r) {
    switch (r.uniform_int(0, 5)) {
        case 0: return bft8_test::random_grid(r);
        case 1:
        case 2: return bft8_test::random_report(r);
        case 3: return "RRR";
        case 4: return "RR73";
        default: return "73";
    }
}

// CQ calls (some with a modifier), replies, and now and then a free text.
std::string random_band_message(Rng& r) {
    static const char* modifiers[] = {"DX", "NA", "EU", "POTA", "TEST"};
    int kind = r.uniform_int(0, 19);
    if (kind < 5) return "CQ " + bft8_test::random_call(r) + " " + bft8_test::random_grid(r);
    if (kind < 6)
        return std::string("CQ ") + modifiers[r.uniform_int(0, 4)] + " " + bft8_test::random_call(r) + " " +
               bft8_test::random_grid(r);
    if (kind < 19) return bft8_test::random_call(r) + " " + bft8_test::random_call(r) + " " + random_exchange(r);
    static const char* words[] = {"TNX", "73", "GL", "QSL", "PSE", "AGN", "OP", "HI", "FB", "WX"};
    std::string t = words[r.uniform_int(0, 9)];
    for (int w = r.uniform_int(1, 2); w > 0; --w) t += std::string(" ") + words[r.uniform_int(0, 9)];
    return t;
}

uint64_t slot_seed(uint64_t base, int slot) { return base * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(slot) + 1; }

}  // namespace

float signal_width(int protocol) { return protocol == 0 ? 50.0f : 83.333f; }

Slot make_band_slot(const BandSlotSetup& o, int index) {
    Rng r(slot_seed(o.seed, index));
    const int rate = 12000;
    Slot slot;
    int count = r.uniform_int(o.signals_min, o.signals_max);
    float clock_spread = o.protocol == 0 ? 0.4f : 0.3f;
    std::set<std::string> texts;
    while (static_cast<int>(slot.sent.size()) < count) {
        Sent s;
        s.text = bft8_test_band::shown_text(random_band_message(r));
        if (s.text.empty() || !texts.insert(s.text).second) continue;
        s.frequency = static_cast<float>(200.0 + 2700.0 * r.uniform());
        s.start = static_cast<float>(0.5 + clock_spread * (2.0 * r.uniform() - 1.0));
        s.snr_db = static_cast<float>(o.snr_low + (o.snr_high - o.snr_low) * r.uniform());
        s.amplitude = static_cast<float>(bft8_test::amplitude_for(s.snr_db, 1.0, rate));
        bft8_test::ChannelState state = bft8_test::draw_channel_state(*o.channel, r);
        s.received = bft8_test::received_transmission(*o.channel, state, rate, o.protocol, s.text, s.frequency);
        slot.sent.push_back(std::move(s));
    }
    float width = signal_width(o.protocol);
    for (auto& s : slot.sent) {
        s.crowded = false;
        for (const auto& t : slot.sent)
            if (t.snr_db > s.snr_db && std::fabs(t.frequency - s.frequency) < width) s.crowded = true;
    }
    float seconds = o.protocol == 0 ? 15.0f : 7.5f;
    slot.audio.assign(static_cast<size_t>(seconds * rate), 0.0f);
    for (auto& s : slot.sent) {
        bft8_test::add_wave(slot.audio, s.received, std::lround(s.start * rate), s.amplitude);
        if (!o.keep_waves) std::vector<float>().swap(s.received);
    }
    bft8_test::add_white_noise(slot.audio, 1.0f, r);
    bft8_test::quantise_16bit(slot.audio, 300.0f);  // noise at 300 LSB rms: about -40 dBFS
    return slot;
}

}  // namespace bft8_test_band
