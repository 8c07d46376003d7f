#include "receive/demod.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "grid_fixture.h"
#include "payload/pack.h"
#include "receive/candidates.h"
#include "slot_synth.h"
#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "frame/tones.h"

namespace bft8 {
namespace {

struct Packed {
    uint8_t payload[10];
};

Packed pack(const char* text) {
    Packed p{};
    EXPECT_EQ(payload_pack(text, nullptr, p.payload), pack_ok) << text;
    return p;
}

// FT8 tones of an arbitrary PayloadWithCrc, so that a frame can carry a CRC that does not match.
void ft8_tones_of(const uint8_t with_crc[12], uint8_t tones[79]) {
    uint8_t codeword[22];
    make_codeword(with_crc, codeword);
    int bit = 0;
    for (int s = 0; s < 79; ++s) {
        int costas = s < 7 ? s : (s >= 36 && s < 43 ? s - 36 : (s >= 72 ? s - 72 : -1));
        if (costas >= 0) {
            tones[s] = ft8_costas_array[costas];
            continue;
        }
        int v = 0;
        for (int i = 0; i < 3; ++i, ++bit) v = 2 * v + ((codeword[bit / 8] >> (7 - bit % 8)) & 1);
        tones[s] = ft8_gray_map[v];
    }
}

// The spectrogram of a slot holding one transmission, with the decoder's settings.
struct AudioGrid {
    SpectrogramBuilder b{};
    AudioGrid(int protocol, const char* text, float start, float seconds, float sigma = 0.0f) {
        bft8_test::SlotSetup setup;
        setup.protocol = protocol;
        setup.seconds = seconds;
        setup.noise_sigma = sigma;
        std::vector<float> slot = bft8_test::make_slot(setup, {});
        EXPECT_TRUE(bft8_test::add_signal(slot, 12000, protocol, text, 1000.0f, start, 1.0f));
        SpectrogramConfig config{100.0f, 3100.0f, 12000, 2, 2, protocol_from_int(protocol)};
        EXPECT_TRUE(spectrogram_init(&b, &config));
        for (size_t p = 0; p + b.samples_per_block <= slot.size(); p += b.samples_per_block)
            spectrogram_add_block(&b, slot.data() + p);
    }
    ~AudioGrid() { spectrogram_release(&b); }
};

TEST(Demod, CleanTransmissionsDecodeToTheirPayloadAndCrc) {
    struct Row {
        int protocol;
        const char* text;
        float start, seconds;
        bool cut;
    };
    const Row rows[] = {
            {0, "CQ K1ABC FN42", 0.5f, 15.0f, false},
            {1, "K1ABC W9XYZ R-07", 0.3f, 7.5f, false},
            // The frame runs past the audio: its last data symbols are missing.
            {0, "W9XYZ K1ABC RR73", 0.5f, 11.5f, true},
    };
    for (const Row& r : rows) {
        AudioGrid g(r.protocol, r.text, r.start, r.seconds);
        Candidate c[4];
        ASSERT_GE(find_candidates(&g.b.grid, 4, c, 10), 1) << r.text;
        DecodedMessage m;
        std::memset(&m, 0xEE, sizeof m);
        ASSERT_TRUE(decode_candidate(&g.b.grid, &c[0], 30, &m)) << r.text;
        // FT4 returns the unscrambled payload; its CRC is the one sent, over the scrambled bits.
        Packed expected = pack(r.text);
        uint8_t sent[10];
        for (int k = 0; k < 10; ++k) sent[k] = expected.payload[k] ^ (r.protocol ? ft4_scramble_vector[k] : 0);
        uint8_t with_crc[12];
        make_payload_with_crc(sent, with_crc);
        EXPECT_EQ(std::memcmp(m.payload, expected.payload, 10), 0) << r.text;
        EXPECT_EQ(m.crc, crc14_stored(with_crc)) << r.text;
        if (r.cut) EXPECT_GE(c[0].start_block + 71, g.b.grid.filled_blocks);
    }
}

TEST(Demod, SymbolsBeforeTheGridGiveZeroMetrics) {
    Packed p = pack("CQ DX K1ABC FN42");
    uint8_t tones[79];
    ft8_tones_from_payload(p.payload, tones);
    GridFixture g(Protocol::ft8, 100, 93);
    g.add_floor(40, 3);
    g.paint(tones, 79, -10, 30, 140);
    Candidate c{0, -10, 30, 0, 0};
    float metrics[174];
    candidate_metrics(&g.grid, &c, metrics);
    for (int n = 0; n < 9; ++n) EXPECT_EQ(metrics[n], 0.0f) << n;
    for (int n = 9; n < 174; ++n) EXPECT_NE(metrics[n], 0.0f) << n;
    DecodedMessage m;
    ASSERT_TRUE(decode_candidate(&g.grid, &c, 30, &m));
    EXPECT_EQ(std::memcmp(m.payload, p.payload, 10), 0);
}

TEST(Demod, EqualBestLevelsGiveAZeroMetric) {
    GridFixture g(Protocol::ft8, 20, 93);
    // Data symbol 0 (frame symbol 7): values 1 and 5 (tones 1 and 6) share the best level, so the
    // first bit, set in 5 and clear in 1, has no preference; the other two bits agree (0, 1).
    g.at(7, 2 + 1) = 150;
    g.at(7, 2 + 6) = 150;
    Candidate c{0, 0, 2, 0, 0};
    float metrics[174];
    candidate_metrics(&g.grid, &c, metrics);
    EXPECT_EQ(metrics[0], 0.0f);
    EXPECT_EQ(metrics[1], -75.0f);
    EXPECT_EQ(metrics[2], 75.0f);
}

TEST(Demod, RejectsWordsThatFailTheLdpcOrTheCrc) {
    Packed p = pack("K1ABC W9XYZ +05");
    uint8_t with_crc[12];
    make_payload_with_crc(p.payload, with_crc);
    for (bool corrupt : {false, true}) {
        uint8_t sent[12];
        std::memcpy(sent, with_crc, 12);
        if (corrupt) sent[10] ^= 0x10;  // a CRC bit: the codeword is valid, the CRC is not
        uint8_t tones[79];
        ft8_tones_of(sent, tones);
        GridFixture g(Protocol::ft8, 60, 93);
        g.add_floor(40, 5);
        g.paint(tones, 79, 3, 10, 140);
        Candidate c{0, 3, 10, 0, 0};
        DecodedMessage m;
        std::memset(&m, 0xEE, sizeof m);
        EXPECT_EQ(decode_candidate(&g.grid, &c, 30, &m), !corrupt);
        if (corrupt) {
            EXPECT_EQ(m.crc, 0xEEEE);  // nothing written on failure
        }
    }
    // No spread in the metrics (a flat grid, or a frame wholly outside it), no decode.
    GridFixture flat(Protocol::ft4, 60, 156, 1, 1, 90);
    Candidate c{0, 3, 10, 0, 0};
    DecodedMessage m;
    EXPECT_FALSE(decode_candidate(&flat.grid, &c, 30, &m));
    flat.grid.filled_blocks = 0;
    flat.add_floor(40, 1);
    EXPECT_FALSE(decode_candidate(&flat.grid, &c, 30, &m));
    // A candidate whose tones would leave the grid is refused rather than read out of bounds.
    Candidate outside{0, 3, 57, 0, 0};
    flat.grid.filled_blocks = 156;
    EXPECT_FALSE(decode_candidate(&flat.grid, &outside, 30, &m));
}

}  // namespace
}  // namespace bft8
