/*
 * Computes, packs and checks the 14-bit CRC that follows the 77 payload bits. Packing and
 * verifying both zero the CRC field first and run the same bitwise division over 82 bits, so their
 * results can be compared. The CRC straddles bytes 9 to 11 as 3, 8 and 3 bits.
 */
#include "crc.h"

namespace bft8 {

namespace {

constexpr uint16_t crc14_polynomial = 0x2757;
constexpr uint16_t crc14_top_bit = 1u << 13;
constexpr uint16_t crc14_mask = (1u << 14) - 1;

}  // namespace

uint16_t crc14_of_bits(const uint8_t* bytes, int bit_count) {
    // A 32-bit register leaves room for the bits shifted above bit 13; the result is masked.
    uint32_t reg = 0;
    int byte_index = 0;
    for (int i = 0; i < bit_count; ++i) {
        // The shift by 6 puts the byte's top bit at bit 13, the one tested below; a new byte
        // enters every eighth step.
        if (i % 8 == 0) reg ^= static_cast<uint32_t>(bytes[byte_index++]) << 6;
        reg = (reg & crc14_top_bit) ? (reg << 1) ^ crc14_polynomial : reg << 1;
    }
    return static_cast<uint16_t>(reg & crc14_mask);
}

uint16_t crc14_stored(const uint8_t payload_with_crc[12]) {
    return static_cast<uint16_t>(((payload_with_crc[9] & 7u) << 11) | (payload_with_crc[10] << 3) |
                                 (payload_with_crc[11] >> 5));
}

void make_payload_with_crc(const uint8_t payload[10], uint8_t payload_with_crc[12]) {
    for (int i = 0; i < 9; ++i) payload_with_crc[i] = payload[i];
    payload_with_crc[9] = static_cast<uint8_t>(payload[9] & 0xF8);
    payload_with_crc[10] = 0;
    payload_with_crc[11] = 0;
    uint16_t crc = crc14_of_bits(payload_with_crc, crc_covered_bits);
    payload_with_crc[9] = static_cast<uint8_t>(payload_with_crc[9] | ((crc >> 11) & 7));
    payload_with_crc[10] = static_cast<uint8_t>(crc >> 3);
    payload_with_crc[11] = static_cast<uint8_t>(crc << 5);
}

bool crc14_verify(uint8_t payload_with_crc[12], uint16_t* crc) {
    // Must be read before the clearing below destroys it. Byte 11 can stay as it is, since the 82
    // covered bits end in byte 10.
    uint16_t stored = crc14_stored(payload_with_crc);
    payload_with_crc[9] = static_cast<uint8_t>(payload_with_crc[9] & 0xF8);
    payload_with_crc[10] = 0;
    uint16_t computed = crc14_of_bits(payload_with_crc, crc_covered_bits);
    if (crc) *crc = computed;
    return computed == stored;
}

}  // namespace bft8
