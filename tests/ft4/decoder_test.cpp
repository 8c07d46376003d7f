// The deep FT4 decoder reached through bft8x (FT4 with the BEST or DEEP decoder): text, time and
// frequency of noiseless and weak transmissions, starts 2 s late and 1.5 s early (audio that begins
// before the slot boundary), resampled rates, exchanges near the limit with both callsigns (also
// callsigns the packer folds into another spelling), and silence from noise alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bft8x.h"
#include "slot_synth.h"
#include "test_seed.h"

namespace {

uint64_t test_seed() { return bft8_test::seed_from_env(20261222u); }

struct Ft4Case {
    const char* name;
    int sample_rate;
    int decoder;
    float audio_start;   // s after the slot boundary of the first sample
    float signal_start;  // s after the slot boundary of the first symbol (on time: 0.5)
    float snr_db;        // NAN: noiseless
    float freq;
    const char* text;
};

struct Decoded {
    int count;
    bft8x_record records[BFT8X_MAX_RECORDS];
};

// Decodes audio with an FT4 decoder object of the case's rate, decoder and audio start.
Decoded decode(int sample_rate, int decoder, float audio_start, const std::vector<float>& audio,
               const char* my_call = nullptr, const char* his_call = nullptr) {
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT4);
    config.sample_rate = sample_rate;
    config.decoder = decoder;
    config.start_time = audio_start;
    bft8x_decoder* object = nullptr;
    Decoded out{};
    EXPECT_EQ(bft8x_decoder_create(&config, &object), BFT8X_OK);
    if (!object) return out;
    EXPECT_EQ(bft8x_set_calls(object, my_call, his_call), BFT8X_OK);
    out.count =
            bft8x_decode(object, audio.data(), static_cast<int>(audio.size()), out.records, BFT8X_MAX_RECORDS, nullptr);
    bft8x_decoder_destroy(object);
    return out;
}

std::vector<float> case_audio(const Ft4Case& c, uint64_t seed) {
    bft8_test::SlotSetup setup;
    setup.sample_rate = c.sample_rate;
    setup.protocol = 1;
    setup.seconds = 10.0f;
    setup.seed = seed;
    const float at = c.signal_start - c.audio_start;
    if (std::isnan(c.snr_db)) {
        setup.noise_sigma = 0.0f;
        std::vector<float> audio = bft8_test::make_slot(setup, {});
        EXPECT_TRUE(bft8_test::add_signal(audio, c.sample_rate, 1, c.text, c.freq, at, 0.5f));
        return audio;
    }
    return bft8_test::make_slot(setup, {{c.text, c.freq, at, c.snr_db}});
}

TEST(Ft4Deep, DecodesTextTimeAndFrequency) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    const float noiseless = NAN;
    const Ft4Case cases[] = {
            {"noiseless on time", 12000, BFT8X_DECODER_BEST, 0.0f, 0.5f, noiseless, 1234.5f, "CQ K1ABC FN42"},
            {"weak on time", 12000, BFT8X_DECODER_BEST, 0.0f, 0.5f, -15.0f, 870.0f, "W9XYZ K1ABC -12"},
            {"two seconds late", 12000, BFT8X_DECODER_DEEP, 0.0f, 2.5f, -12.0f, 2100.0f, "K1ABC W9XYZ R-07"},
            {"1.5 s early, audio from -2 s", 12000, BFT8X_DECODER_BEST, -2.0f, -1.0f, -12.0f, 450.0f,
             "CQ DX G4XYZ IO91"},
            {"late audio start, 48000 Hz", 48000, BFT8X_DECODER_DEEP, 0.3f, 0.5f, -12.0f, 1711.0f, "G4XYZ K1ABC RR73"},
    };
    for (const Ft4Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.sample_rate, c.decoder, c.audio_start, case_audio(c, seed));
        ASSERT_EQ(d.count, 1);
        const bft8x_record& r = d.records[0];
        EXPECT_STREQ(r.text, c.text);
        EXPECT_EQ(r.protocol, BFT8X_FT4);
        EXPECT_EQ(r.decoder, BFT8X_DECODER_DEEP);
        EXPECT_EQ(r.ap, BFT8X_AP_NONE);
        EXPECT_NEAR(r.time, c.signal_start, 0.01f);  // a fifth of a symbol
        EXPECT_NEAR(r.freq, c.freq, 1.0f);
        if (!std::isnan(c.snr_db)) EXPECT_NEAR(r.snr, c.snr_db, 2.0f);
    }
}

