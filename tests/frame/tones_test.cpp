// FT8 and FT4 frames: published sequences, sync patterns in place, and the data symbols read back
// through the inverse Gray maps giving the codeword.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"
#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "frame/tones.h"

using namespace bft8;

namespace {

// Gives one character per tone, which holds for values below 10; FT8 tones end at 7.
std::string digits(const uint8_t* tones, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += static_cast<char>('0' + tones[i]);
    return out;
}

// Gives the expected codeword without going through tones. The CRC comes first because the parity
// covers it.
void codeword_of(const uint8_t payload[10], uint8_t codeword[22]) {
    uint8_t with_crc[12];
    make_payload_with_crc(payload, with_crc);
    make_codeword(with_crc, codeword);
}

// The map leads from symbol value to tone, so it is searched backwards; -1 marks a tone that is
// not in it, which the caller rejects.
int inverse_gray(const uint8_t* map, int size, int tone) {
    for (int v = 0; v < size; ++v)
        if (map[v] == tone) return v;
    return -1;
}

// Reads the data symbols back into codeword bits, skipping the given sync symbols.
void unpack_data_symbols(const uint8_t* tones, int symbol_count, const bool* is_sync, const uint8_t* gray,
                         int bits_per_symbol, uint8_t codeword[22]) {
    // Needed because the loop below sets ones and never writes zeros.
    std::memset(codeword, 0, 22);
    int bit = 0;
    for (int s = 0; s < symbol_count; ++s) {
        if (is_sync[s]) continue;
        int v = inverse_gray(gray, 1 << bits_per_symbol, tones[s]);
        ASSERT_GE(v, 0) << "symbol " << s << " tone " << int(tones[s]);
        // The highest bit of a symbol comes first in the codeword: an FT8 value of 4 gives 1, 0,
        // 0.
        for (int b = bits_per_symbol - 1; b >= 0; --b, ++bit)
            if ((v >> b) & 1) codeword[bit / 8] = static_cast<uint8_t>(codeword[bit / 8] | (0x80 >> (bit % 8)));
    }
    // FT8 has 79 - 21 = 58 data symbols of 3 bits and FT4 105 - 18 = 87 of 2 bits; both make 174.
    // A failed ASSERT leaves just this function, and the calling test runs on.
    ASSERT_EQ(bit, 174);
}

}  // namespace

TEST(Tones, PublishedSequences) {
    const std::string costas = "3140652";
    const std::string zeros29(29, '0');
    uint8_t zero[10] = {};
    uint8_t bit0[10] = {0x80};
    uint8_t tones[105];

    ft8_tones_from_payload(zero, tones);
    // An all-zero payload gives an all-zero codeword and value 0 is sent as tone 0, so just the
    // sync patterns at 0, 36 and 72 stand out.
    EXPECT_EQ(digits(tones, 79), costas + zeros29 + costas + zeros29 + costas);
    ft8_tones_from_payload(bit0, tones);
    // The codeword starts with bits 100, value 4, sent as tone 5 right after the first sync
    // pattern.
    EXPECT_EQ(digits(tones, 79), "3140652500000000000000000000000013773140652504163176110671324365545477413140652");
    ft4_tones_from_payload(zero, tones);
    EXPECT_EQ(digits(tones, 105),
              "00132103311233031321032003033123111023111322303230331103020120322022310133132223332130112120323120233201"
              "0");

    // The all-zero FT4 payload is coded as the scrambling vector itself.
    uint8_t codeword[22];
    codeword_of(ft4_scramble_vector, codeword);
    EXPECT_EQ(to_hex(codeword, 22), "4a5e89b4b08a7955be2e2948c72f369bfab61772e738");
}

TEST(Tones, FramesOfRandomPayloads) {
    bool ft8_sync[79] = {}, ft4_sync[105] = {};
    for (int start : ft8_costas_starts)
        for (int i = 0; i < 7; ++i) ft8_sync[start + i] = true;
    for (int start : ft4_sync_starts)
        for (int i = 0; i < 4; ++i) ft4_sync[start + i] = true;
    // The two end symbols carry no data. Left unmarked, they would be read as four extra bits and
    // shift the codeword.
    ft4_sync[0] = ft4_sync[104] = true;

    uint64_t seed = transmit_test_seed();
    SCOPED_TRACE(::testing::Message() << "BFT8_TEST_SEED=" << seed);
    std::mt19937_64 rng(seed);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        uint8_t payload[10], original[10], tones[105], codeword[22], expected[22];
        random_payload(rng, payload);
        std::memcpy(original, payload, 10);

        ft8_tones_from_payload(payload, tones);
        EXPECT_EQ(std::memcmp(payload, original, 10), 0);
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < 7; ++i) ASSERT_EQ(tones[ft8_costas_starts[b] + i], ft8_costas_array[i]);
        for (int s = 0; s < 79; ++s) ASSERT_LE(tones[s], 7);
        unpack_data_symbols(tones, 79, ft8_sync, ft8_gray_map, 3, codeword);
        codeword_of(payload, expected);
        EXPECT_EQ(to_hex(codeword, 22), to_hex(expected, 22));

        ft4_tones_from_payload(payload, tones);
        // FT4 scrambles the payload before coding it, and the caller's bytes must not change in
        // the process.
        EXPECT_EQ(std::memcmp(payload, original, 10), 0);
        EXPECT_EQ(tones[0], 0);
        EXPECT_EQ(tones[104], 0);
        // The sync blocks lie end to end in one array, so block 2 starts at entry 8.
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 4; ++i) ASSERT_EQ(tones[ft4_sync_starts[b] + i], ft4_sync_blocks[4 * b + i]);
        for (int s = 0; s < 105; ++s) ASSERT_LE(tones[s], 3);
        unpack_data_symbols(tones, 105, ft4_sync, ft4_gray_map, 2, codeword);
        uint8_t scrambled[10];
        for (int i = 0; i < 10; ++i) scrambled[i] = static_cast<uint8_t>(payload[i] ^ ft4_scramble_vector[i]);
        // The CRC and parity are computed over the scrambled payload, so the expected codeword
        // must start from the XOR too.
        codeword_of(scrambled, expected);
        EXPECT_EQ(to_hex(codeword, 22), to_hex(expected, 22));
    }
}
