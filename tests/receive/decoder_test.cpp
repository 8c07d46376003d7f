#include "receive/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/lines.h"
#include "grid_fixture.h"
#include "payload/pack.h"
#include "frame/tones.h"

namespace bft8 {
namespace {

// A wide hand-made FT8 grid on which whole transmissions are painted ten columns apart, read back
// through the basic decoder's loop.
struct PaintedSlot {
    GridFixture g{Protocol::ft8, 1500, 93};
    SpectrogramBuilder builder{};
    PaintedSlot() {
        g.add_floor(40, 17);
        builder.symbol_seconds = 0.16f;
        builder.first_bin = 16;
    }
    void add(const uint8_t payload[10], int slot, uint8_t level = 140) {
        uint8_t tones[79];
        ft8_tones_from_payload(payload, tones);
        g.paint(tones, 79, 2, 10 * slot, level);
    }
    void add(const std::string& text, int slot, uint8_t level = 140) {
        uint8_t payload[10];
        ASSERT_EQ(payload_pack(text.c_str(), nullptr, payload), pack_ok) << text;
        add(payload, slot, level);
    }
    int decode(std::string* text) {
        builder.grid = g.grid;
        std::vector<char> out(20000, 'x');
        LineWriter writer = line_writer(out.data(), static_cast<int>(out.size()));
        decode_spectrogram(&builder, &library_hash_ops, line_sink(&writer), nullptr);
        *text = out.data();
        return writer.lines;
    }
};

std::string distinct_text(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "CQ K1%c%cA FN42", 'A' + i / 26, 'A' + i % 26);
    return text;
}

int count_lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(Decoder, StopsAtOneHundredMessages) {
    PaintedSlot slot;
    for (int i = 0; i < 120; ++i) slot.add(distinct_text(i), i);
    std::string text;
    EXPECT_EQ(slot.decode(&text), 100);
    EXPECT_EQ(count_lines(text), 100);
}

TEST(Decoder, ReportsEachMessageOnce) {
    PaintedSlot slot;
    slot.add("K1ABC W9XYZ -12", 3);
    slot.add("K1ABC W9XYZ -12", 40);
    slot.add("W9XYZ K1ABC R-07", 60);
    std::string text;
    ASSERT_EQ(slot.decode(&text), 2);
    EXPECT_NE(text.find("\tK1ABC W9XYZ -12\n"), std::string::npos);
    EXPECT_NE(text.find("\tW9XYZ K1ABC R-07\n"), std::string::npos);
    // Time of block 2 and frequency of column 30 (absolute bin 46) at 0.16 s symbols.
    EXPECT_NE(text.find("\t0.3200\t287.500\tK1ABC W9XYZ -12\n"), std::string::npos) << text;
}

TEST(Decoder, MessagesThatDoNotUnpackUseUpTheTable) {
    // Payloads of a type no message text has (i3 = 3) pass the CRC but give no line.
    auto unknown_type = [](int i, uint8_t* payload) {
        std::memset(payload, 0, 10);
        payload[0] = static_cast<uint8_t>(i);
        payload[9] = 0x18;
    };
    uint8_t payload[10];
    for (int strong : {1, 100}) {
        PaintedSlot slot;
        for (int i = 0; i < strong; ++i) {
            unknown_type(i, payload);
            slot.add(payload, i, 150);
        }
        unknown_type(0, payload);
        slot.add(payload, 110, 150);  // the same unknown payload again: a duplicate
        slot.add("CQ K1ABC FN42", 120, 120);
        std::string text;
        int lines = slot.decode(&text);
        EXPECT_EQ(lines, strong < 100 ? 1 : 0) << strong;
        EXPECT_EQ(count_lines(text), lines);
    }
}

TEST(Decoder, SnrEstimate) {
    // Signal on tone 0 of every symbol at level `signal`, the noise columns at `noise`.
    struct Row {
        uint8_t signal, noise;
        int start;
        float snr;
    };
    const Row rows[] = {
            {200, 100, 0, 23.979f},  // 10 log10((1e-2 - 1e-7) / 1e-7) - 26.0206
            {255, 0, 0, 40.0f},      // clamped high
            {90, 90, 0, -28.0f},     // no excess power: clamped low
            {200, 100, 93, -24.0f},  // the frame lies wholly after the grid: nothing measured
    };
    for (const Row& r : rows) {
        GridFixture g(Protocol::ft8, 80, 93);
        for (int j = 0; j < 93; ++j) {
            g.at(j, 30) = r.signal;
            for (int offset : {-12, -8, -4, 8, 12, 16, 20}) g.at(j, 30 + offset) = r.noise;
        }
        uint8_t tones[79] = {};
        Candidate c{0, static_cast<int16_t>(r.start), 30, 0, 0};
        LevelPowers powers;
        make_level_powers(&powers);
        EXPECT_NEAR(estimate_snr(&g.grid, &c, tones, 79, &powers), r.snr, 1e-3f) << int(r.signal);
    }
}

}  // namespace
}  // namespace bft8
