#include "osd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ldpc_tables.h"

namespace bft8 {

namespace {

constexpr int n_bits = ldpc_codeword_bits;  // 174
constexpr int k_bits = ldpc_message_bits;   // 91
constexpr int payload_bits = 77;
constexpr int words = 3;                 // 174 bits in 64-bit words
constexpr int syndrome_count = 1 << 14;  // CRC-14 values
constexpr uint16_t crc_polynomial = 0x2757;
constexpr uint16_t crc_top_bit = 1u << 13;
constexpr uint16_t crc_mask = (1u << 14) - 1;
constexpr int crc_covered_bits = 82;  // the payload and five zeros

struct Bits {
    uint64_t w[words];
};

inline Bits operator^(const Bits& a, const Bits& b) {
    return Bits{{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2]}};
}

inline bool bit_of(const Bits& b, int c) { return (b.w[c / 64] >> (c % 64)) & 1u; }
inline void set_bit(Bits& b, int c) { b.w[c / 64] |= uint64_t{1} << (c % 64); }

// A row of the generator in reliability order, with the CRC syndrome of its message part: the CRC of
// the payload bits XOR the stored CRC bits. The CRC is linear (no initial value, no final XOR), so a
// codeword passes exactly when the XOR of its rows' syndromes is zero.
struct Row {
    Bits bits;
    uint16_t syndrome;
};

// Syndromes of the 91 unit messages. A lone one at payload bit i is followed by 81 - i zeros in the
// CRC's input; a one at CRC bit 77 + j stands for stored bit 13 - j.
void unit_syndromes(uint16_t syndrome[k_bits]) {
    uint32_t reg = crc_top_bit;
    for (int i = crc_covered_bits - 1; i >= 0; --i) {
        reg = (reg & crc_top_bit) ? (reg << 1) ^ crc_polynomial : reg << 1;
        reg &= crc_mask;
        if (i < payload_bits) syndrome[i] = static_cast<uint16_t>(reg);
    }
    for (int i = payload_bits; i < k_bits; ++i) syndrome[i] = static_cast<uint16_t>(1u << (k_bits - 1 - i));
}

struct Search {
    Row rows[k_bits];             // reduced: row r has the only one of the basis at column pivot[r]
    float weight[n_bits];         // |llr| in reliability order
    Bits hard;                    // hard decisions in reliability order
    int8_t head[syndrome_count];  // first searchable row with each syndrome, -1 for none
    int8_t next[k_bits];
    uint8_t pivot[k_bits];  // the basis column of each row, ascending
    int first_searchable;
    float best_cost;
    float second_cost;  // of the runner-up, infinite while there is none
    Bits best;          // disagreements of the best codeword found
    bool found;
    int crc_passing;
};

// Sorts columns by reliability, builds the generator in that order and reduces it so that the
// first 91 independent columns carry the identity. False only if the tables are not of full rank.
bool reduce(const float llr[n_bits], const uint8_t* fixed, int perm[n_bits], Search* s) {
    float magnitude[n_bits];
    bool known[n_bits];
    for (int k = 0; k < n_bits; ++k) {
        const float m = std::fabs(llr[k]);
        known[k] = fixed != nullptr && fixed[k] != 0;
        magnitude[k] = known[k] || !std::isfinite(m) ? 0.0f : m;
        perm[k] = k;
    }
    std::sort(perm, perm + n_bits, [&](int a, int b) {
        if (known[a] != known[b]) return known[a];
        return magnitude[a] > magnitude[b] || (magnitude[a] == magnitude[b] && a < b);
    });
    int column_of[n_bits];
    s->hard = Bits{{0, 0, 0}};
    for (int c = 0; c < n_bits; ++c) {
        column_of[perm[c]] = c;
        s->weight[c] = magnitude[perm[c]];
        if (llr[perm[c]] > 0.0f) set_bit(s->hard, c);
    }
    uint16_t unit[k_bits];
    unit_syndromes(unit);
    for (int i = 0; i < k_bits; ++i) {
        Row& row = s->rows[i];
        row.bits = Bits{{0, 0, 0}};
        set_bit(row.bits, column_of[i]);
        for (int j = 0; j < ldpc_parity_bits; ++j)
            if ((ldpc_generator[j][i / 8] >> (7 - i % 8)) & 1) set_bit(row.bits, column_of[k_bits + j]);
        row.syndrome = unit[i];
    }
    int rank = 0;
    for (int c = 0; c < n_bits && rank < k_bits; ++c) {
        int p = rank;
        while (p < k_bits && !bit_of(s->rows[p].bits, c)) ++p;
        if (p == k_bits) continue;  // dependent on more reliable columns
        std::swap(s->rows[p], s->rows[rank]);
        const Row pivot = s->rows[rank];
        for (int r = 0; r < k_bits; ++r) {
            if (r == rank || !bit_of(s->rows[r].bits, c)) continue;
            s->rows[r].bits = s->rows[r].bits ^ pivot.bits;
            s->rows[r].syndrome = static_cast<uint16_t>(s->rows[r].syndrome ^ pivot.syndrome);
        }
        // Rows keep the order of their pivots, so the last rows hold the least reliable positions.
        s->pivot[rank] = static_cast<uint8_t>(c);
        ++rank;
    }
    return rank == k_bits;
}

// Sum of weights over the set bits, abandoned once it exceeds limit.
float cost_of(const Search& s, const Bits& d, float limit) {
    float cost = 0.0f;
    for (int w = 0; w < words; ++w) {
        uint64_t v = d.w[w];
        while (v) {
            cost += s.weight[64 * w + __builtin_ctzll(v)];
            if (cost > limit) return cost;
            v &= v - 1;
        }
    }
    return cost;
}

// A codeword that passes the CRC: keep it when it is the closest so far and not all zero.
void consider(Search& s, const Bits& d) {
    ++s.crc_passing;
    const Bits codeword = d ^ s.hard;
    if ((codeword.w[0] | codeword.w[1] | codeword.w[2]) == 0) return;
    const float cost = cost_of(s, d, s.second_cost);
    if (!s.found || cost < s.best_cost) {
        if (s.found) s.second_cost = s.best_cost;
        s.found = true;
        s.best_cost = cost;
        s.best = d;
    } else if (cost < s.second_cost) {
        s.second_cost = cost;
    }
}

// Every flip set that extends the current one by rows at or after `start`, at most `flips_left`
// more: the last flip is looked up by the syndrome it must cancel, so only CRC-passing codewords are
// ever costed.
void extend(Search& s, int start, int flips_left, const Bits& d, uint16_t syndrome) {
    for (int r = s.head[syndrome]; r >= 0; r = s.next[r])
        if (r >= start) consider(s, d ^ s.rows[r].bits);
    if (flips_left < 2) return;
    for (int a = start; a < k_bits; ++a)
        extend(s, a + 1, flips_left - 1, d ^ s.rows[a].bits, static_cast<uint16_t>(syndrome ^ s.rows[a].syndrome));
}

}  // namespace

