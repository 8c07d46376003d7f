#include "ft8_exchange.h"

#include <cmath>
#include <cstring>

#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "payload/payload_format.h"

namespace bft8 {

namespace {

constexpr int words = 3;
constexpr int planes = 6;                 // weights quantised to 0..63
constexpr int first_exchange_bit = 58;    // the roger flag, then the 15-bit grid or report field
constexpr int highest_report = 49;

void codeword_of(const uint8_t payload[10], uint64_t out[words]) {
    uint8_t with_crc[12];
    make_payload_with_crc(payload, with_crc);
    uint8_t codeword[22];
    make_codeword(with_crc, codeword);
    out[0] = out[1] = out[2] = 0;
    for (int k = 0; k < ldpc_codeword_bits; ++k)
        if ((codeword[k / 8] >> (7 - k % 8)) & 1) out[k / 64] |= uint64_t{1} << (k % 64);
}

void set_payload_bit(uint8_t payload[10], int bit) { payload[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8)); }

// Whether exchange value v (roger flag in bit 15, field in bits 0..14) is a message a contact sends:
// a grid without roger, a report with or without, RRR, RR73, 73 or nothing without.
bool plausible(uint32_t v) {
    const uint32_t field = v & 0x7FFFu;
    const bool roger = (v >> 15) != 0;
    if (field >= report_value_lowest) return field <= report_value_zero + highest_report;
    if (roger) return false;
    return field < 32400 || (field >= report_value_none && field <= report_value_73);
}

}  // namespace

void exchange_codes_build(const uint8_t call_bits[58], ExchangeCodes* codes) {
    uint8_t payload[10] = {};
    for (int k = 0; k < first_exchange_bit; ++k)
        if (call_bits[k]) set_payload_bit(payload, k);
    set_payload_bit(payload, field_i3.position + 2);  // i3 = 1: a standard message
    std::memcpy(codes->base_payload, payload, sizeof payload);
    codeword_of(payload, codes->base);
    for (int j = 0; j < exchange_bits; ++j) {
        uint8_t unit[10] = {};
        set_payload_bit(unit, first_exchange_bit + j);
        codeword_of(unit, codes->unit[j]);
    }
    codes->ready = true;
}

bool exchange_search(const ExchangeCodes& codes, const float soft[ldpc_codeword_bits], ExchangeMatch* match) {
    if (!codes.ready) return false;
    // Weighted disagreement with the hard decisions through bit planes of the quantised weights:
    // each candidate codeword then costs a few XORs and popcounts.
    float largest = 0.0f;
    double total = 0.0;
    for (int k = 0; k < ldpc_codeword_bits; ++k) {
        const float m = std::fabs(soft[k]);
        if (!std::isfinite(m)) return false;
        if (m > largest) largest = m;
        total += m;
    }
    if (!(largest > 0.0f)) return false;
    const float step = largest / static_cast<float>((1 << planes) - 1);
    uint64_t hard[words] = {};
    uint64_t plane[planes][words] = {};
    for (int k = 0; k < ldpc_codeword_bits; ++k) {
        if (soft[k] > 0.0f) hard[k / 64] |= uint64_t{1} << (k % 64);
        const int level = static_cast<int>(std::lround(std::fabs(soft[k]) / step));
        for (int p = 0; p < planes; ++p)
            if ((level >> p) & 1) plane[p][k / 64] |= uint64_t{1} << (k % 64);
    }
    uint64_t d[words];
    for (int w = 0; w < words; ++w) d[w] = codes.base[w] ^ hard[w];
    int best_cost = 1 << 30;
    int second_cost = 1 << 30;
    uint32_t best_value = 0;
    uint32_t value = 0;  // Gray code of the step: exchange bit j of the payload is value bit 15 - j
    for (uint32_t n = 0; n < (1u << exchange_bits); ++n) {
        if (n > 0) {
            const int j = __builtin_ctz(n);  // the Gray code flips bit j between n - 1 and n
            const int unit = exchange_bits - 1 - j;
            value ^= 1u << j;
            for (int w = 0; w < words; ++w) d[w] ^= codes.unit[unit][w];
        }
        if (!plausible(value)) continue;
        int cost = 0;
        for (int p = 0; p < planes; ++p)
            cost += (__builtin_popcountll(d[0] & plane[p][0]) + __builtin_popcountll(d[1] & plane[p][1]) +
                     __builtin_popcountll(d[2] & plane[p][2])) << p;
        if (cost < best_cost) {
            second_cost = best_cost;
            best_cost = cost;
            best_value = value;
        } else if (cost < second_cost) {
            second_cost = cost;
        }
    }
    // correlation = total - 2 x disagreement, the disagreement in units of step.
    const uint32_t field = best_value & 0x7FFFu;
    match->best_is_reply = best_value == field && field >= report_value_rrr && field <= report_value_73;
    match->correlation = static_cast<float>(total - 2.0 * best_cost * step);
    match->runner_up = static_cast<float>(total - 2.0 * second_cost * step);
    std::memcpy(match->payload, codes.base_payload, sizeof match->payload);
    for (int j = 0; j < exchange_bits; ++j)
        if ((best_value >> (exchange_bits - 1 - j)) & 1) set_payload_bit(match->payload, first_exchange_bit + j);
    return true;
}

}  // namespace bft8
