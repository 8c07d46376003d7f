#include "exchange.h"

#include <cmath>
#include <cstring>

#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "payload/payload_format.h"

namespace bft8 {

namespace {

constexpr int words = 3;
constexpr int weight_levels = 64;       // weights quantised to 0..63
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

// The exchange value is split into its high and its low byte; a transform over the low byte gives
// the costs of the 256 values of one high byte at once.
constexpr int half_bits = exchange_bits / 2;
constexpr int half_values = 1 << half_bits;

// The exchange bits that flip each codeword bit: bit j of column[b] is set when unit[15 - j] (value
// bit j) flips codeword bit b.
void generator_columns(const ExchangeCodes& codes, uint16_t column[ldpc_codeword_bits]) {
    for (int b = 0; b < ldpc_codeword_bits; ++b) {
        uint16_t c = 0;
        for (int j = 0; j < exchange_bits; ++j)
            if ((codes.unit[exchange_bits - 1 - j][b / 64] >> (b % 64)) & 1) c |= static_cast<uint16_t>(1u << j);
        column[b] = c;
    }
}

typedef int32_t i32x4 __attribute__((vector_size(16)));  // GCC/Clang vector extension; SSE2 on x86-64

// The in-place Walsh-Hadamard transform of 256 values: out[v] = sum over u of in[u] (-1)^|u & v|.
// The first two stages by fours, the others four lanes at a time.
void walsh_hadamard(int32_t x[half_values]) {
    for (int i = 0; i < half_values; i += 4) {
        const int32_t a = x[i] + x[i + 1], b = x[i] - x[i + 1];
        const int32_t c = x[i + 2] + x[i + 3], d = x[i + 2] - x[i + 3];
        x[i] = a + c;
        x[i + 1] = b + d;
        x[i + 2] = a - c;
        x[i + 3] = b - d;
    }
    for (int h = 4; h < half_values; h *= 2)
        for (int i = 0; i < half_values; i += 2 * h)
            for (int j = i; j < i + h; j += 4) {
                i32x4 a, b;
                std::memcpy(&a, x + j, sizeof a);
                std::memcpy(&b, x + j + h, sizeof b);
                const i32x4 sum = a + b, difference = a - b;
                std::memcpy(x + j, &sum, sizeof sum);
                std::memcpy(x + j + h, &difference, sizeof difference);
            }
}

// Where the Gray code enumeration of the values reaches a value: earlier values win ties.
uint32_t gray_rank(uint32_t value) {
    for (int shift = 1; shift < exchange_bits; shift *= 2) value ^= value >> shift;
    return value;
}

// The k (1..exchange_max_closest) allowed exchange values of least cost, the least first, the
// earlier in Gray code order among equal costs: the weighted disagreement with the hard decisions,
// in units of *step (the soft values' total weight in *total). Returns how many were found; 0 when
// the codes are not ready or the values degenerate.
//
// A codeword bit b disagrees with its hard decision when e_b, the disagreement of the message with
// the exchange clear, XOR the parity of column[b] & value is 1. With each bit's quantised weight
// w_b and s_b = w_b (-1)^e_b, the cost is (sum of w_b - W(value)) / 2 where W is the
// Walsh-Hadamard transform over the 16 exchange bits of the s_b gathered at column[b]; split into
// bytes, the low byte's transform of the s_b signed by the high byte's parity gives one high byte's
// 256 costs in about 1000 additions.
int closest_values(const ExchangeCodes& codes, const float soft[ldpc_codeword_bits], unsigned allowed, int k,
                   int costs[], uint32_t values[], double* total, float* step) {
    if (!codes.ready) return 0;
    float largest = 0.0f;
    *total = 0.0;
    for (int b = 0; b < ldpc_codeword_bits; ++b) {
        const float m = std::fabs(soft[b]);
        if (!std::isfinite(m)) return 0;
        if (m > largest) largest = m;
        *total += m;
    }
    if (!(largest > 0.0f)) return 0;
    *step = largest / static_cast<float>(weight_levels - 1);
    uint16_t column[ldpc_codeword_bits];
    generator_columns(codes, column);
    int32_t signed_weight[ldpc_codeword_bits];
    int32_t weight_sum = 0;
    for (int b = 0; b < ldpc_codeword_bits; ++b) {
        const int32_t level = static_cast<int32_t>(std::lround(std::fabs(soft[b]) / *step));
        const bool hard = soft[b] > 0.0f;
        const bool base = ((codes.base[b / 64] >> (b % 64)) & 1) != 0;
        signed_weight[b] = hard != base ? -level : level;
        weight_sum += level;
    }
    // The bits no exchange bit of the high byte flips enter every high byte's transform alike.
    int32_t common[half_values] = {};
    int varying[ldpc_codeword_bits];
    int varying_count = 0;
    for (int b = 0; b < ldpc_codeword_bits; ++b) {
        if (column[b] >> half_bits)
            varying[varying_count++] = b;
        else
            common[column[b]] += signed_weight[b];
    }
    int kept = 0;
    uint32_t ranks[exchange_max_closest];
    for (uint32_t high = 0; high < half_values; ++high) {
        int32_t x[half_values];
        std::memcpy(x, common, sizeof x);
        for (int i = 0; i < varying_count; ++i) {
            const int b = varying[i];
            const bool odd = __builtin_parity(static_cast<unsigned>(column[b] >> half_bits) & high) != 0;
            x[column[b] & (half_values - 1)] += odd ? -signed_weight[b] : signed_weight[b];
        }
        walsh_hadamard(x);
        for (uint32_t low = 0; low < half_values; ++low) {
            const int cost = (weight_sum - x[low]) / 2;
            // Most values cost more than the k kept: they are passed over before anything else.
            if (kept == k && cost > costs[k - 1]) continue;
            const uint32_t value = high << half_bits | low;
            if (!plausible(value, allowed)) continue;
            const uint32_t rank = gray_rank(value);
            if (kept == k && cost == costs[k - 1] && rank > ranks[k - 1]) continue;
            int at = kept < k ? kept++ : k - 1;
            while (at > 0 && (costs[at - 1] > cost || (costs[at - 1] == cost && ranks[at - 1] > rank))) {
                costs[at] = costs[at - 1];
                values[at] = values[at - 1];
                ranks[at] = ranks[at - 1];
                --at;
            }
            costs[at] = cost;
            values[at] = value;
            ranks[at] = rank;
        }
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
