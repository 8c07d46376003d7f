#include "multipass/subtract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bft8.h"
#include "ft4/recipes.h"
#include "ft8/recipes.h"
#include "impairments.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "slot_synth.h"

namespace bft8 {
namespace {

struct Case {
    Protocol protocol;
    float freq;   // Hz of tone 0: on the decoders' frequency grid or between its steps
    float start;  // s: a start between samples of the decoders' time grid
};

const char* name(Protocol p) { return p == Protocol::ft8 ? "FT8" : "FT4"; }

// The traits of the decoders whose records the driver subtracts, by protocol.
const SlotDecoderTraits& traits_of(Protocol p) {
    return p == Protocol::ft8 ? ft8_best_decoder.traits : ft4_deep_decoder.traits;
}

struct Decoded {
    bool found = false;
    float time = 0, freq = 0;
};

// The decoder's estimate of the one transmission of `text` in audio: the deep decoder for FT8, the
// spectrogram decoder for FT4 (whose time is one symbol after the start).
Decoded decode_one(Protocol p, const std::vector<float>& audio, const std::string& text) {
    std::vector<char> out(4096);
    int n = static_cast<int>(audio.size());
    if (p == Protocol::ft8)
        bft8_decode2(audio.data(), n, nullptr, nullptr, 3, out.data(), static_cast<int>(out.size()));
    else
        bft8_decode(audio.data(), n, 12000, 1, out.data(), static_cast<int>(out.size()));
    Decoded d;
    float snr;
    char shown[64];
    if (std::sscanf(out.data(), "%f\t%f\t%f\t%63[^\t\n]", &snr, &d.time, &d.freq, shown) == 4 && text == shown) {
        d.found = true;
        if (p == Protocol::ft4) d.time -= symbol_period[1];
    }
    return d;
}

double energy(const std::vector<float>& x) {
    double e = 0.0;
    for (float v : x) e += static_cast<double>(v) * v;
    return e;
}

// A decoded noiseless transmission, taken away, leaves at most 1 % of its energy, wherever it sits
// on or between the decoder's grid of times and frequencies; the refined start is within a
// millisecond and the frequency within a twentieth of a hertz.
TEST(Subtract, DecodedNoiselessSignalLeavesAtMostOnePercent) {
    const Case cases[] = {
            {Protocol::ft8, 1000.0f, 0.5f}, {Protocol::ft8, 1003.37f, 0.61137f}, {Protocol::ft8, 212.9f, 0.2219f},
            {Protocol::ft4, 1000.0f, 0.5f}, {Protocol::ft4, 1010.79f, 0.48311f}, {Protocol::ft4, 2617.3f, 0.7043f},
    };
    const std::string text = "K1ABC W9XYZ R-12";
    uint8_t payload[payload_bytes];
    ASSERT_EQ(payload_pack(text.c_str(), &library_hash_ops, payload), pack_ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.protocol)) + " at " + std::to_string(c.freq) + " Hz, start " +
                     std::to_string(c.start) + " s");
        bft8_test::SlotSetup setup;
        setup.protocol = protocol_index(c.protocol);
        setup.seconds = c.protocol == Protocol::ft8 ? 15.0f : 7.5f;
        setup.noise_sigma = 0.0f;
        std::vector<float> audio(static_cast<size_t>(setup.seconds * 12000), 0.0f);
        ASSERT_TRUE(bft8_test::add_signal(audio, 12000, setup.protocol, text, c.freq, c.start, 1.0f));
        const double sent = energy(audio);

        Decoded d = decode_one(c.protocol, audio, text);
        ASSERT_TRUE(d.found);
        uint8_t tones[max_symbol_count];
        model_tones(c.protocol, payload, tones);
        SignalModel model(c.protocol);
        ASSERT_TRUE(model.ok());
        SignalEstimate e;
        ASSERT_TRUE(subtract_signal(audio.data(), static_cast<int>(audio.size()), tones, d.time, d.freq,
                                    subtract_plan(traits_of(c.protocol), c.protocol == Protocol::ft4), model, &e));
        EXPECT_LE(energy(audio) / sent, 0.01);
        EXPECT_NEAR(e.time, c.start, 0.001);
        EXPECT_NEAR(e.freq, c.freq, 0.05);
        EXPECT_NEAR(e.power, 0.5, 0.01);  // a unit sinusoid
    }
}

