// Per-protocol constants shared by the transmit chain, the receive chain and the deep decoder.
#pragma once

namespace bft8 {

// At the exports a protocol is an int: 0 selects FT8, anything else FT4. Inside, the two-entry
// tables below are indexed by protocol_index().
enum class Protocol : int { ft8 = 0, ft4 = 1 };

constexpr int protocol_index(Protocol p) { return p == Protocol::ft8 ? 0 : 1; }
constexpr Protocol protocol_from_int(int protocol) { return protocol != 0 ? Protocol::ft4 : Protocol::ft8; }

constexpr int ft8_symbol_count = 79;
constexpr int ft4_symbol_count = 105;
constexpr int max_symbol_count = ft4_symbol_count;  // a ToneSequence buffer that fits both

inline constexpr int symbol_count[2] = {ft8_symbol_count, ft4_symbol_count};
inline constexpr float symbol_period[2] = {0.16f, 0.048f};  // seconds
inline constexpr float slot_length[2] = {15.0f, 7.5f};      // seconds; sizes the spectrogram
inline constexpr int tone_count[2] = {8, 4};
inline constexpr int bits_per_symbol[2] = {3, 2};
inline constexpr int data_symbol_count[2] = {58, 87};
// GFSK shaping constant pi * sqrt(2 / ln 2) * BT, for BT 2.0 (FT8) and 1.0 (FT4).
inline constexpr float gfsk_shaping[2] = {10.672892f, 5.336446f};

constexpr int payload_bytes = 10;           // 77 bits, most significant first
constexpr int payload_with_crc_bytes = 12;  // 91 bits
constexpr int codeword_bytes = 22;          // 174 bits

}  // namespace bft8
