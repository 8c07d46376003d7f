// Carriers and static crashes found and taken out before the search (receive/interference.h), and
// what a bft8x decoder object makes of the repaired audio: the signals under a carrier or beside a
// crash are decoded as in the clean slot, and clean audio is left exactly as it is.
#include "receive/interference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "bft8x.h"
#include "busy_slots.h"
#include "impairments.h"
#include "slot_synth.h"

namespace {

const bft8::StepGate no_gate = {nullptr, nullptr};

bft8::Interference assess(const std::vector<float>& audio, int rate = 12000) {
    bool stopped = true;
    const bft8::Interference f =
            bft8::interference_assess(audio.data(), static_cast<int>(audio.size()), rate, no_gate, &stopped);
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(f.short_of_memory);
    return f;
}

struct Decoded {
    std::set<std::string> texts;
    bft8x_decode_info info;
};

Decoded decode(const std::vector<float>& audio, int protocol) {
    bft8x_config config;
    bft8x_config_init(&config, protocol);
    bft8x_decoder* decoder = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    Decoded d{};
    d.info.size = sizeof d.info;
    const int n = bft8x_decode(decoder, audio.data(), static_cast<int>(audio.size()), records.data(), BFT8X_MAX_RECORDS,
                               &d.info);
    EXPECT_GE(n, 0);
    for (int i = 0; i < n; ++i) d.texts.insert(records[static_cast<size_t>(i)].text);
    bft8x_decoder_destroy(decoder);
    return d;
}

// Power of x at hz over the whole of it (a single-bin transform), per sample.
double line_power(const std::vector<float>& x, double hz, int rate) {
    double re = 0.0, im = 0.0;
    for (size_t j = 0; j < x.size(); ++j) {
        const double p = 6.283185307179586 * hz * static_cast<double>(j) / rate;
        re += x[j] * std::cos(p);
        im -= x[j] * std::sin(p);
    }
    return (re * re + im * im) / (static_cast<double>(x.size()) * x.size());
}

// Crowded and strong audio that holds neither: the busy slots, a +40 dB station beside weak ones, a
// slot at another rate, and noise alone. Nothing is found, so nothing is changed.
TEST(Interference, NothingIsFoundInCleanAudio) {
    struct Case {
        const char* name;
        bft8_test::SlotSetup setup;
        std::vector<bft8_test::SlotSignal> signals;
    };
    bft8_test::SlotSetup at_8000;
    at_8000.sample_rate = 8000;
    bft8_test::SlotSetup ft4;
    ft4.protocol = 1;
    ft4.seconds = 7.5f;
    const Case cases[] = {
            {"busy FT8", bft8_test::busy_ft8_slot().setup, bft8_test::busy_ft8_slot().signals},
            {"busy FT4", bft8_test::busy_ft4_slot().setup, bft8_test::busy_ft4_slot().signals},
            {"a station at +40 dB",
             {},
             {{"CQ K1ABC FN42", 1200.0f, 0.5f, 40.0f}, {"W9XYZ K1ABC -17", 1320.0f, 0.7f, -15.0f}}},
            {"FT4 at 0 dB", ft4, {{"CQ K1ABC FN42", 1511.7f, 0.5f, 0.0f}}},
            {"8000 Hz", at_8000, {{"CQ K1ABC FN42", 1000.0f, 0.5f, 5.0f}}},
            {"noise", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> audio = bft8_test::make_slot(c.setup, c.signals);
        const bft8::Interference f = assess(audio, c.setup.sample_rate);
        EXPECT_EQ(f.carriers, 0);
        EXPECT_EQ(f.crash_runs, 0);
        EXPECT_FALSE(bft8::interference_found(f));
    }
}

// Two carriers 25 dB above the noise, one inside a transmission's band: both are found to a small
// fraction of a hertz and taken out some 40 dB, and the decoder object finds what it finds in the
// slot without them (where it found nothing under the carrier before).
TEST(Interference, CarriersAreRemovedAndTheSignalsUnderThemKept) {
    const std::vector<bft8_test::SlotSignal> signals = {
            {"CQ K1ABC FN42", 1000.0f, 0.5f, -12.0f},
            {"W9XYZ K1ABC -17", 1500.0f, 0.6f, -14.0f},
            {"AA1AA W9XYZ R-05", 2100.0f, 0.4f, -10.0f},
    };
    const std::vector<float> clean = bft8_test::make_slot({}, signals);
    const std::vector<bft8_test::Carrier> carriers = {{1021.37f, 25.0f, 0.3f}, {1733.81f, 25.0f, 2.0f}};
    std::vector<float> audio = clean;
    bft8_test::add_carriers(audio, 12000, 1.0f, carriers);

    const bft8::Interference f = assess(audio);
    ASSERT_EQ(f.carriers, 2);
    EXPECT_EQ(f.crash_runs, 0);
    std::vector<float> repaired(audio.size());
    ASSERT_TRUE(bft8::interference_remove(f, audio.data(), static_cast<int>(audio.size()), 12000, repaired.data()));
    for (const auto& c : carriers) {
        SCOPED_TRACE(c.frequency_hz);
        const double hz = std::fabs(f.carrier_hz[0] - c.frequency_hz) < 1.0 ? f.carrier_hz[0] : f.carrier_hz[1];
        EXPECT_NEAR(hz, c.frequency_hz, 0.02);
        EXPECT_LT(line_power(repaired, c.frequency_hz, 12000), 1e-4 * line_power(audio, c.frequency_hz, 12000));
    }

    const Decoded expected = decode(clean, BFT8X_FT8);
    ASSERT_EQ(expected.texts.size(), signals.size());
    const Decoded got = decode(audio, BFT8X_FT8);
    EXPECT_EQ(got.texts, expected.texts);
    EXPECT_EQ(got.info.blanked, 0);
    EXPECT_EQ(got.info.short_of_memory, 0);
}

// Mains hum in noise alone: most of its harmonics are found at multiples of the mains frequency.
TEST(Interference, HumHarmonicsAreFound) {
    bft8_test::Rng rng(5);
    const bft8_test::Hum hum = bft8_test::draw_hum(rng);
    std::vector<float> audio = bft8_test::make_slot({}, {});
    bft8_test::add_hum(audio, 12000, 1.0f, hum);
    const bft8::Interference f = assess(audio);
    EXPECT_GE(f.carriers, static_cast<int>(hum.level_db.size()) * 2 / 3);
    for (int i = 0; i < f.carriers; ++i) {
        const double harmonic = f.carrier_hz[i] / hum.mains_hz;
        EXPECT_NEAR(harmonic, std::round(harmonic), 0.01) << f.carrier_hz[i];
    }
}

// Static crashes beside weak signals: every burst is blanked within a few milliseconds of its own
// length, nothing else is, and the object decodes what it decodes without them, saying about how
// many samples it blanked.
TEST(Interference, CrashesAreBlankedAndTheSignalsKept) {
    const std::vector<bft8_test::SlotSignal> signals = {
            {"CQ K1ABC FN42", 800.0f, 0.5f, -17.0f},
            {"W9XYZ K1ABC -17", 1400.0f, 0.6f, -18.0f},
            {"AA1AA W9XYZ R-05", 2000.0f, 0.4f, -16.0f},
    };
    const std::vector<float> clean = bft8_test::make_slot({}, signals);
    const std::vector<bft8_test::Crash> crashes = {
            {1.3f, 0.020f, 35.0f, 11}, {4.1f, 0.004f, 40.0f, 12},  {7.77f, 0.012f, 30.0f, 13},
            {9.5f, 0.018f, 25.0f, 14}, {12.2f, 0.008f, 38.0f, 15},
    };
    std::vector<float> audio = clean;
    bft8_test::add_crashes(audio, 12000, 1.0f, crashes);

    const bft8::Interference f = assess(audio);
    EXPECT_EQ(f.carriers, 0);
    ASSERT_EQ(f.crash_runs, static_cast<int>(crashes.size()));
    int longest = 0;
    for (size_t i = 0; i < crashes.size(); ++i) {
        SCOPED_TRACE(i);
        const int start = static_cast<int>(crashes[i].start_s * 12000);
        const int length = static_cast<int>(crashes[i].duration_s * 12000);
        EXPECT_LE(f.crashes[i].start, start);
        EXPECT_GT(f.crashes[i].start, start - 60);  // within 5 ms before
        EXPECT_LE(f.crashes[i].end - f.crashes[i].start, length + 120);
        longest = std::max(longest, f.crashes[i].end - f.crashes[i].start);
    }
    EXPECT_GT(longest, 0);

    const Decoded expected = decode(clean, BFT8X_FT8);
    ASSERT_EQ(expected.texts.size(), signals.size());
    const Decoded got = decode(audio, BFT8X_FT8);
    EXPECT_EQ(got.texts, expected.texts);
    // Counted with the few samples of the loudest bursts that the input's level check blanks first.
    int sent = 0;
    for (const auto& c : crashes) sent += static_cast<int>(c.duration_s * 12000);
    EXPECT_GE(got.info.blanked, sent / 2);
    EXPECT_LE(got.info.blanked, f.crash_samples + 240);
}

}  // namespace
