#include "ldpc_decode.h"

#include <cstring>

#include "ldpc_tables.h"

namespace bft8 {

float tanh_rational(float x) {
    if (x < -4.97f) return -1.0f;
    if (x > 4.97f) return 1.0f;
    float x2 = x * x;
    return ((x2 + 105.0f) * x2 + 945.0f) * x / ((15.0f * x2 + 420.0f) * x2 + 945.0f);
}

float atanh_rational(float x) {
    float x2 = x * x;
    return ((64.0f * x2 - 735.0f) * x2 + 945.0f) * x / ((225.0f * x2 - 1050.0f) * x2 + 945.0f);
}

namespace {

// Every message is computed with exactly the operations, in exactly the order, of the plain
// sum-product description (check by check, then bit by bit); only the order in which independent
// messages are computed differs, four at a time, so the results are the same to the bit.
constexpr int n_bits = ldpc_codeword_bits;  // 174
constexpr int n_checks = ldpc_parity_bits;  // 83
constexpr int bit_lanes = 176;              // 174 rounded up to a multiple of 4
constexpr int edge_slots = 3 * bit_lanes;   // bit-side messages: [k][n], k = position in bit_checks
constexpr int dummy_slot = edge_slots;      // read and written by the padding lane of the check side

// Where a run that gives up early is judged: after this many iterations, more unsatisfied checks
// than this at best so far. On crowded FT8 slots the runs that reach a codeword later had at most 11
// left there, while four in five of those that never do had more than 14.
constexpr int give_up_iteration = 10;
constexpr int give_up_unsatisfied = 14;

// The check side takes four checks of one weight at a time.
constexpr int heavy_weight = 7;
constexpr int light_weight = 6;
constexpr int heavy_quads = 6;   // the 24 checks of weight 7
constexpr int light_quads = 15;  // the 59 checks of weight 6 and one padding lane

// Four lanes at a time (GCC/Clang vector extension; SSE2 on x86-64). Element-wise IEEE arithmetic, so
// each lane gets exactly the scalar result.
typedef float f4 __attribute__((vector_size(16)));
typedef int32_t i4 __attribute__((vector_size(16)));

struct EdgeMaps {
    // Bit-side slot (k * bit_lanes + n) and bit n of member i of each of the four checks of a quad.
    int16_t heavy[heavy_quads][heavy_weight][4];
    int16_t light[light_quads][light_weight][4];
    uint8_t heavy_bit[heavy_quads][heavy_weight][4];
    uint8_t light_bit[light_quads][light_weight][4];
    int heavy_checks, light_checks;
    bool valid;  // the tables have the shape the layout needs
};

// Lays the checks out in quads.
constexpr EdgeMaps build_maps() {
    EdgeMaps maps{};
    for (auto& quad : maps.light)
        for (auto& member : quad)
            for (int16_t& slot : member) slot = dummy_slot;
    for (int m = 0; m < n_checks; ++m) {
        const int weight = check_weights[m];
        const bool heavy = weight == heavy_weight;
        if (!heavy && weight != light_weight) return maps;
        int& lane = heavy ? maps.heavy_checks : maps.light_checks;
        if (lane >= 4 * (heavy ? heavy_quads : light_quads)) return maps;
        for (int i = 0; i < weight; ++i) {
            const int n = check_members[m][i] - 1;
            if (n < 0 || n >= n_bits) return maps;
            int k = 0;
            while (k < 3 && bit_checks[n][k] - 1 != m) ++k;
            if (k == 3) return maps;
            const int16_t slot = static_cast<int16_t>(k * bit_lanes + n);
            const uint8_t bit = static_cast<uint8_t>(n);
            if (heavy) {
                maps.heavy[lane / 4][i][lane % 4] = slot;
                maps.heavy_bit[lane / 4][i][lane % 4] = bit;
            } else {
                maps.light[lane / 4][i][lane % 4] = slot;
                maps.light_bit[lane / 4][i][lane % 4] = bit;
            }
        }
        ++lane;
    }
    maps.valid = maps.heavy_checks == 4 * heavy_quads && maps.light_checks > 4 * (light_quads - 1);
    return maps;
}

// Built by the compiler: every run shares the one layout.
constexpr EdgeMaps edge_maps = build_maps();
static_assert(edge_maps.valid, "the parity-check tables have the weights and counts the layout expects");

struct State {
    float metric[bit_lanes];
    float to_bit[edge_slots + 4];    // check-to-bit messages, log domain, bit-side layout
    float to_check[edge_slots + 4];  // bit-to-check messages, tanh domain, bit-side layout
};

inline f4 load4(const float* p) {
    f4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, f4 v) { std::memcpy(p, &v, sizeof v); }

inline f4 select4(i4 mask, f4 if_set, f4 if_clear) {
    return reinterpret_cast<f4>((reinterpret_cast<i4>(if_set) & mask) | (reinterpret_cast<i4>(if_clear) & ~mask));
}

// tanh_rational in four lanes: the formula everywhere, then the clamps.
inline f4 tanh_rational4(f4 x) {
    const f4 x2 = x * x;
    const f4 r = ((x2 + 105.0f) * x2 + 945.0f) * x / ((15.0f * x2 + 420.0f) * x2 + 945.0f);
    const f4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    return select4(x > 4.97f, one, select4(x < -4.97f, -one, r));
}

inline f4 atanh_rational4(f4 x) {
    const f4 x2 = x * x;
    return ((64.0f * x2 - 735.0f) * x2 + 945.0f) * x / ((225.0f * x2 - 1050.0f) * x2 + 945.0f);
}

// Hard decisions from the metric and the three incoming messages, summed in bit_checks order;
// returns the number of ones.
int decide(const State& s, uint8_t* decisions) {
    typedef uint8_t u8x4 __attribute__((vector_size(4)));
    uint8_t bits[bit_lanes];
    i4 ones = {0, 0, 0, 0};
    for (int n = 0; n < bit_lanes; n += 4) {
        const f4 total = load4(s.metric + n) + load4(s.to_bit + n) + load4(s.to_bit + bit_lanes + n) +
                         load4(s.to_bit + 2 * bit_lanes + n);
        const i4 one = -(total > 0.0f);  // comparisons give -1 for true
        ones += one;
        const u8x4 narrow = __builtin_convertvector(one, u8x4);
        std::memcpy(bits + n, &narrow, sizeof narrow);
    }
    std::memcpy(decisions, bits, n_bits);  // the padding bits have zero metrics and messages: 0
    return ones[0] + ones[1] + ones[2] + ones[3];
}

int count_unsatisfied(const EdgeMaps& maps, const uint8_t* decisions) {
    int count = 0;
    for (int c = 0; c < maps.heavy_checks; ++c) {
        int parity = 0;
#pragma GCC unroll 8
        for (int i = 0; i < heavy_weight; ++i) parity ^= decisions[maps.heavy_bit[c / 4][i][c % 4]];
        count += parity;
    }
    for (int c = 0; c < maps.light_checks; ++c) {
        int parity = 0;
#pragma GCC unroll 8
        for (int i = 0; i < light_weight; ++i) parity ^= decisions[maps.light_bit[c / 4][i][c % 4]];
        count += parity;
    }
    return count;
}

// Bit-to-check: the metric plus the messages from the bit's two other checks, in bit_checks order.
void bit_to_check_pass(State& s) {
    const float* a = s.to_bit;
    const float* b = s.to_bit + bit_lanes;
    const float* c = s.to_bit + 2 * bit_lanes;
    for (int n = 0; n < bit_lanes; n += 4) {
        const f4 x = load4(s.metric + n), an = load4(a + n), bn = load4(b + n), cn = load4(c + n);
        store4(s.to_check + n, tanh_rational4(-(x + bn + cn) / 2.0f));
        store4(s.to_check + bit_lanes + n, tanh_rational4(-(x + an + cn) / 2.0f));
        store4(s.to_check + 2 * bit_lanes + n, tanh_rational4(-(x + an + bn) / 2.0f));
    }
}

// Check-to-bit for four checks of one weight: for each member, the product from 1 over the other
// members in row order (shared up to the excluded member), then -2 atanh of it.
// Unrolled completely, so that the four-check columns stay in registers.
template <int weight>
void check_quad(State& s, const int16_t (&slot)[weight][4]) {
    f4 v[weight];
#pragma GCC unroll 8
    for (int i = 0; i < weight; ++i)
        v[i] = f4{s.to_check[slot[i][0]], s.to_check[slot[i][1]], s.to_check[slot[i][2]], s.to_check[slot[i][3]]};
    f4 prefix = {1.0f, 1.0f, 1.0f, 1.0f};
#pragma GCC unroll 8
    for (int j = 0; j < weight; ++j) {
        f4 product = prefix;
#pragma GCC unroll 8
        for (int i = j + 1; i < weight; ++i) product = product * v[i];
        const f4 message = -2.0f * atanh_rational4(product);
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) s.to_bit[slot[j][l]] = message[l];
        prefix = prefix * v[j];
    }
}

void check_to_bit_pass(State& s, const EdgeMaps& maps) {
    for (const auto& quad : maps.heavy) check_quad<heavy_weight>(s, quad);
    for (const auto& quad : maps.light) check_quad<light_weight>(s, quad);
}

// posterior (may be null): the metric plus the three incoming messages of each bit when it stops.
void belief_decode(const float metrics[174], int max_iterations, uint8_t decisions[174], int* unsatisfied,
                   float* posterior, bool give_up_early) {
    int best = n_checks;
    const EdgeMaps& maps = edge_maps;
    if (max_iterations < 1) {
        *unsatisfied = best;
        if (posterior) std::memcpy(posterior, metrics, n_bits * sizeof(float));
        return;
    }
    State s = {};
    for (int n = 0; n < n_bits; ++n) s.metric[n] = metrics[n];
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        // The all-zero word satisfies every check but is never a message worth reporting.
        if (decide(s, decisions) == 0) break;
        const int count = count_unsatisfied(maps, decisions);
        if (count < best) best = count;
        if (count == 0) break;
        if (iteration + 1 == max_iterations) break;  // the last passes would go unused
        if (give_up_early && iteration == give_up_iteration && best > give_up_unsatisfied) break;
        bit_to_check_pass(s);
        check_to_bit_pass(s, maps);
    }
    *unsatisfied = best;
    if (posterior)
        for (int n = 0; n < n_bits; ++n)
            posterior[n] = s.metric[n] + s.to_bit[n] + s.to_bit[bit_lanes + n] + s.to_bit[2 * bit_lanes + n];
}

}  // namespace

void ldpc_belief_decode(const float metrics[174], int max_iterations, uint8_t decisions[174], int* unsatisfied,
                        bool give_up_early) {
    belief_decode(metrics, max_iterations, decisions, unsatisfied, nullptr, give_up_early);
}

void ldpc_belief_posterior(const float metrics[174], int max_iterations, uint8_t decisions[174], int* unsatisfied,
                           float posterior[174]) {
    belief_decode(metrics, max_iterations, decisions, unsatisfied, posterior, false);
}

}  // namespace bft8
