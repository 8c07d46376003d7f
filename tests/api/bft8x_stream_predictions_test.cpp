// A stream's predictions: a contact heard in one slot predicts the next step of the station it
// addressed, and a stream with predictions on decodes that step in the next slot from a signal too
// weak for the decoder alone, labelled as predicted; a stream with them off does not, and slots of
// noise after the contact's end give nothing under either setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bft8x.h"
#include "stream_audio.h"

namespace bft8_test {
namespace {

constexpr double lead = 2.3;  // s of audio before the first boundary, as a window holds
constexpr int slots = 4;

// The records of every slot of audio pushed into a stream with the early passes off (they play no
// part here), decoded to the end; effort 1, at which the predicted decodes run anyway.
std::vector<bft8x_stream_item> records_of(const std::vector<float>& audio, int predictions) {
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = stream_rate;
    config.effort = 1;
    config.predictions = predictions;
    bft8x_stream* stream = nullptr;
    EXPECT_EQ(bft8x_stream_create(&config, &stream), BFT8X_OK);
    if (!stream) return {};
    EXPECT_EQ(bft8x_stream_set_options(stream, 0), BFT8X_OK);
    EXPECT_EQ(bft8x_stream_set_time(stream, stream_first_boundary - lead), BFT8X_OK);
    // A slot at a time, as the ring holds two.
    const size_t step = 15 * stream_rate;
    for (size_t at = 0; at < audio.size(); at += step) {
        const size_t n = std::min(step, audio.size() - at);
        EXPECT_EQ(bft8x_stream_push(stream, audio.data() + at, static_cast<int>(n)), BFT8X_OK);
        EXPECT_EQ(bft8x_stream_idle(stream, 120000), 1);
    }
    EXPECT_EQ(bft8x_stream_end(stream), BFT8X_OK);
    EXPECT_EQ(bft8x_stream_idle(stream, 120000), 1);
    std::vector<bft8x_stream_item> items(4096), out;
    const int n = bft8x_stream_poll(stream, items.data(), static_cast<int>(items.size()));
    int finals = 0;
    for (int i = 0; i < n; ++i) {
        if (items[i].kind == BFT8X_ITEM_RECORD) out.push_back(items[i]);
        finals += items[i].kind == BFT8X_ITEM_PASS && items[i].final;
        EXPECT_NE(items[i].kind, BFT8X_ITEM_OVERRUN);
    }
    EXPECT_GE(finals, slots);
    bft8x_stream_destroy(stream);
    return out;
}

int slot_of(const bft8x_stream_item& item) {
    return static_cast<int>(std::lround((item.slot_utc - stream_first_boundary) / 15.0));
}

TEST(StreamPredictions, TheNextStepOfAContactHeardIsDecodedOnlyWithPredictionsOn) {
    // Slot 0: W9XYZ sends K1ABC its roger and report, strong. Slot 1: K1ABC's RR73 to W9XYZ, far
    // below what the decoder finds alone. Slots 2 and 3: noise, while the contact's predictions
    // (W9XYZ's 73, K1ABC's RR73 again) are still tried.
    const std::string reply = "W9XYZ K1ABC RR73";
    const std::vector<float> audio =
            stream_audio({{{"K1ABC W9XYZ R-09", 1200.0f, -8.0f}}, {{reply, 1500.0f, -25.0f}}}, slots, lead, 2.0, 31);
    for (int predictions : {0, 1}) {
        SCOPED_TRACE(predictions ? "predictions on" : "predictions off");
        bool reply_found = false;
        for (const bft8x_stream_item& item : records_of(audio, predictions)) {
            const std::string text = item.record.text;
            const int slot = slot_of(item);
            EXPECT_TRUE((slot == 0 && text == "K1ABC W9XYZ R-09") || (slot == 1 && text == reply))
                    << "slot " << slot << ": " << text;
            if (slot == 1 && text == reply) {
                reply_found = true;
                EXPECT_EQ(item.record.ap, BFT8X_AP_PREDICTED);
                EXPECT_EQ(item.final, 1);
                EXPECT_NEAR(item.record.freq, 1500.0f, 3.0f);
                EXPECT_NEAR(item.record.time, 0.5f, 0.1f);
            }
        }
        EXPECT_EQ(reply_found, predictions == 1);
    }
}

TEST(StreamPredictions, TheSettingIsZeroOrOne) {
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    EXPECT_EQ(config.predictions, 0);
    config.predictions = 2;
    bft8x_stream* stream = nullptr;
    EXPECT_EQ(bft8x_stream_create(&config, &stream), BFT8X_E_ARGUMENT);
    EXPECT_EQ(stream, nullptr);
}

}  // namespace
}  // namespace bft8_test
