#include "exchange.h"

#include <cmath>
#include <cstring>

#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "payload/payload_format.h"

namespace bft8 {

namespace {

constexpr int words = 3;
constexpr int planes = 6;               // weights quantised to 0..63
constexpr int first_exchange_bit = 58;  // the roger flag, then the 15-bit grid or report field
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

// Whether exchange value v (roger flag in bit 15, field in bits 0..14) is a message a contact sends
// of the allowed kinds: a grid without roger, a report with or without, RRR, RR73, 73 or nothing
// without.
bool plausible(uint32_t v, unsigned allowed) {
    const uint32_t field = v & 0x7FFFu;
    const bool roger = (v >> 15) != 0;
    if (field >= report_value_lowest)
        return field <= report_value_zero + highest_report &&
               (allowed & (roger ? exchange_roger_reports : exchange_reports)) != 0;
    if (roger) return false;
    if (field < 32400) return (allowed & exchange_grids) != 0;
    if (field == report_value_none) return (allowed & exchange_blank) != 0;
    if (field == report_value_rrr) return (allowed & exchange_rrr) != 0;
    if (field == report_value_rr73) return (allowed & exchange_rr73) != 0;
    return field == report_value_73 && (allowed & exchange_73) != 0;
}

void payload_of(const ExchangeCodes& codes, uint32_t value, uint8_t payload[10]) {
    std::memcpy(payload, codes.base_payload, 10);
    for (int j = 0; j < exchange_bits; ++j)
        if ((value >> (exchange_bits - 1 - j)) & 1) set_payload_bit(payload, first_exchange_bit + j);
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

namespace {

// The k (1..exchange_max_closest) allowed exchange values of least cost, the least first: the
// weighted disagreement with the hard decisions, in units of *step (the soft values' total weight in
// *total). Returns how many were found; 0 when the codes are not ready or the values degenerate.
int closest_values(const ExchangeCodes& codes, const float soft[ldpc_codeword_bits], unsigned allowed, int k,
                   int costs[], uint32_t values[], double* total, float* step) {
    if (!codes.ready) return 0;
    // Weighted disagreement with the hard decisions through bit planes of the quantised weights:
    // each candidate codeword then costs a few XORs and popcounts.
    float largest = 0.0f;
    *total = 0.0;
    for (int b = 0; b < ldpc_codeword_bits; ++b) {
        const float m = std::fabs(soft[b]);
        if (!std::isfinite(m)) return 0;
        if (m > largest) largest = m;
        *total += m;
    }
    if (!(largest > 0.0f)) return 0;
    *step = largest / static_cast<float>((1 << planes) - 1);
    uint64_t hard[words] = {};
    uint64_t plane[planes][words] = {};
    for (int b = 0; b < ldpc_codeword_bits; ++b) {
        if (soft[b] > 0.0f) hard[b / 64] |= uint64_t{1} << (b % 64);
        const int level = static_cast<int>(std::lround(std::fabs(soft[b]) / *step));
        for (int p = 0; p < planes; ++p)
            if ((level >> p) & 1) plane[p][b / 64] |= uint64_t{1} << (b % 64);
    }
    uint64_t d[words];
    for (int w = 0; w < words; ++w) d[w] = codes.base[w] ^ hard[w];
    int kept = 0;
    uint32_t value = 0;  // Gray code of the step: exchange bit j of the payload is value bit 15 - j
    for (uint32_t n = 0; n < (1u << exchange_bits); ++n) {
        if (n > 0) {
            const int j = __builtin_ctz(n);  // the Gray code flips bit j between n - 1 and n
            const int unit = exchange_bits - 1 - j;
            value ^= 1u << j;
            for (int w = 0; w < words; ++w) d[w] ^= codes.unit[unit][w];
        }
        if (!plausible(value, allowed)) continue;
        int cost = 0;
        for (int p = 0; p < planes; ++p)
            cost += (__builtin_popcountll(d[0] & plane[p][0]) + __builtin_popcountll(d[1] & plane[p][1]) +
                     __builtin_popcountll(d[2] & plane[p][2]))
                    << p;
        if (kept == k && cost >= costs[k - 1]) continue;
        // Insertion behind every kept value of equal or less cost: the earlier value wins a tie.
        int at = kept < k ? kept++ : k - 1;
        while (at > 0 && costs[at - 1] > cost) {
            costs[at] = costs[at - 1];
            values[at] = values[at - 1];
            --at;
        }
        costs[at] = cost;
        values[at] = value;
    }
    return kept;
}

}  // namespace

bool exchange_search(const ExchangeCodes& codes, const float soft[ldpc_codeword_bits], ExchangeMatch* match,
                     unsigned allowed) {
    int costs[2];
    uint32_t values[2];
    double total = 0.0;
    float step = 0.0f;
    const int found = closest_values(codes, soft, allowed, 2, costs, values, &total, &step);
    if (found < 1) return false;
    if (found < 2) {
        costs[1] = 1 << 30;
        values[1] = 0;
    }
    // correlation = total - 2 x disagreement, the disagreement in units of step.
    const uint32_t field = values[0] & 0x7FFFu;
    match->best_is_reply = values[0] == field && field >= report_value_rrr && field <= report_value_73;
    match->correlation = static_cast<float>(total - 2.0 * costs[0] * step);
    match->runner_up = static_cast<float>(total - 2.0 * costs[1] * step);
    payload_of(codes, values[0], match->payload);
    return true;
}

int exchange_closest(const ExchangeCodes& codes, const float soft[ldpc_codeword_bits], unsigned allowed, int k,
                     uint8_t payloads[][10]) {
    if (k > exchange_max_closest) k = exchange_max_closest;
    if (k < 1) return 0;
    int costs[exchange_max_closest];
    uint32_t values[exchange_max_closest];
    double total = 0.0;
    float step = 0.0f;
    const int found = closest_values(codes, soft, allowed, k, costs, values, &total, &step);
    for (int i = 0; i < found; ++i) payload_of(codes, values[i], payloads[i]);
    return found;
}

}  // namespace bft8
