// The exchange search against the plain search it stands for: every message of the contact encoded
// on its own and its weighted disagreement with the hard decisions counted bit by bit, the k least
// kept with ties going to the earlier value in Gray code order. Soft values of a sent message, of
// noise, and of equal weights everywhere (where ties decide), under each kind of exchange allowed.
#include "ft8/exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "payload/payload_format.h"

namespace bft8 {
namespace {

constexpr int first_exchange_bit = 58;

int payload_bit(const uint8_t* bytes, int k) { return (bytes[k / 8] >> (7 - k % 8)) & 1; }

// The exchange field of a payload as the search numbers it: the roger flag in bit 15.
uint32_t exchange_value(const uint8_t payload[10]) {
    uint32_t v = 0;
    for (int j = 0; j < exchange_bits; ++j)
        v = v << 1 | static_cast<uint32_t>(payload_bit(payload, first_exchange_bit + j));
    return v;
}

// The kinds the search tells apart, from the payload of an exchange value (as the contact names
// them); values of none of these kinds are never compared.
unsigned kind_of(uint32_t value) {
    const uint32_t field = value & 0x7FFFu;
    const bool roger = (value >> 15) != 0;
    if (field >= report_value_lowest) {
        if (field > report_value_zero + 49u) return 0;  // reports -30..+49 dB
        return roger ? exchange_roger_reports : exchange_reports;
    }
    if (roger) return 0;
    if (field < 32400u) return exchange_grids;
    if (field == report_value_none) return exchange_blank;
    if (field == report_value_rrr) return exchange_rrr;
    if (field == report_value_rr73) return exchange_rr73;
    if (field == report_value_73) return exchange_73;
    return 0;
}

struct Contact {
    ExchangeCodes codes;
    uint8_t sent[10];
    std::vector<uint8_t> codewords;  // 174 bits of every exchange value, value-major
};

Contact contact_of(const char* text) {
    Contact c;
    EXPECT_EQ(payload_pack(text, &library_hash_ops, c.sent), 0);
    uint8_t call_bits[58];
    for (int k = 0; k < 58; ++k) call_bits[k] = static_cast<uint8_t>(payload_bit(c.sent, k));
    exchange_codes_build(call_bits, &c.codes);
    c.codewords.assign((size_t{1} << exchange_bits) * ldpc_codeword_bits, 0);
    for (uint32_t v = 0; v < (1u << exchange_bits); ++v) {
        uint8_t payload[10];
        std::memcpy(payload, c.codes.base_payload, sizeof payload);
        for (int j = 0; j < exchange_bits; ++j)
            if ((v >> (exchange_bits - 1 - j)) & 1)
                payload[(first_exchange_bit + j) / 8] |= static_cast<uint8_t>(0x80u >> ((first_exchange_bit + j) % 8));
        uint8_t with_crc[12], codeword[22];
        make_payload_with_crc(payload, with_crc);
        make_codeword(with_crc, codeword);
        for (int b = 0; b < ldpc_codeword_bits; ++b)
            c.codewords[v * ldpc_codeword_bits + b] = static_cast<uint8_t>(payload_bit(codeword, b));
    }
    return c;
}

struct Plain {
    std::vector<uint32_t> values;  // the closest first
    std::vector<int> costs;        // in weight steps
    double total;
    float step;
};

Plain plain_search(const Contact& c, const float soft[ldpc_codeword_bits], unsigned allowed, int k) {
    Plain p{{}, {}, 0.0, 0.0f};
    float largest = 0.0f;
    for (int b = 0; b < ldpc_codeword_bits; ++b) {
        largest = std::max(largest, std::fabs(soft[b]));
        p.total += std::fabs(soft[b]);
    }
    p.step = largest / 63.0f;
    std::vector<std::pair<int, uint32_t>> ranked;  // cost, Gray code position
    for (uint32_t n = 0; n < (1u << exchange_bits); ++n) {
        const uint32_t v = n ^ (n >> 1);
        if (!(kind_of(v) & allowed)) continue;
        int cost = 0;
        for (int b = 0; b < ldpc_codeword_bits; ++b)
            if ((soft[b] > 0.0f) != (c.codewords[v * ldpc_codeword_bits + b] != 0))
                cost += static_cast<int>(std::lround(std::fabs(soft[b]) / p.step));
        ranked.push_back({cost, n});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int i = 0; i < k && i < static_cast<int>(ranked.size()); ++i) {
        p.values.push_back(ranked[i].second ^ (ranked[i].second >> 1));
        p.costs.push_back(ranked[i].first);
    }
    return p;
}

TEST(ExchangeSearch, FindsWhatThePlainSearchFinds) {
    const Contact c = contact_of("K1ABC W9XYZ R-07");
    std::mt19937_64 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<std::vector<float>> sets;
    for (float sigma : {0.6f, 1.5f}) {  // a readable frame of the sent message, and a weak one
        std::vector<float> s(ldpc_codeword_bits);
        const uint32_t v = exchange_value(c.sent);
        for (int b = 0; b < ldpc_codeword_bits; ++b)
            s[b] = (c.codewords[v * ldpc_codeword_bits + b] ? 1.0f : -1.0f) + sigma * noise(rng);
        sets.push_back(s);
    }
    std::vector<float> pure(ldpc_codeword_bits);
    for (float& x : pure) x = noise(rng);
    sets.push_back(pure);
    std::vector<float> equal(ldpc_codeword_bits);
    for (float& x : equal) x = noise(rng) > 0.0f ? 1.0f : -1.0f;
    sets.push_back(equal);

    const unsigned kinds[] = {exchange_all,     exchange_grids, exchange_reports, exchange_roger_reports,
                              exchange_replies, exchange_73,    exchange_blank,   exchange_grids | exchange_rr73};
    for (size_t i = 0; i < sets.size(); ++i) {
        for (unsigned allowed : kinds) {
            SCOPED_TRACE(::testing::Message() << "set " << i << " allowed " << allowed);
            const Plain plain = plain_search(c, sets[i].data(), allowed, exchange_max_closest);
            uint8_t payloads[exchange_max_closest][10];
            const int found = exchange_closest(c.codes, sets[i].data(), allowed, exchange_max_closest, payloads);
            ASSERT_EQ(found, static_cast<int>(plain.values.size()));
            for (int j = 0; j < found; ++j) EXPECT_EQ(exchange_value(payloads[j]), plain.values[j]) << j;

            ExchangeMatch match;
            ASSERT_TRUE(exchange_search(c.codes, sets[i].data(), &match, allowed));
            EXPECT_EQ(exchange_value(match.payload), plain.values[0]);
            EXPECT_EQ(match.correlation, static_cast<float>(plain.total - 2.0 * plain.costs[0] * plain.step));
            const float runner_up = found > 1 ? static_cast<float>(plain.total - 2.0 * plain.costs[1] * plain.step)
                                              : static_cast<float>(plain.total - 2.0 * (1 << 30) * plain.step);
            EXPECT_EQ(match.runner_up, runner_up);
        }
    }
    // The sent message stands out from the readable frame.
    ExchangeMatch match;
    ASSERT_TRUE(exchange_search(c.codes, sets[0].data(), &match));
    EXPECT_EQ(std::memcmp(match.payload, c.sent, sizeof match.payload), 0);
}

TEST(ExchangeSearch, DegenerateValuesFindNothing) {
    const Contact c = contact_of("K1ABC W9XYZ RR73");
    ExchangeMatch match;
    std::vector<float> zeros(ldpc_codeword_bits, 0.0f);
    EXPECT_FALSE(exchange_search(c.codes, zeros.data(), &match));
    std::vector<float> bad(ldpc_codeword_bits, 1.0f);
    bad[100] = NAN;
    EXPECT_FALSE(exchange_search(c.codes, bad.data(), &match));
    ExchangeCodes unready = c.codes;
    unready.ready = false;
    EXPECT_FALSE(exchange_search(unready, bad.data(), &match));
}

}  // namespace
}  // namespace bft8
