// Ordered-statistics decoding of the LDPC (174,91) code, for frames that belief propagation leaves
// unsolved: the hard decisions on the 91 most reliable independent positions are re-encoded, with
// every pattern of up to `order` flips among the least reliable of those positions, and the closest
// codeword that passes the CRC-14 is kept when it is close enough to be believed.
#pragma once

#include <cstdint>

namespace bft8 {

struct OsdPlan {
    int order;           // most flips tried at once: 0..4 (values outside are clamped)
    int search_bits;     // the least reliable positions of the basis eligible for flips: 1..91
    float max_distance;  // reliability test: largest accepted soft distance (see OsdResult)
};

// The loosest reliability limit any decoder uses; callers tighten it with what else they know of the
// candidate (how well it is synchronised).
constexpr float osd_loosest_distance = 0.07f;

// The plan of an effort setting: below 1 acts as 1, above 3 as 3.
OsdPlan osd_plan_for(int effort);

struct OsdResult {
    uint8_t payload_with_crc[12];  // the 91 message bits, most significant first, then five zeros
    uint8_t codeword[174];         // one bit per byte, codeword order
    float distance;                // sum of |llr| over the bits that disagree with the hard decisions,
                                   // over the sum of |llr| of all bits (0 agrees everywhere, 0.5 is chance)
    float runner_up;               // distance of the next closest CRC-passing codeword (1 when none)
    int disagreements;             // how many bits disagree with the hard decisions
    int crc_passing;               // codewords examined that passed the CRC (for measurements)
};

// llr: 174 soft values in codeword order, positive favouring 1, any scale; non-finite values count as
// unreliable. fixed (may be null): 174 flags of bits known a priori, whose llr sign gives their value;
// they head the basis, are never flipped and stay out of the distance. Returns true and fills *result
// with the closest CRC-passing, nonzero codeword found when its distance is at most plan.max_distance;
// otherwise returns false with only result->crc_passing and result->distance (1 when no codeword
// passed) meaningful. Uses about 22 kB of stack, no heap; re-entrant.
bool osd_decode(const float llr[174], const uint8_t* fixed, const OsdPlan& plan, OsdResult* result);

}  // namespace bft8
