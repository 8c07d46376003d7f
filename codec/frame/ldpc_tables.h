// Constant tables of the LDPC (174,91) code shared by FT8 and FT4.
#pragma once

#include <cstdint>

namespace bft8 {

constexpr int ldpc_message_bits = 91;  // payload (77) + CRC-14
constexpr int ldpc_parity_bits = 83;
constexpr int ldpc_codeword_bits = 174;

// Generator: row j masks the PayloadWithCrc bits 0..90 (most significant bit first, last five bits
// of byte 11 zero) whose parity is codeword bit 91 + j.
extern const uint8_t ldpc_generator[ldpc_parity_bits][12];

// Parity checks: the codeword bits (1-based, 1..174) of each check; a check of weight 6 ends in 0.
extern const uint8_t check_members[ldpc_parity_bits][7];

// The three checks (1-based, 1..83) of each codeword bit, ascending.
extern const uint8_t bit_checks[ldpc_codeword_bits][3];

// Member count (6 or 7) of each check.
extern const uint8_t check_weights[ldpc_parity_bits];

}  // namespace bft8
