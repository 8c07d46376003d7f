/*
 * Builds a synthetic received slot: texts are drawn until they are distinct and sendable, each
 * becomes a waveform through the channel, and the sum gets interference, noise and 16-bit
 * rounding. make_band_slot drives the helpers and keeps two generators, one for the ordinary
 * signals and the noise, the other for the contact, its replies and the impairment. The order of
 * draws from each generator shapes the slot, so inserting a draw changes what that generator
 * yields afterwards.
 */
#include "band_slots.h"

#include <algorithm>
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
    // Reports take two of the six values, so they come up a third of the time and each other form
    // a sixth.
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
    // Of twenty values, 0-4 give a plain CQ (25%), 5 a CQ with modifier (5%), 6-18 a reply (65%)
    // and 19 free text (5%).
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

// The unsigned product wraps and spreads neighbouring base seeds apart, while consecutive slots
// differ by one; the final 1 keeps base 0, slot 0 from seeding with 0.
uint64_t slot_seed(uint64_t base, int slot) { return base * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(slot) + 1; }
// The impairments and the contact draw from their own generator, so that the signals and the noise
// of a slot stay the same with or without them.
constexpr uint64_t impairment_stream = 0x5DEECE66Dull;

// A signal of the slot: its text, a uniform frequency, a clock error, an SNR in low..high and its
// own draw of the channel.
Sent draw_signal(const BandSlotSetup& o, Rng& r, std::string text, float snr_low, float snr_high) {
    // Starts fall in 0.1..0.9 s for FT8 and 0.2..0.8 s for FT4.
    const float clock_spread = o.protocol == 0 ? 0.4f : 0.3f;
    Sent s;
    s.text = std::move(text);
    s.frequency = static_cast<float>(200.0 + 2700.0 * r.uniform());
    s.start = static_cast<float>(0.5 + clock_spread * (2.0 * r.uniform() - 1.0));
    s.snr_db = static_cast<float>(snr_low + (snr_high - snr_low) * r.uniform());
    // The 1.0 is the noise's standard deviation and must match the level at which make_band_slot
    // adds the noise, or snr_db no longer describes the audio.
    s.amplitude = static_cast<float>(bft8_test::amplitude_for(s.snr_db, 1.0, 12000));
    bft8_test::ChannelState state = bft8_test::draw_channel_state(*o.channel, r);
    s.received = bft8_test::received_transmission(*o.channel, state, 12000, o.protocol, s.text, s.frequency);
    return s;
}

// Sets every signal's distance to the nearest carrier: 0 inside its band, else from the nearer edge.
void mark_carrier_distances(Slot& slot, const std::vector<float>& frequencies, float width) {
    for (auto& s : slot.sent) {
        for (float f : frequencies) {
            // For a 50 Hz wide signal at 1000 Hz, a carrier at 1020 gives 0, and carriers at 1060
            // and 990 both give 10.
            float d = std::max(0.0f, std::max(f - (s.frequency + width), s.frequency - f));
            if (s.near_hz < 0.0f || d < s.near_hz) s.near_hz = d;
        }
    }
}

}  // namespace

float signal_width(int protocol) { return protocol == 0 ? 50.0f : 83.333f; }

const std::vector<std::string>& impairment_names() {
    // Must stay in the order of the Impairment enumerators, since find_impairment casts the index:
    // "static" at 3 becomes crashes, "ppm" at 5 becomes rate.
    static const std::vector<std::string> names = {"none", "carriers", "hum", "static", "strong", "ppm"};
    return names;
}

bool find_impairment(const std::string& name, Impairment& impairment) {
    const auto& names = impairment_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) {
            impairment = static_cast<Impairment>(i);
            return true;
        }
    return false;
}