// A sound card whose clock is off stretches every transmission: the first strong one subtracted
// measures the stretch and is subtracted with its model stretched, leaving at most 0.1 % of what
// was sent (a model of the nominal length leaves 0.4-1.8 % at 250-450 ppm). A clock that is right is
// taken for one: the model keeps the nominal length.
TEST(Subtract, ClockErrorIsMeasuredAndModelled) {
    const std::string text = "K1ABC W9XYZ R-12";
    uint8_t payload[payload_bytes];
    ASSERT_EQ(payload_pack(text.c_str(), &library_hash_ops, payload), pack_ok);
    uint8_t tones[max_symbol_count];
    model_tones(Protocol::ft8, payload, tones);
    for (double ppm : {-450.0, -60.0, 0.0, 250.0, 450.0}) {
        SCOPED_TRACE(std::to_string(ppm) + " ppm");
        std::vector<float> sent(15 * 12000, 0.0f);
        const float freq = 1203.37f, start = 0.5213f;
        ASSERT_TRUE(bft8_test::add_signal(sent, 12000, 0, text, freq, start, 1.0f));
        std::vector<float> audio = bft8_test::resample_by_ppm(sent, ppm);
        const double stretch = 1.0 + ppm * 1e-6;
        const double energy_sent = energy(audio);
        SignalModel model(Protocol::ft8);
        ASSERT_TRUE(model.ok());
        SignalEstimate e;
        ASSERT_TRUE(subtract_signal(
                audio.data(), static_cast<int>(audio.size()), tones, static_cast<float>(start * stretch) + 0.002f,
                static_cast<float>(freq / stretch) + 0.1f, subtract_plan(traits_of(Protocol::ft8), false), model, &e));
        EXPECT_LE(energy(audio) / energy_sent, 0.001);
        if (ppm == 0.0)
            EXPECT_EQ(model.stretch, 1.0);
        else
            EXPECT_NEAR((model.stretch - 1.0) * 1e6, ppm, 10.0);
        EXPECT_NEAR(e.freq, freq / stretch, 0.05);
    }
}

// Two transmissions overlapping in band and time, each decoded (from estimates a few milliseconds
// and a fraction of a hertz off) and taken away one after the other: the first estimate takes up
// part of the second, which still lies under it. Put back and estimated again once the second is
// gone, each is estimated as if alone: together they leave at most 0.1 % of what was sent (taken
// away once each, nearly 1 %), with start and frequency as for one alone and power within 1 % (once
// each: 4 to 6 % off).
TEST(Subtract, OverlappingSignalsEstimatedAgainLeaveLittleOfEither) {
    struct Pair {
        Protocol protocol;
        float freq[2];   // Hz of tone 0
        float start[2];  // s
        float amplitude[2];
    };
    const Pair cases[] = {
            {Protocol::ft8, {1000.0f, 1009.7f}, {0.5f, 0.613f}, {1.0f, 1.4f}},
            {Protocol::ft8, {1500.0f, 1502.1f}, {0.32f, 0.71f}, {1.0f, 0.8f}},
            {Protocol::ft4, {1000.0f, 1031.3f}, {0.5f, 0.561f}, {1.0f, 1.3f}},
    };
    const std::string texts[2] = {"K1ABC W9XYZ R-12", "CQ DL1ABC JO62"};
    for (const Pair& c : cases) {
        SCOPED_TRACE(std::string(name(c.protocol)) + " at " + std::to_string(c.freq[0]) + " and " +
                     std::to_string(c.freq[1]) + " Hz");
        const int setup_protocol = protocol_index(c.protocol);
        const float seconds = c.protocol == Protocol::ft8 ? 15.0f : 7.5f;
        std::vector<float> audio(static_cast<size_t>(seconds * 12000), 0.0f);
        uint8_t tones[2][max_symbol_count];
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(bft8_test::add_signal(audio, 12000, setup_protocol, texts[k], c.freq[k], c.start[k],
                                              c.amplitude[k]));
            uint8_t payload[payload_bytes];
            ASSERT_EQ(payload_pack(texts[k].c_str(), &library_hash_ops, payload), pack_ok);
            model_tones(c.protocol, payload, tones[k]);
        }
        const double sent = energy(audio);
        SignalModel model(c.protocol);
        ASSERT_TRUE(model.ok());
        const SubtractPlan plan = subtract_plan(traits_of(c.protocol), false);
        const int count = static_cast<int>(audio.size());
        SignalEstimate e[2];
        std::vector<TakenSignal> taken(2);
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(subtract_signal(audio.data(), count, tones[k], c.start[k] + 0.002f, c.freq[k] + 0.2f, plan,
                                        model, &e[k], &taken[k]));
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(reestimate_signal(audio.data(), count, tones[k], plan, model, taken[k], &e[k]));
        EXPECT_LE(energy(audio) / sent, 0.001);
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(e[k].time, c.start[k], 0.001);
            EXPECT_NEAR(e[k].freq, c.freq[k], 0.05);
            EXPECT_NEAR(e[k].power, 0.5 * c.amplitude[k] * c.amplitude[k], 0.01 * c.amplitude[k] * c.amplitude[k]);
        }
    }
}

