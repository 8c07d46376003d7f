// CRC-14 of the FT8/FT4 payload: the layout of a PayloadWithCrc and the receiver's acceptance rule.
#pragma once

#include <cstdint>

namespace bft8 {

constexpr int payload_bits = 77;
constexpr int crc_covered_bits = 82;  // the payload bits and five zero bits

// CRC-14 (polynomial 0x2757, initial 0, no reflection, no final XOR) of the first bit_count bits of
// bytes, most significant bit first. Reads only the bytes those bits lie in; 0 when bit_count <= 0.
uint16_t crc14_of_bits(const uint8_t* bytes, int bit_count);

// The CRC held in bits 77..90 (reads bytes 9..11 only).
uint16_t crc14_stored(const uint8_t payload_with_crc[12]);

// The 77 payload bits, their CRC in bits 77..90 and five zero bits. The low three bits of payload[9]
// are not payload bits and are ignored.
void make_payload_with_crc(const uint8_t payload[10], uint8_t payload_with_crc[12]);

// The receiver's rule: reads the stored CRC, clears the low three bits of byte 9 and all of byte 10
// IN PLACE (leaving the payload bits followed by zeros), computes the CRC of the first 82 bits and
// compares. *crc (when crc is not null) receives the computed value.
bool crc14_verify(uint8_t payload_with_crc[12], uint16_t* crc);

}  // namespace bft8
