// Matching of every exchange between the two callsigns of a contact: with both callsigns known, a
// standard message leaves only its 16 exchange bits (the roger flag and the grid or report field)
// open, so each of the messages a contact can carry (every grid, every report with and without a
// roger, RRR, RR73, 73 and none) is compared with the soft values and the closest taken when it
// stands out far enough from noise.
#pragma once

#include <cstdint>

#include "frame/ldpc_tables.h"

namespace bft8 {

constexpr int exchange_bits = 16;

// The codewords the search needs, built once per decode: the message with both callsigns and the
// exchange bits clear, and the codeword of each exchange bit alone (the code and the CRC are
// linear, so every message of the contact is the first XOR some of the others).
struct ExchangeCodes {
    uint8_t base_payload[10];         // both callsigns, exchange bits clear, standard type
    uint64_t base[3];                 // 174 bits in codeword order, bit k in word k / 64
    uint64_t unit[exchange_bits][3];  // unit[0] is the roger flag, unit[1 + i] grid field bit i (MSB first)
    bool ready;
};

// call_bits: the first 58 payload bits (both callsigns with their suffix flags), one bit per byte.
void exchange_codes_build(const uint8_t call_bits[58], ExchangeCodes* codes);

struct ExchangeMatch {
    uint8_t payload[10];  // of the closest message
    float correlation;    // sum of the soft values signed by its codeword bits
    float runner_up;      // the same for the next closest
    bool best_is_reply;   // the closest is RRR, RR73 or 73
};

// The kinds of exchange a search compares (ORed together).
constexpr unsigned exchange_grids = 1;          // a grid without roger
constexpr unsigned exchange_reports = 2;        // a report without roger
constexpr unsigned exchange_roger_reports = 4;  // R and a report
constexpr unsigned exchange_rrr = 8;
constexpr unsigned exchange_rr73 = 16;
constexpr unsigned exchange_73 = 32;
constexpr unsigned exchange_replies = exchange_rrr | exchange_rr73 | exchange_73;
constexpr unsigned exchange_blank = 64;  // the two callsigns alone
constexpr unsigned exchange_all = 127;

// The closest message of the allowed kinds to the soft values (174, normalised to unit spread).
// False when the codes are not ready or the values are degenerate.
bool exchange_search(const ExchangeCodes& codes, const float soft[ldpc_codeword_bits], ExchangeMatch* match,
                     unsigned allowed = exchange_all);

// The payloads of the k closest messages of the allowed kinds (k at most exchange_max_closest), the
// closest first; returns how many (0 as exchange_search fails).
constexpr int exchange_max_closest = 16;
int exchange_closest(const ExchangeCodes& codes, const float soft[ldpc_codeword_bits], unsigned allowed, int k,
                     uint8_t payloads[][10]);

}  // namespace bft8
