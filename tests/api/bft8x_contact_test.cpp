// A bft8x decoder given both callsigns of a contact: it finds everything the same decoder finds
// without them (the a-priori passes add decodes, never take one away), and in audio that holds no
// transmission (loud mains hum, noise shaped by a receiver's passband) it decodes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bft8x.h"
#include "channel.h"
#include "impairments.h"
#include "slot_synth.h"

namespace bft8_test {
namespace {

constexpr int rate = 12000;
constexpr const char* my_call = "K9ZQ";
constexpr const char* his_call = "VE7XB";

// Texts of every record of one decode of audio by a default best decoder (all its passes), with both
// callsigns set or none.
std::set<std::string> decode_texts(const std::vector<float>& audio, bool calls) {
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    bft8x_decoder* decoder = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    if (!decoder) return {};
    if (calls) EXPECT_EQ(bft8x_set_calls(decoder, my_call, his_call), BFT8X_OK);
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    const int n = bft8x_decode(decoder, audio.data(), static_cast<int>(audio.size()), records.data(), BFT8X_MAX_RECORDS,
                               nullptr);
    EXPECT_GE(n, 0);
    std::set<std::string> texts;
    for (int i = 0; i < n; ++i) texts.insert(records[i].text);
    bft8x_decoder_destroy(decoder);
    return texts;
}

// A reply of the worked station through moderate fading (1 ms, 0.5 Hz), with two other stations, in
// white noise of unit deviation: the strong faded replies that an earlier decoder lost with the
// callsigns set (its contact scoring vetoed the plain decodes) and weak ones.
struct FadedReply {
    const char* exchange;
    float snr_db;
    uint64_t seed;
};

TEST(Bft8xContact, WithBothCallsignsEveryDecodeWithoutThemIsKept) {
    const FadedReply cases[] = {
            {"RR73", 8.0f, 11}, {"R-07", 4.0f, 12}, {"-12", 0.0f, 13},
            {"73", 6.0f, 14},   {"EN28", 2.0f, 15}, {"RRR", -16.0f, 16},
    };
    const ChannelModel& moderate = *find_channel_model("moderate");
    int found_without = 0;
    for (const auto& c : cases) {
        Rng rng(c.seed);
        std::vector<float> audio(static_cast<size_t>(15 * rate), 0.0f);
        const std::string reply = std::string(my_call) + " " + his_call + " " + c.exchange;
        const struct {
            std::string text;
            float freq, snr;
        } signals[] = {
                {reply, 1200.0f, c.snr_db}, {"CQ W1AW FN31", 700.0f, -5.0f}, {"N0XYZ KA1ABC R-03", 2100.0f, -10.0f}};
        for (const auto& s : signals) {
            const ChannelState state = draw_channel_state(moderate, rng);
            add_wave(audio, received_transmission(moderate, state, rate, 0, s.text, s.freq), rate / 2,
                     static_cast<float>(amplitude_for(s.snr, 1.0, rate)));
        }
        add_white_noise(audio, 1.0f, rng);
        const std::set<std::string> without = decode_texts(audio, false);
        const std::set<std::string> with = decode_texts(audio, true);
        for (const auto& t : without)
            EXPECT_EQ(with.count(t), 1u) << "lost with callsigns: " << t << " (" << reply << ")";
        found_without += static_cast<int>(without.count(reply));
    }
    // The strong replies come through the fading without callsigns: the comparison means something.
    EXPECT_GE(found_without, 4);
}

// Audio without a transmission that fooled an earlier decoder with both callsigns set into "OWN
// WORKED <grid>". Loud hum: 10 dB above what NoiseKind::hum draws (the fundamental 30..40 dB above
// the noise, the harmonics near 1 kHz still 10..20 dB), clipped where its peaks reach 16-bit full
// scale as a sound card would; its lines fill the tones of some grid so well (16 false decodes in
// 100 bench slots). Passband noise: at the filter's skirts the noise power changes across the eight
// tones and favoured the grids on the noisier ones (10 in 100 slots).
enum class Quiet { loud_hum, passband };

std::vector<float> quiet_slot(Quiet kind, uint64_t seed) {
    Rng rng(seed);
    std::vector<float> audio(static_cast<size_t>(15 * rate), 0.0f);
    if (kind == Quiet::passband) {
        add_noise(audio, NoiseKind::passband, rate, 1.0f, rng);
    } else {
        add_white_noise(audio, 1.0f, rng);
        Hum hum = draw_hum(rng);
        for (auto& level : hum.level_db) level += 10.0f;
        add_hum(audio, rate, 1.0f, hum);
    }
    quantise_16bit(audio, 300.0f);
    return audio;
}

TEST(Bft8xContact, NoiseWithoutTransmissionsDecodesNothingWithOrWithoutCallsigns) {
    // Slots that fooled it (loud hum 8 and 27 of the first 40, passband 1 and 3 of the first 24) and
    // one of each kind that did not.
    const struct {
        Quiet kind;
        uint64_t seed;
    } cases[] = {{Quiet::loud_hum, 8}, {Quiet::loud_hum, 27}, {Quiet::loud_hum, 5},
                 {Quiet::passband, 1}, {Quiet::passband, 3},  {Quiet::passband, 2}};
    for (const auto& c : cases) {
        const std::vector<float> audio = quiet_slot(c.kind, c.seed);
        for (bool calls : {false, true}) {
            const std::set<std::string> texts = decode_texts(audio, calls);
            EXPECT_TRUE(texts.empty()) << (c.kind == Quiet::passband ? "passband" : "loud hum") << " seed " << c.seed
                                       << (calls ? " with" : " without") << " callsigns: " << *texts.begin();
        }
    }
}

}  // namespace
}  // namespace bft8_test
