// The plausibility test of the judged decoders through bft8x decoder objects: strong audio that is
// no transmission of the decoded mode, or strong transmissions alone, must give no record beyond
// the messages sent, for FT8 and FT4 BEST, with and without the a-priori callsigns; and weak
// decodes that assumed much must not be judged by the floor of those that assumed nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bft8x.h"
#include "slot_synth.h"

namespace {

using bft8_test::Rng;

constexpr int rate = 12000;
constexpr double two_pi = 6.283185307179586;

std::vector<float> noise(float seconds, float sigma, uint64_t seed) {
    Rng rng(seed);
    std::vector<float> audio(static_cast<size_t>(seconds * rate));
    for (float& x : audio) x = static_cast<float>(sigma * rng.normal());
    return audio;
}

// 0.3 sin(2 pi (f0 t + slope t^2)): sweeps the band at 2 x slope Hz per second.
void add_sweep(std::vector<float>& audio, double f0, double slope) {
    for (size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        audio[i] += static_cast<float>(0.3 * std::sin(two_pi * (f0 * t + slope * t * t)));
    }
}

// A carrier at freq, keyed on and off in random elements of 60 to 240 ms when keyed.
void add_carrier(std::vector<float>& audio, double freq, bool keyed, uint64_t seed) {
    Rng rng(seed);
    bool on = true;
    size_t next = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        if (keyed && i >= next) {
            on = !on;
            next = i + static_cast<size_t>(rng.uniform_int(720, 2880));
        }
        if (on) audio[i] += static_cast<float>(0.3 * std::sin(two_pi * freq * static_cast<double>(i) / rate));
    }
}

// As a 16-bit audio file holds it.
void quantize(std::vector<float>& audio) {
    for (float& x : audio) x = std::round(std::fmax(-1.0f, std::fmin(1.0f, x)) * 32767.0f) / 32767.0f;
}

void add_transmission(std::vector<float>& audio, int protocol, const char* text, float freq, float start, float snr_db,
                      float sigma) {
    ASSERT_TRUE(bft8_test::add_signal(audio, rate, protocol, text, freq, start,
                                      static_cast<float>(bft8_test::amplitude_for(snr_db, sigma, rate))));
}

struct Interferer {
    const char* name;
    std::vector<float> audio;
    std::vector<std::string> ft8_sent, ft4_sent;  // what each decoder may report
};

enum class Kind {
    sweep,
    carrier,
    keyed_carrier,
    ft4_alone,
    ft8_alone,
    clean_ft4,
    clean_ft8,
    strong_ft8,
    two_ft8,
    two_ft4
};

struct Case {
    const char* name;
    Kind kind;
};

Interferer make(Kind kind) {
    switch (kind) {
        case Kind::sweep: {
            Interferer i{"swept tone", noise(15.0f, 0.02f, 1), {}, {}};
            add_sweep(i.audio, 500.0, 30.0);
            return i;
        }
        case Kind::carrier: {
            Interferer i{"carrier", noise(15.0f, 0.02f, 2), {}, {}};
            add_carrier(i.audio, 1203.0, false, 0);
            return i;
        }
        case Kind::keyed_carrier: {
            Interferer i{"keyed carrier", noise(15.0f, 0.02f, 3), {}, {}};
            add_carrier(i.audio, 1003.0, true, 7);
            return i;
        }
        case Kind::ft4_alone: {
            Interferer i{"FT4 transmission", noise(15.0f, 0.05f, 4), {}, {"W9XYZ K1ABC R-07"}};
            add_transmission(i.audio, 1, "W9XYZ K1ABC R-07", 1500.0f, 0.5f, 10.0f, 0.05f);
            return i;
        }
        case Kind::ft8_alone: {
            Interferer i{"FT8 transmission", noise(15.0f, 0.05f, 5), {"K1ABC W9XYZ -12"}, {}};
            add_transmission(i.audio, 0, "K1ABC W9XYZ -12", 1500.0f, 0.5f, 10.0f, 0.05f);
            return i;
        }
        // Full scale in 16-bit samples and no other noise: the decoders' noise estimates fall to the
        // sidelobes of the one signal and the rounding.
        case Kind::clean_ft4: {
            Interferer i{"clean FT4", std::vector<float>(15 * rate), {}, {"W9XYZ K1ABC R-07"}};
            EXPECT_TRUE(bft8_test::add_signal(i.audio, rate, 1, "W9XYZ K1ABC R-07", 1500.0f, 0.5f, 1.0f));
            quantize(i.audio);
            return i;
        }
        case Kind::clean_ft8: {
            Interferer i{"clean FT8", std::vector<float>(15 * rate), {"CQ XD1A RH71"}, {}};
            EXPECT_TRUE(bft8_test::add_signal(i.audio, rate, 0, "CQ XD1A RH71", 1500.0f, 0.5f, 1.0f));
            quantize(i.audio);
            return i;
        }
        case Kind::strong_ft8: {
            Interferer i{"strong FT8 alone", noise(15.0f, 0.01f, 6), {"CQ XD1A RH71"}, {}};
            add_transmission(i.audio, 0, "CQ XD1A RH71", 1500.0f, 0.5f, 25.0f, 0.01f);
            return i;
        }
        case Kind::two_ft8: {
            Interferer i{"two strong FT8", noise(15.0f, 0.01f, 7), {"CQ XD1A RH71", "W9XYZ K1ABC RR73"}, {}};
            add_transmission(i.audio, 0, "CQ XD1A RH71", 1100.0f, 0.5f, 20.0f, 0.01f);
            add_transmission(i.audio, 0, "W9XYZ K1ABC RR73", 1900.0f, 0.3f, 15.0f, 0.01f);
            return i;
        }
        case Kind::two_ft4: {
            Interferer i{"two strong FT4", noise(15.0f, 0.01f, 8), {}, {"CQ XD1A RH71", "W9XYZ K1ABC RR73"}};
            add_transmission(i.audio, 1, "CQ XD1A RH71", 1100.0f, 0.5f, 20.0f, 0.01f);
            add_transmission(i.audio, 1, "W9XYZ K1ABC RR73", 1900.0f, 0.3f, 15.0f, 0.01f);
            return i;
        }
    }
    return Interferer{"", {}, {}, {}};
}

