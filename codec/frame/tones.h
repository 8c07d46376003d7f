// The FT8 and FT4 frames: synchronisation patterns, Gray maps, the FT4 scrambling sequence, and the
// builders that lay a payload out as one tone number per symbol.
#pragma once

#include <cstdint>

#include "common/protocol.h"

namespace bft8 {

// The 7x7 Costas array FT8 sends at symbols 0, 36 and 72.
inline constexpr uint8_t ft8_costas_array[7] = {3, 1, 4, 0, 6, 5, 2};
inline constexpr int ft8_costas_starts[3] = {0, 36, 72};
// 3-bit value (first codeword bit most significant) to tone.
inline constexpr uint8_t ft8_gray_map[8] = {0, 1, 3, 2, 5, 6, 4, 7};

// FT4 sync blocks A, B, C, D one after the other, sent at symbols 1, 34, 67 and 100.
inline constexpr uint8_t ft4_sync_blocks[16] = {0, 1, 3, 2, 1, 0, 2, 3, 2, 3, 1, 0, 3, 2, 0, 1};
inline constexpr int ft4_sync_starts[4] = {1, 34, 67, 100};
// Frame symbol of data symbol i (0..57 for FT8, 0..86 for FT4): the data runs between the sync blocks.
constexpr int ft8_frame_symbol(int i) { return i < 29 ? i + 7 : i + 14; }
constexpr int ft4_frame_symbol(int i) { return i < 29 ? i + 5 : (i < 58 ? i + 9 : i + 13); }

// 2-bit value to tone.
inline constexpr uint8_t ft4_gray_map[4] = {0, 1, 3, 2};
// XORed onto the 77 FT4 payload bits before coding (and after decoding); the last three bits are 0.
inline constexpr uint8_t ft4_scramble_vector[10] = {0x4A, 0x5E, 0x89, 0xB4, 0xB0, 0x8A, 0x79, 0x55, 0xBE, 0x28};

// The 79 FT8 tones (0..7) of a payload.
void ft8_tones_from_payload(const uint8_t payload[10], uint8_t tones[79]);

// The 105 FT4 tones (0..3) of a payload; the payload itself is left unchanged.
void ft4_tones_from_payload(const uint8_t payload[10], uint8_t tones[105]);

// The tones of a payload in the frame of protocol (max_symbol_count fit any); returns their count.
int tones_from_payload(Protocol protocol, const uint8_t payload[10], uint8_t* tones);

}  // namespace bft8
