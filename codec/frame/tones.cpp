/*
 * Turns a 10-byte payload into a tone sequence. CRC and parity bits extend it to a 174-bit
 * codeword, which is read in order and mapped through a Gray table, three bits per FT8 symbol or
 * two per FT4 symbol. Sync blocks are interleaved at fixed positions and consume no codeword bits.
 */
#include "tones.h"

#include "crc.h"
#include "ldpc_encode.h"

namespace bft8 {

namespace {

void codeword_of_payload(const uint8_t payload[payload_bytes], uint8_t codeword[codeword_bytes]) {
    uint8_t payload_with_crc[payload_with_crc_bytes];
    make_payload_with_crc(payload, payload_with_crc);
    make_codeword(payload_with_crc, codeword);
}

// Reads codeword bits one after another, most significant bit of each byte first.
struct BitReader {
    const uint8_t* bytes;
    int position;

    // A group may cross bytes: take(3) at position 6 joins the last two bits of one byte to the
    // top bit of the next.
    int take(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i, ++position)
            value = (value << 1) | ((bytes[position / 8] >> (7 - position % 8)) & 1);
        return value;
    }
};

}  // namespace

void ft8_tones_from_payload(const uint8_t payload[10], uint8_t tones[79]) {
    uint8_t codeword[codeword_bytes];
    codeword_of_payload(payload, codeword);
    BitReader bits{codeword, 0};
    int sync = 0;  // index into ft8_costas_starts of the next Costas array
    // Both branches advance symbol. The 79 symbols less 21 for sync leave 58, which at 3 bits use
    // exactly 174.
    for (int symbol = 0; symbol < ft8_symbol_count;) {
        if (sync < 3 && symbol == ft8_costas_starts[sync]) {
            for (int i = 0; i < 7; ++i) tones[symbol++] = ft8_costas_array[i];
            ++sync;
        } else {
            tones[symbol++] = ft8_gray_map[bits.take(3)];
        }
    }
}

void ft4_tones_from_payload(const uint8_t payload[10], uint8_t tones[105]) {
    uint8_t scrambled[payload_bytes];
    // Scrambling precedes the CRC, so the CRC covers the scrambled bits and a receiver must check
    // it before unscrambling.
    for (int i = 0; i < payload_bytes; ++i) scrambled[i] = static_cast<uint8_t>(payload[i] ^ ft4_scramble_vector[i]);
    uint8_t codeword[codeword_bytes];
    codeword_of_payload(scrambled, codeword);
    BitReader bits{codeword, 0};
    tones[0] = 0;  // ramp symbols carry tone 0 at both ends
    tones[ft4_symbol_count - 1] = 0;
    int sync = 0;  // index into ft4_sync_starts of the next sync block
    // Between the ramps, 103 symbols less 16 for sync leave 87, or 174 bits.
    for (int symbol = 1; symbol < ft4_symbol_count - 1;) {
        if (sync < 4 && symbol == ft4_sync_starts[sync]) {
            for (int i = 0; i < 4; ++i) tones[symbol++] = ft4_sync_blocks[4 * sync + i];
            ++sync;
        } else {
            tones[symbol++] = ft4_gray_map[bits.take(2)];
        }
    }
}

int tones_from_payload(Protocol protocol, const uint8_t payload[10], uint8_t* tones) {
    if (protocol == Protocol::ft4) {
        ft4_tones_from_payload(payload, tones);
        return ft4_symbol_count;
    }
    ft8_tones_from_payload(payload, tones);
    return ft8_symbol_count;
}

}  // namespace bft8