OsdPlan osd_plan_for(int effort) {
    // Order 4 was measured to find fewer frames than order 3 on FT8 soft values: the extra codewords
    // passing the CRC crowd out the sent one under the reliability test.
    const int order = effort <= 1 ? 2 : 3;
    return OsdPlan{.order = order, .search_bits = 91, .max_distance = osd_loosest_distance};
}

bool osd_decode(const float llr[174], const uint8_t* fixed, const OsdPlan& plan, OsdResult* result) {
    result->crc_passing = 0;
    result->distance = 1.0f;
    const int order = std::min(std::max(plan.order, 0), 4);
    const int search_bits = std::min(std::max(plan.search_bits, 1), k_bits);

    Search s;
    int perm[n_bits];
    if (!reduce(llr, fixed, perm, &s)) return false;

    // Order 0: the codeword through the hard decisions of the basis.
    Bits codeword = {{0, 0, 0}};
    uint16_t syndrome = 0;
    for (int r = 0; r < k_bits; ++r) {
        if (!bit_of(s.hard, s.pivot[r])) continue;
        codeword = codeword ^ s.rows[r].bits;
        syndrome = static_cast<uint16_t>(syndrome ^ s.rows[r].syndrome);
    }
    const Bits d0 = codeword ^ s.hard;

    // Rows whose basis column is a fixed bit are never flipped.
    int fixed_rows = 0;
    while (fixed_rows < k_bits && fixed != nullptr && fixed[perm[s.pivot[fixed_rows]]]) ++fixed_rows;
    s.first_searchable = std::max(k_bits - search_bits, fixed_rows);
    std::memset(s.head, -1, sizeof s.head);
    for (int r = k_bits - 1; r >= s.first_searchable; --r) {
        s.next[r] = s.head[s.rows[r].syndrome];
        s.head[s.rows[r].syndrome] = static_cast<int8_t>(r);
    }
    s.found = false;
    s.best_cost = 0.0f;
    s.second_cost = HUGE_VALF;
    s.crc_passing = 0;
    if (syndrome == 0) consider(s, d0);
    if (order > 0 && s.first_searchable < k_bits) extend(s, s.first_searchable, order, d0, syndrome);
    result->crc_passing = s.crc_passing;
    if (!s.found) return false;

    float total = 0.0f;
    for (int c = 0; c < n_bits; ++c) total += s.weight[c];
    if (!(total > 0.0f)) return false;
    result->distance = s.best_cost / total;
    result->runner_up = std::isfinite(s.second_cost) ? s.second_cost / total : 1.0f;
    if (!(result->distance <= plan.max_distance)) return false;

    const Bits best = s.best ^ s.hard;
    result->disagreements =
            __builtin_popcountll(s.best.w[0]) + __builtin_popcountll(s.best.w[1]) + __builtin_popcountll(s.best.w[2]);
    for (int c = 0; c < n_bits; ++c) result->codeword[perm[c]] = bit_of(best, c) ? 1 : 0;
    std::memset(result->payload_with_crc, 0, sizeof result->payload_with_crc);
    for (int k = 0; k < k_bits; ++k)
        if (result->codeword[k]) result->payload_with_crc[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
    return true;
}

}  // namespace bft8
