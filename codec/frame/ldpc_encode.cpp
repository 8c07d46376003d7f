#include "ldpc_encode.h"

#include "ldpc_tables.h"

namespace bft8 {

namespace {

// Parity of all bits of a byte: fold the byte onto itself until one bit remains.
int byte_parity(uint8_t b) {
    unsigned v = b;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return static_cast<int>(v & 1u);
}

}  // namespace

void make_codeword(const uint8_t payload_with_crc[12], uint8_t codeword[22]) {
    for (int i = 0; i < 11; ++i) codeword[i] = payload_with_crc[i];
    // Bits 91..95 are parity positions: never let stray bits there through.
    codeword[11] = static_cast<uint8_t>(payload_with_crc[11] & 0xE0);
    for (int i = 12; i < 22; ++i) codeword[i] = 0;
    for (int row = 0; row < ldpc_parity_bits; ++row) {
        // One AND of the 96-bit row with the message, folded to a single parity bit.
        uint8_t folded = 0;
        for (int i = 0; i < 12; ++i)
            folded = static_cast<uint8_t>(folded ^ (ldpc_generator[row][i] & payload_with_crc[i]));
        if (byte_parity(folded)) {
            int bit = ldpc_message_bits + row;
            codeword[bit / 8] = static_cast<uint8_t>(codeword[bit / 8] | (0x80u >> (bit % 8)));
        }
    }
}

}  // namespace bft8