std::vector<std::string> decode_texts(int protocol, bool calls, const std::vector<float>& audio) {
    bft8x_config config;
    bft8x_config_init(&config, protocol);
    config.sample_rate = rate;
    config.decoder = BFT8X_DECODER_BEST;
    bft8x_decoder* decoder = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    if (calls) EXPECT_EQ(bft8x_set_calls(decoder, "K1ABC", "W9XYZ"), BFT8X_OK);
    // FT4 slots are 7.5 s: the first half of the audio.
    const int count = static_cast<int>(protocol == BFT8X_FT4 ? audio.size() / 2 : audio.size());
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    const int n = bft8x_decode(decoder, audio.data(), count, records.data(), BFT8X_MAX_RECORDS, nullptr);
    EXPECT_GE(n, 0);
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(records[static_cast<size_t>(i)].text);
    bft8x_decoder_destroy(decoder);
    return texts;
}

class Plausibility : public ::testing::TestWithParam<Case> {};

TEST_P(Plausibility, NoRecordBeyondTheMessagesSent) {
    const Interferer i = make(GetParam().kind);
    for (const int protocol : {BFT8X_FT8, BFT8X_FT4}) {
        const std::vector<std::string>& sent = protocol == BFT8X_FT8 ? i.ft8_sent : i.ft4_sent;
        for (const bool calls : {false, true}) {
            SCOPED_TRACE(std::string(i.name) + (protocol == BFT8X_FT8 ? ", FT8" : ", FT4") +
                         (calls ? ", calls" : ", no calls"));
            const std::vector<std::string> texts = decode_texts(protocol, calls, i.audio);
            for (const std::string& text : texts) {
                bool expected = false;
                for (const std::string& s : sent) expected = expected || s == text;
                EXPECT_TRUE(expected) << "false decode: " << text;
            }
            for (const std::string& s : sent) {
                bool found = false;
                for (const std::string& text : texts) found = found || s == text;
                EXPECT_TRUE(found) << "missed: " << s;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Interferers, Plausibility,
                         ::testing::Values(Case{"sweep", Kind::sweep}, Case{"carrier", Kind::carrier},
                                           Case{"keyed_carrier", Kind::keyed_carrier},
                                           Case{"ft4_alone", Kind::ft4_alone}, Case{"ft8_alone", Kind::ft8_alone},
                                           Case{"clean_ft4", Kind::clean_ft4}, Case{"clean_ft8", Kind::clean_ft8},
                                           Case{"strong_ft8", Kind::strong_ft8}, Case{"two_ft8", Kind::two_ft8},
                                           Case{"two_ft4", Kind::two_ft4}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A whole reply is matched against the few the contact expects and is found far below where a
// decode that assumed nothing gives up. Of these two, the first reads back below the floor of
// decodes that assumed the own callsign; in the second the estimate of the signal misses it and
// measures next to nothing.
TEST(Plausibility, WeakWholeRepliesAreDelivered) {
    const struct {
        uint64_t seed;
        float snr_db;
    } cases[] = {{1, -27.5f}, {11, -28.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        std::vector<float> audio = noise(15.0f, 0.05f, c.seed);
        add_transmission(audio, 0, "K1ABC W9XYZ RR73", 1400.0f, 0.5f, c.snr_db, 0.05f);
        const std::vector<std::string> texts = decode_texts(BFT8X_FT8, true, audio);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "K1ABC W9XYZ RR73");
    }
}

}  // namespace