// Exchanges from his_call to my_call at -21.5 dB, found by the pattern of both callsigns and placed by
// its 45 known symbols (fixed slots: at this strength about four in ten decode).
TEST(Ft4Deep, DecodesWeakExchangesWithBothCalls) {
    const struct {
        uint64_t seed;
        float freq;
    } slots[] = {{26, 1562.0f}, {33, 1821.0f}, {38, 2006.0f}};
    for (const auto& slot : slots) {
        SCOPED_TRACE(testing::Message() << "seed " << slot.seed);
        const Ft4Case c = {"weak exchange", 12000,     BFT8X_DECODER_BEST, 0.0f, 0.5f,
                           -21.5f,          slot.freq, "K1ABC W9XYZ -12"};
        const Decoded d = decode(c.sample_rate, c.decoder, c.audio_start, case_audio(c, slot.seed), "K1ABC", "W9XYZ");
        ASSERT_EQ(d.count, 1);
        EXPECT_STREQ(d.records[0].text, c.text);
        EXPECT_EQ(d.records[0].ap, BFT8X_AP_BOTH_CALLS);
        EXPECT_NEAR(d.records[0].time, c.signal_start, 0.01f);
        EXPECT_NEAR(d.records[0].freq, c.freq, 1.0f);
    }
}

// A callsign typed as the packer never reads it back ('Q' and a letter travel as "3X" and the letter
// do): the a-priori decodes of the contact's messages read "3X..." and must not be refused for
// naming a station other than the one given (frames at -21 dB, below what the plain passes reach).
TEST(Ft4Deep, FoldedCallsignGetsItsContactsMessages) {
    const struct {
        const char* mine;
        const char* his;
        const char* sent;
        const char* shown;
    } rows[] = {
            {"QD5D", "W9XYZ", "QD5D W9XYZ R-11", "3XD5D W9XYZ R-11"},
            {"K1ABC", "QA1XY", "K1ABC QA1XY RR73", "K1ABC 3XA1XY RR73"},
    };
    uint64_t seed = test_seed() + 3000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sent);
        int found = 0;
        for (int trial = 0; trial < 4; ++trial) {
            const float freq = 600.0f + 500.0f * static_cast<float>(trial);
            const Ft4Case c = {"folded", 12000, BFT8X_DECODER_BEST, 0.0f, 0.5f, -21.0f, freq, row.sent};
            const Decoded d = decode(c.sample_rate, c.decoder, c.audio_start, case_audio(c, ++seed), row.mine, row.his);
            for (int i = 0; i < d.count; ++i) {
                EXPECT_STREQ(d.records[i].text, row.shown) << "seed " << seed;
                if (std::string(d.records[i].text) == row.shown && d.records[i].ap != BFT8X_AP_NONE) ++found;
            }
        }
        // Measured over seeds: 2 to 4 of the 4 (none when the calls are taken as typed).
        EXPECT_GE(found, 1);
    }
}

// The basic decoder stays what it was: BASIC gives its own records, from the boundary on.
TEST(Ft4Deep, BasicStaysBasic) {
    const Ft4Case c = {"basic", 12000, BFT8X_DECODER_BASIC, 0.0f, 0.5f, -8.0f, 1000.0f, "CQ K1ABC FN42"};
    const Decoded d = decode(c.sample_rate, c.decoder, c.audio_start, case_audio(c, test_seed()));
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.records[0].decoder, BFT8X_DECODER_BASIC);
}

// Noise alone, with every a-priori pass armed, decodes to nothing.
TEST(Ft4Deep, NoiseAloneGivesNothing) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    for (uint64_t k = 0; k < 4; ++k) {
        bft8_test::SlotSetup setup;
        setup.protocol = 1;
        setup.seconds = 10.0f;
        setup.seed = seed + 101 * k;
        const std::vector<float> audio = bft8_test::make_slot(setup, {});
        const Decoded d = decode(12000, BFT8X_DECODER_BEST, -1.0f, audio, "K1ABC", "W9XYZ");
        EXPECT_EQ(d.count, 0) << (d.count > 0 ? d.records[0].text : "");
    }
}

}  // namespace
