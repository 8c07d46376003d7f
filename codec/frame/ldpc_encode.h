// The systematic LDPC (174,91) encoder: the PayloadWithCrc followed by its 83 parity bits.
#pragma once

#include <cstdint>

namespace bft8 {

// Codeword bits 0..90 are payload_with_crc's bits 0..90, bits 91..173 the parity bits, bits 174 and
// 175 zero. Bits 91..95 of payload_with_crc are not message bits and are ignored.
void make_codeword(const uint8_t payload_with_crc[12], uint8_t codeword[22]);

}  // namespace bft8