Slot make_band_slot(const BandSlotSetup& o, int index) {
    Rng r(slot_seed(o.seed, index));
    Rng ir(slot_seed(o.seed, index) ^ impairment_stream);
    const int rate = 12000;
    Slot slot;
    int count = r.uniform_int(o.signals_min, o.signals_max);
    std::set<std::string> texts;
    while (static_cast<int>(slot.sent.size()) < count) {
        std::string text = bft8_test_band::shown_text(random_band_message(r));
        // A rejected text still uses up draws, but the loop runs on until count signals are
        // accepted.
        if (text.empty() || !texts.insert(text).second) continue;
        slot.sent.push_back(draw_signal(o, r, text, o.snr_low, o.snr_high));
    }
    slot.my_call = bft8_test::random_call(ir);
    do slot.his_call = bft8_test::random_call(ir);
    while (slot.his_call == slot.my_call);
    for (int k = 0; k < o.replies;) {
        std::string text = bft8_test_band::shown_text(slot.my_call + " " + slot.his_call + " " + random_exchange(ir));
        if (text.empty() || !texts.insert(text).second) continue;
        slot.sent.push_back(draw_signal(o, ir, text, o.reply_snr_low, o.reply_snr_high));
        slot.sent.back().reply = true;
        ++k;
        if (!o.neighbour) continue;
        const float at = slot.sent.back().frequency;
        std::string cq;
        do cq = bft8_test_band::shown_text("CQ " + bft8_test::random_call(ir) + " " + bft8_test::random_grid(ir));
        while (cq.empty() || !texts.insert(cq).second);
        Sent n = draw_signal(o, ir, cq, o.neighbour_snr, o.neighbour_snr);
        n.frequency = std::max(100.0f, at + static_cast<float>(100.0 * ir.uniform() - 50.0));
        // draw_signal rendered the waveform at its own random frequency, so moving the CQ beside
        // the reply needs a new rendering, here with a fresh channel state.
        n.received = bft8_test::received_transmission(*o.channel, bft8_test::draw_channel_state(*o.channel, ir), rate,
                                                      o.protocol, n.text, n.frequency);
        n.neighbour_of_reply = true;
        slot.sent.push_back(std::move(n));
    }
    float width = signal_width(o.protocol);
    if (o.impairment == Impairment::strong && !slot.sent.empty()) {
        // Only the SNR and amplitude change; the waveform has unit amplitude and is scaled when it
        // is mixed in.
        Sent& s = slot.sent.front();
        s.strong = true;
        s.snr_db = bft8_test::draw_strong_snr(ir);
        s.amplitude = static_cast<float>(bft8_test::amplitude_for(s.snr_db, 1.0, rate));
        for (auto& t : slot.sent)
            if (!t.strong) t.near_hz = std::fabs(t.frequency - s.frequency);
    }
    // Runs after the replies are appended and the strong station is raised, because it compares
    // final SNRs; signals of equal SNR do not crowd each other.
    for (auto& s : slot.sent) {
        s.crowded = false;
        for (const auto& t : slot.sent)
            if (t.snr_db > s.snr_db && std::fabs(t.frequency - s.frequency) < width) s.crowded = true;
    }
    float seconds = o.protocol == 0 ? 15.0f : 7.5f;
    slot.audio.assign(static_cast<size_t>(seconds * rate), 0.0f);
    for (auto& s : slot.sent) {
        bft8_test::add_wave(slot.audio, s.received, std::lround(s.start * rate), s.amplitude);
        // Swapping with an empty vector releases the memory, which clear() would leave allocated.
        if (!o.keep_waves) std::vector<float>().swap(s.received);
    }
    if (o.impairment == Impairment::carriers) {
        std::vector<bft8_test::Carrier> carriers = bft8_test::draw_carriers(ir, 200.0f, 2950.0f);
        bft8_test::add_carriers(slot.audio, rate, 1.0f, carriers);
        std::vector<float> at;
        for (const auto& c : carriers) at.push_back(c.frequency_hz);
        mark_carrier_distances(slot, at, width);
    }
    if (o.impairment == Impairment::hum) bft8_test::add_hum(slot.audio, rate, 1.0f, bft8_test::draw_hum(ir));
    if (o.impairment == Impairment::crashes)
        bft8_test::add_crashes(slot.audio, rate, 1.0f, bft8_test::draw_crashes(ir, seconds));
    // Noise draws from r after the ordinary signals, so its random sequence does not depend on the
    // impairment or the replies.
    if (o.noise == bft8_test::NoiseKind::white)
        bft8_test::add_white_noise(slot.audio, 1.0f, r);
    else
        bft8_test::add_noise(slot.audio, o.noise, rate, 1.0f, r);
    if (o.impairment == Impairment::rate) {
        slot.rate_ppm = bft8_test::draw_rate_error_ppm(ir);
        slot.audio = bft8_test::resample_by_ppm(slot.audio, slot.rate_ppm);
        // What the receiver sees: tones lower and times later for a fast clock.
        double stretch = 1.0 + slot.rate_ppm * 1e-6;
        // At +100 ppm a tone at 1500 Hz is listed at 1499.85 Hz and a start of 0.5 s at 0.50005 s.
        for (auto& s : slot.sent) {
            s.frequency = static_cast<float>(s.frequency / stretch);
            s.start = static_cast<float>(s.start * stretch);
        }
    }
    bft8_test::quantise_16bit(slot.audio, 300.0f);  // noise at 300 LSB rms: about -40 dBFS
    return slot;
}

}  // namespace bft8_test_band
