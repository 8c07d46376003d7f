// The multi-pass driver through bft8x decoder objects: what subtraction finds that one pass misses,
// and the estimates that the signal model gives the records.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bft8x.h"
#include "slot_synth.h"

namespace {

struct Decoder {
    bft8x_decoder* object = nullptr;
    Decoder(int protocol, int decoder, int passes) {
        bft8x_config config;
        bft8x_config_init(&config, protocol);
        config.sample_rate = 12000;
        config.decoder = decoder;
        config.passes = passes;
        EXPECT_EQ(bft8x_decoder_create(&config, &object), BFT8X_OK);
    }
    ~Decoder() { bft8x_decoder_destroy(object); }
    std::vector<bft8x_record> decode(const std::vector<float>& audio, bft8x_decode_info* info = nullptr) {
        std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
        int n = bft8x_decode(object, audio.data(), static_cast<int>(audio.size()), records.data(), BFT8X_MAX_RECORDS,
                             info);
        EXPECT_GE(n, 0);
        records.resize(static_cast<size_t>(n > 0 ? n : 0));
        return records;
    }
};

const bft8x_record* find(const std::vector<bft8x_record>& records, const std::string& text) {
    for (const auto& r : records)
        if (text == r.text) return &r;
    return nullptr;
}

struct CrowdCase {
    const char* name;
    int protocol;
    int decoder;
    float strong_snr;  // dB; the weak signal is 8 dB below, 30 Hz above
    float strong_freq, strong_start, weak_start;
    float freq_tolerance;  // Hz
};

// One slot of the case's protocol with fixed noise.
bft8_test::SlotSetup crowd_setup(const CrowdCase& c) {
    bft8_test::SlotSetup setup;
    setup.protocol = c.protocol == BFT8X_FT4 ? 1 : 0;
    setup.seconds = c.protocol == BFT8X_FT4 ? 7.5f : 15.0f;
    setup.seed = 14;
    return setup;
}

// A weak signal 30 Hz above one 8 dB stronger, inside its band: the first pass decodes only the
// strong one, the second finds the weak one in what is left once the strong one is subtracted, with
// its start, frequency and SNR measured on the signal itself.
TEST(Multipass, WeakNeighbourOfAStrongSignalIsFoundInPassTwo) {
    const CrowdCase cases[] = {
            {"FT8 deep", BFT8X_FT8, BFT8X_DECODER_DEEP, -4.0f, 1203.3f, 0.62f, 0.41f, 0.5f},
            {"FT8 basic", BFT8X_FT8, BFT8X_DECODER_BASIC, -4.0f, 1203.3f, 0.62f, 0.41f, 0.5f},
            {"FT4 basic", BFT8X_FT4, BFT8X_DECODER_BASIC, 0.0f, 1511.7f, 0.53f, 0.47f, 1.0f},
            {"FT4 deep", BFT8X_FT4, BFT8X_DECODER_DEEP, 0.0f, 1511.7f, 0.53f, 0.47f, 1.0f},
    };
    const std::string strong = "CQ K1ABC FN42", weak = "W9XYZ K1ABC -17";
    for (const CrowdCase& c : cases) {
        SCOPED_TRACE(c.name);
        const float weak_snr = c.strong_snr - 8.0f, weak_freq = c.strong_freq + 30.0f;
        const bft8_test::SlotSetup setup = crowd_setup(c);
        const std::vector<float> audio = bft8_test::make_slot(
                setup,
                {{strong, c.strong_freq, c.strong_start, c.strong_snr}, {weak, weak_freq, c.weak_start, weak_snr}});

        Decoder single(c.protocol, c.decoder, 1);
        const auto once = single.decode(audio);
        ASSERT_NE(find(once, strong), nullptr);
        EXPECT_EQ(find(once, weak), nullptr);

        Decoder multi(c.protocol, c.decoder, 3);
        bft8x_decode_info info;
        info.size = sizeof info;
        const auto records = multi.decode(audio, &info);
        EXPECT_EQ(records.size(), 2u);
        EXPECT_EQ(info.passes, 3);  // the third pass finds nothing new
        const bft8x_record* s = find(records, strong);
        const bft8x_record* w = find(records, weak);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(s->pass, 1);
        EXPECT_EQ(w->pass, 2);
        EXPECT_NEAR(w->time, c.weak_start, 0.020);
        EXPECT_NEAR(w->freq, weak_freq, c.freq_tolerance);
        EXPECT_NEAR(w->snr, weak_snr, 1.5);
        EXPECT_NEAR(s->snr, c.strong_snr, 1.5);
    }
}

// Subtracting a noiseless transmission leaves a trace far below it that a later pass must not
// decode as a message of its own.
TEST(Multipass, NoiselessSignalGivesOneRecord) {
    for (int protocol : {BFT8X_FT8, BFT8X_FT4}) {
        SCOPED_TRACE(protocol == BFT8X_FT8 ? "FT8" : "FT4");
        bft8_test::SlotSetup setup;
        setup.protocol = protocol == BFT8X_FT4 ? 1 : 0;
        setup.seconds = protocol == BFT8X_FT4 ? 7.5f : 15.0f;
        setup.noise_sigma = 0.0f;
        const std::vector<float> audio = bft8_test::make_slot(setup, {{"CQ AA1AA FN42", 1200.0f, 0.5f, 0.0f}});
        Decoder decoder(protocol, BFT8X_DECODER_BEST, 8);
        const auto records = decoder.decode(audio);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_STREQ(records[0].text, "CQ AA1AA FN42");
    }
}

// Audio no sound card gives still decodes within bounds through every pass and subtraction, and
// every record's estimates are numbers.
TEST(Multipass, HostileAudioGivesFiniteRecords) {
    bft8_test::SlotSetup setup;
    const std::vector<float> clean = bft8_test::make_slot(setup, {{"CQ K1ABC FN42", 1000.0f, 0.5f, 10.0f}});
    std::vector<std::vector<float>> hostile;
    std::vector<float> a = clean;  // bursts of NaN and infinities over the signal
    for (size_t j = 20000; j < 60000; j += 7)
        a[j] = j % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    hostile.push_back(a);
    std::vector<float> b = clean;  // a decodable signal near the end of the float range
    for (float& x : b) x *= 1e36f;
    hostile.push_back(b);
    std::vector<float> c(clean.size());  // full-scale float square wave
    for (size_t j = 0; j < c.size(); ++j) c[j] = (j / 3) % 2 ? FLT_MAX : -FLT_MAX;
    hostile.push_back(c);
    for (int protocol : {BFT8X_FT8, BFT8X_FT4}) {
        Decoder decoder(protocol, BFT8X_DECODER_BEST, 8);
        for (size_t h = 0; h < hostile.size(); ++h) {
            SCOPED_TRACE("audio " + std::to_string(h) + (protocol == BFT8X_FT8 ? " FT8" : " FT4"));
            for (const bft8x_record& r : decoder.decode(hostile[h])) {
                EXPECT_TRUE(std::isfinite(r.snr) && std::isfinite(r.time) && std::isfinite(r.freq)) << r.text;
                EXPECT_GE(r.pass, 1);
            }
        }
    }
}

// A later pass examines the candidates whose band a subtraction changed (FT4 also those its search
// finds elsewhere at positions not examined before) and skips the rest, which would give what they
// gave before or (FT8) lie where its own first pass looked and found too little to examine. With
// the weak neighbour found in pass 2 as above and two strong signals far from it, the two later
// passes together examine fewer candidates than the first (without the filter: two first passes'
// worth). FT4's search fills its list with noise positions, and each later pass brings new ones in
// where subtracted signals left room, so there the bound is one and a half first passes.
TEST(Multipass, LaterPassesExamineOnlyWhereTheAudioChanged) {
    struct FilterCase {
        CrowdCase crowd;
        float later_passes;  // most candidates the later passes examine, in first passes
    };
    const FilterCase cases[] = {
            {{"FT8 deep", BFT8X_FT8, BFT8X_DECODER_DEEP, -4.0f, 1203.3f, 0.62f, 0.41f, 0.5f}, 1.0f},
            {{"FT8 best", BFT8X_FT8, BFT8X_DECODER_BEST, -4.0f, 1203.3f, 0.62f, 0.41f, 0.5f}, 1.0f},
            {{"FT4 deep", BFT8X_FT4, BFT8X_DECODER_DEEP, 0.0f, 1511.7f, 0.53f, 0.47f, 1.0f}, 1.5f},
    };
    const std::string strong = "CQ K1ABC FN42", weak = "W9XYZ K1ABC -17";
    const std::string far_low = "CQ DL1ABC JO62", far_high = "G4XYZ DL1ABC RR73";
    for (const FilterCase& fc : cases) {
        const CrowdCase& c = fc.crowd;
        SCOPED_TRACE(c.name);
        const float weak_snr = c.strong_snr - 8.0f, weak_freq = c.strong_freq + 30.0f;
        const bft8_test::SlotSetup setup = crowd_setup(c);
        const std::vector<float> audio =
                bft8_test::make_slot(setup, {{strong, c.strong_freq, c.strong_start, c.strong_snr},
                                             {weak, weak_freq, c.weak_start, weak_snr},
                                             {far_low, 420.0f, 0.55f, 0.0f},
                                             {far_high, 2540.0f, 0.45f, 0.0f}});

        Decoder single(c.protocol, c.decoder, 1);
        bft8x_decode_info one;
        one.size = sizeof one;
        const auto once = single.decode(audio, &one);
        EXPECT_EQ(find(once, weak), nullptr);

        Decoder multi(c.protocol, c.decoder, 3);
        bft8x_decode_info all;
        all.size = sizeof all;
        const auto records = multi.decode(audio, &all);
        EXPECT_EQ(records.size(), 4u);
        const bft8x_record* w = find(records, weak);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pass, 2);
        EXPECT_EQ(all.passes, 3);
        EXPECT_LT(all.candidates - one.candidates, fc.later_passes * one.candidates)
                << "first pass " << one.candidates << ", all " << all.candidates;
    }
}

}  // namespace
