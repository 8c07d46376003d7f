// What a decoder object does to its audio before decoding: the same messages at every finite scale
// from 1e-6 to 1e6 (full scale 1.0 or int16-scale floats), bad samples blanked and counted, DC
// removed, and clean audio at a usual level left alone.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "bft8x.h"
#include "slot_synth.h"

namespace {

struct Mode {
    const char* name;
    int protocol;
    int decoder;
};
// The default decoder of both protocols, and FT8's basic decoder, whose level bytes have a floor and
// a ceiling.
const Mode modes[] = {
        {"FT8 best", BFT8X_FT8, BFT8X_DECODER_BEST},
        {"FT8 basic", BFT8X_FT8, BFT8X_DECODER_BASIC},
        {"FT4 best", BFT8X_FT4, BFT8X_DECODER_BEST},
};

// Six clear transmissions in noise of standard deviation 1, and optionally a station 17 dB above
// the strongest of them, which then sets the slot's level near the top of the range the decoders
// take as it is (a sinusoid of amplitude 4: the basic decoder's highest level bytes).
std::vector<float> slot_of(int protocol, bool strong_station) {
    bft8_test::SlotSetup setup;
    setup.protocol = protocol;
    setup.seconds = protocol == BFT8X_FT4 ? 8.5f : 16.0f;
    setup.seed = 29;
    const char* texts[] = {"CQ AA1AA FN42",    "AA1AA AB2CD R-15", "AB2CD AA1AA RR73",
                           "CQ DX K1ABC FN42", "K1ABC W9XYZ -07",  "W9XYZ K1ABC RR73"};
    std::vector<bft8_test::SlotSignal> signals;
    for (int i = 0; i < 6; ++i) signals.push_back({texts[i], 400.0f + 400.0f * i, 0.5f, 2.0f * i - 14.0f});
    if (strong_station) signals.push_back({"CQ DL1ABC JO62", 2800.0f, 0.4f, 13.0f});
    return bft8_test::make_slot(setup, signals);
}

struct Decoded {
    int count;
    bft8x_decode_info info;
    std::set<std::string> texts;
};

Decoded decode(const Mode& m, const std::vector<float>& audio) {
    bft8x_config config;
    bft8x_config_init(&config, m.protocol);
    config.decoder = m.decoder;
    bft8x_decoder* decoder = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    Decoded out{};
    out.info.size = sizeof out.info;
    out.count = bft8x_decode(decoder, audio.data(), static_cast<int>(audio.size()), records.data(), BFT8X_MAX_RECORDS,
                             &out.info);
    bft8x_decoder_destroy(decoder);
    for (int i = 0; i < out.count; ++i) out.texts.insert(records[i].text);
    return out;
}

std::vector<float> scaled(const std::vector<float>& audio, double scale) {
    std::vector<float> out(audio.size());
    for (size_t i = 0; i < audio.size(); ++i) out[i] = static_cast<float>(audio[i] * scale);
    return out;
}

// The slot as a 16-bit recording cast to float: peak at half of full scale, rounded to integers.
std::vector<float> int16_scale(const std::vector<float>& audio) {
    float peak = 0.0f;
    for (float x : audio) peak = std::max(peak, std::fabs(x));
    std::vector<float> out(audio.size());
    for (size_t i = 0; i < audio.size(); ++i) out[i] = std::nearbyint(audio[i] / peak * 16384.0f);
    return out;
}

TEST(Bft8xInput, TheSameMessagesAtEveryScale) {
    const double scales[] = {1e-6, 1e-4, 1e-2, 0.3, 3.0, 1000.0, 32768.0, 1e6};
    for (const Mode& m : modes) {
        for (bool strong : {false, true}) {
            if (strong && m.protocol == BFT8X_FT4) continue;  // FT8's basic and deep front ends stand for it
            SCOPED_TRACE(std::string(m.name) + (strong ? ", a strong station" : ""));
            const std::vector<float> slot = slot_of(m.protocol, strong);
            const Decoded reference = decode(m, slot);
            ASSERT_GE(reference.texts.size(), strong ? 6u : 5u);
            EXPECT_EQ(reference.info.gain_log2, 0) << "noise of standard deviation 1 is in range";
            EXPECT_EQ(reference.info.blanked, 0);
            for (double scale : scales) {
                SCOPED_TRACE(scale);
                const Decoded d = decode(m, scaled(slot, scale));
                EXPECT_EQ(d.texts, reference.texts);
                EXPECT_EQ(d.info.blanked, 0);
                EXPECT_EQ(d.info.dc_removed, 0.0f);
            }
            SCOPED_TRACE("int16-scale floats");
            const Decoded d = decode(m, int16_scale(slot));
            EXPECT_EQ(d.texts, reference.texts);
            EXPECT_LT(d.info.gain_log2, -8);
        }
    }
}

TEST(Bft8xInput, BadSamplesAreBlankedAndCounted) {
    const float nan_f = std::numeric_limits<float>::quiet_NaN();
    const float inf_f = std::numeric_limits<float>::infinity();
    struct Damage {
        const char* name;
        void (*apply)(std::vector<float>& audio);
        int blanked;
    };
    static float nan_value = nan_f, inf_value = inf_f;
    const Damage damages[] = {
            {"one sample of 1e10", [](std::vector<float>& a) { a[90000] = 1e10f; }, 1},
            {"one sample of -FLT_MAX", [](std::vector<float>& a) { a[50000] = -FLT_MAX; }, 1},
            {"a full-scale click of 24 samples",
             [](std::vector<float>& a) {
                 for (int i = 0; i < 24; ++i) a[70000 + i] = i % 2 ? 3000.0f : -3000.0f;
             },
             24},
            {"NaN every 5000th sample",
             [](std::vector<float>& a) {
                 for (size_t i = 0; i < a.size(); i += 5000) a[i] = nan_value;
             },
             -1},
            {"an infinity in every second",
             [](std::vector<float>& a) {
                 for (size_t i = 6000; i < a.size(); i += 12000) a[i] = inf_value;
             },
             -1},
    };
    for (const Mode& m : modes) {
        const std::vector<float> slot = slot_of(m.protocol, false);
        const Decoded clean = decode(m, slot);
        EXPECT_EQ(clean.info.blanked, 0);
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(m.name) + ", " + damage.name);
            std::vector<float> audio = slot;
            damage.apply(audio);
            int bad = 0;
            for (float x : audio) bad += std::isfinite(x) && std::fabs(x) < 1000.0f ? 0 : 1;
            const Decoded d = decode(m, audio);
            EXPECT_EQ(d.texts, clean.texts);
            EXPECT_EQ(d.info.blanked, damage.blanked < 0 ? bad : damage.blanked);
        }
    }
}

TEST(Bft8xInput, DcIsRemovedAndCleanAudioLeftAlone) {
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        // Signals at RMS about 0.01, as from a sound card at a modest level.
        const std::vector<float> slot = scaled(slot_of(m.protocol, false), 0.0107);
        const Decoded clean = decode(m, slot);
        EXPECT_EQ(clean.info.dc_removed, 0.0f);
        EXPECT_EQ(clean.info.gain_log2, 0);
        EXPECT_EQ(clean.info.short_of_memory, 0);
        for (float dc : {0.1f, -1.0f, 1000.0f}) {
            SCOPED_TRACE(dc);
            std::vector<float> audio = slot;
            for (float& x : audio) x += dc;
            const Decoded d = decode(m, audio);
            EXPECT_EQ(d.texts, clean.texts);
            EXPECT_NEAR(d.info.dc_removed, dc, std::fabs(dc) * 1e-3f);
            EXPECT_EQ(d.info.blanked, 0);
        }
    }
}

}  // namespace