// A decode with a weaker transmission under its band, a hertz or so off one of its tone
// frequencies, in noise: where their tones meet, an envelope short enough to follow every symbol
// takes up the weaker one's tone and takes it away with the decode. Estimated and taken away, a
// steady or slowly fading decode leaves at most 1 % of itself and takes less of the weaker one than a
// window judged on the symbols it was fitted to would (such a window took 5.5 to 6 % of it from the
// FT8 pairs and 1.6 % and 3.3 % from the FT4 one), while a decode fading fast is still followed.
TEST(Subtract, FadingDecodeTakesLittleOfAWeakNeighbourUnderItsTones) {
    struct Crowd {
        Protocol protocol;
        float freq[2];  // Hz of tone 0: the decode, the weaker one
        float start[2];
        float weak_amplitude;
        float fade_hz;     // the decode's amplitude is 1 + 0.6 sin(2 pi fade_hz t)
        double max_left;   // of the decode's energy
        double max_taken;  // of the weaker one's: its share along what the estimate got wrong
    };
    const Crowd cases[] = {
            {Protocol::ft8, {1000.0f, 1013.6f}, {0.5f, 0.71f}, 0.4f, 0.0f, 0.01, 0.04},
            {Protocol::ft8, {1000.0f, 1013.6f}, {0.5f, 0.71f}, 0.4f, 0.25f, 0.01, 0.04},
            {Protocol::ft8, {1500.0f, 1501.1f}, {0.3f, 0.45f}, 0.3f, 0.0f, 0.01, 0.04},
            {Protocol::ft8, {1000.0f, 1013.6f}, {0.5f, 0.71f}, 0.4f, 1.0f, 0.015, 0.12},
            {Protocol::ft4, {1000.0f, 1043.1f}, {0.5f, 0.58f}, 0.4f, 0.0f, 0.01, 0.012},
            {Protocol::ft4, {1000.0f, 1043.1f}, {0.5f, 0.58f}, 0.4f, 0.5f, 0.01, 0.025},
            {Protocol::ft4, {1000.0f, 1043.1f}, {0.5f, 0.58f}, 0.4f, 2.0f, 0.01, 0.1},
    };
    const std::string texts[2] = {"K1ABC W9XYZ R-12", "CQ DL1ABC JO62"};
    for (const Crowd& c : cases) {
        SCOPED_TRACE(std::string(name(c.protocol)) + " at " + std::to_string(c.freq[0]) + " and " +
                     std::to_string(c.freq[1]) + " Hz");
        const int setup_protocol = protocol_index(c.protocol);
        const float seconds = c.protocol == Protocol::ft8 ? 15.0f : 7.5f;
        const size_t n = static_cast<size_t>(seconds * 12000);
        std::vector<float> decode(n, 0.0f), weak(n, 0.0f);
        ASSERT_TRUE(bft8_test::add_signal(decode, 12000, setup_protocol, texts[0], c.freq[0], c.start[0], 1.0f));
        ASSERT_TRUE(
                bft8_test::add_signal(weak, 12000, setup_protocol, texts[1], c.freq[1], c.start[1], c.weak_amplitude));
        const float sigma = 0.1f;
        bft8_test::Rng rng(7);
        std::vector<float> audio(n);
        for (size_t j = 0; j < n; ++j) {
            decode[j] *= 1.0f + 0.6f * static_cast<float>(std::sin(6.283185307179586 * c.fade_hz * j / 12000.0));
            audio[j] = decode[j] + weak[j] + sigma * static_cast<float>(rng.normal());
        }
        std::vector<float> noise(n);
        for (size_t j = 0; j < n; ++j) noise[j] = audio[j] - decode[j] - weak[j];
        uint8_t payload[payload_bytes], tones[max_symbol_count];
        ASSERT_EQ(payload_pack(texts[0].c_str(), &library_hash_ops, payload), pack_ok);
        model_tones(c.protocol, payload, tones);
        SignalModel model(c.protocol);
        ASSERT_TRUE(model.ok());
        const SubtractPlan plan = subtract_plan(traits_of(c.protocol), false);
        SignalEstimate e;
        ASSERT_TRUE(subtract_signal(audio.data(), static_cast<int>(n), tones, c.start[0] + 0.002f, c.freq[0] + 0.1f,
                                    plan, model, &e));
        // What the estimate got wrong: audio - noise - weak = decode - estimate.
        double left = 0.0, taken_of_weak = 0.0;
        for (size_t j = 0; j < n; ++j) {
            const double error = audio[j] - noise[j] - weak[j];
            left += error * error;
            taken_of_weak += -error * weak[j];
        }
        const double share_left = left / energy(decode), share_taken = taken_of_weak / energy(weak);
        EXPECT_LE(share_left, c.max_left);
        EXPECT_LE(share_taken, c.max_taken);
    }
}

}  // namespace
}  // namespace bft8
