#include "frame/osd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/ldpc_decode.h"
#include "slot_synth.h"
#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "test_seed.h"

namespace bft8 {
namespace {

uint64_t test_seed() { return bft8_test::seed_from_env(20261222u); }

struct Frame {
    uint8_t payload_with_crc[12];
    uint8_t bits[174];
};

Frame random_frame(bft8_test::Rng& r) {
    uint8_t payload[10];
    for (uint8_t& b : payload) b = static_cast<uint8_t>(r.next());
    Frame f;
    make_payload_with_crc(payload, f.payload_with_crc);
    uint8_t codeword[22];
    make_codeword(f.payload_with_crc, codeword);
    for (int k = 0; k < 174; ++k) f.bits[k] = (codeword[k / 8] >> (7 - k % 8)) & 1;
    return f;
}

// Log-likelihoods of the frame sent as +-1 through white Gaussian noise at Eb/N0 = ebn0_db.
void noisy_llr(const Frame& f, double ebn0_db, bft8_test::Rng& r, float llr[174]) {
    const double sigma = std::sqrt(174.0 / (2.0 * 91.0 * std::pow(10.0, ebn0_db / 10.0)));
    for (int k = 0; k < 174; ++k) {
        const double y = (f.bits[k] ? 1.0 : -1.0) + sigma * r.normal();
        llr[k] = static_cast<float>(2.0 * y / (sigma * sigma));
    }
}

constexpr float binary_channel_limit = 0.05f;

bool belief_solves(const float llr[174]) {
    uint8_t decisions[174];
    int unsatisfied = 0;
    ldpc_belief_decode(llr, 60, decisions, &unsatisfied);
    return unsatisfied == 0;
}

// Frames at 1.5 dB that belief propagation leaves unsolved: each effort recovers most of them, and
// whatever it returns is the sent codeword with its CRC intact.
TEST(Osd, RecoversFramesBeliefPropagationLeaves) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    for (int effort = 1; effort <= 3; ++effort) {
        // White-noise log-likelihoods of a binary channel spread differently from FT8's soft values,
        // so the limit here is set for them.
        OsdPlan plan = osd_plan_for(effort);
        plan.max_distance = binary_channel_limit;
        bft8_test::Rng r(seed);
        int unsolved = 0, recovered = 0;
        while (unsolved < 40) {
            const Frame f = random_frame(r);
            float llr[174];
            noisy_llr(f, 1.5, r, llr);
            if (belief_solves(llr)) continue;
            ++unsolved;
            OsdResult result;
            if (!osd_decode(llr, nullptr, plan, &result)) continue;
            ASSERT_EQ(0, std::memcmp(result.codeword, f.bits, sizeof f.bits)) << "effort " << effort;
            ASSERT_EQ(0, std::memcmp(result.payload_with_crc, f.payload_with_crc, 12));
            uint8_t copy[12];
            std::memcpy(copy, result.payload_with_crc, 12);
            EXPECT_TRUE(crc14_verify(copy, nullptr));
            EXPECT_GT(result.disagreements, 0);
            EXPECT_LE(result.distance, plan.max_distance);
            ++recovered;
        }
        EXPECT_GE(recovered, 12) << "effort " << effort;
    }
}

// Known bits (the first 58, as two callsigns would give) reach frames too weak for the plain search;
// they are never flipped, whatever their soft values say.
TEST(Osd, FixedBitsHeadTheBasis) {
    bft8_test::Rng r(test_seed() + 2);
    OsdPlan plan = osd_plan_for(2);
    plan.max_distance = 0.5f;  // counts the sent codeword found, whatever the reliability test says
    int plain = 0, with_fixed = 0;
    uint8_t fixed[174] = {};
    for (int k = 0; k < 58; ++k) fixed[k] = 1;
    for (int trial = 0; trial < 40; ++trial) {
        const Frame f = random_frame(r);
        float llr[174];
        noisy_llr(f, 0.0, r, llr);
        OsdResult result;
        plain += osd_decode(llr, nullptr, plan, &result) && std::memcmp(result.codeword, f.bits, 174) == 0;
        for (int k = 0; k < 58; ++k) llr[k] = (f.bits[k] ? 1.0f : -1.0f) * 0.01f;  // weak but right
        if (!osd_decode(llr, fixed, plan, &result)) continue;
        ASSERT_EQ(0, std::memcmp(result.codeword, f.bits, 58)) << "trial " << trial;
        with_fixed += std::memcmp(result.codeword, f.bits, 174) == 0;
    }
    EXPECT_GE(with_fixed, plain + 10);
}

// Noise alone: many codewords pass the CRC along the way, none passes the reliability test.
TEST(Osd, RefusesNoise) {
    bft8_test::Rng r(test_seed());
    int crc_passing = 0;
    for (int trial = 0; trial < 300; ++trial) {
        float llr[174];
        for (float& v : llr) v = static_cast<float>(r.normal());
        OsdResult result;
        OsdPlan plan = osd_plan_for(3);
        plan.max_distance = binary_channel_limit;
        EXPECT_FALSE(osd_decode(llr, nullptr, plan, &result)) << "trial " << trial;
        crc_passing += result.crc_passing;
    }
    EXPECT_GT(crc_passing, 300);
}

// The sent codeword with some of its most reliable bits turned: order 0 re-encodes the wrong basis,
// and each further flip allowed reaches one more turned bit.
TEST(Osd, OrderBoundsTheFlipsInTheBasis) {
    bft8_test::Rng r(test_seed() + 1);
    const Frame f = random_frame(r);
    float llr[174];
    for (int k = 0; k < 174; ++k) llr[k] = (f.bits[k] ? 1.0f : -1.0f) * (1.0f + 0.01f * static_cast<float>(k % 50));
    const int strongest[3] = {49, 99, 149};  // magnitude 1.49: the first three columns of the basis
    for (int errors = 1; errors <= 3; ++errors) {
        llr[strongest[errors - 1]] = -llr[strongest[errors - 1]];
        for (int order = 0; order <= 4; ++order) {
            OsdResult result;
            const bool ok = osd_decode(llr, nullptr, OsdPlan{order, 91, 0.5f}, &result);
            const bool exact = ok && std::memcmp(result.codeword, f.bits, sizeof f.bits) == 0;
            EXPECT_EQ(order >= errors, exact) << errors << " errors, order " << order;
        }
    }
}

// Degenerate inputs: all zero, non-finite values. No codeword that is not one, no crash.
TEST(Osd, DegenerateInputs) {
    float llr[174] = {};
    OsdResult result;
    EXPECT_FALSE(osd_decode(llr, nullptr, osd_plan_for(3), &result));
    for (int k = 0; k < 174; ++k) llr[k] = k % 3 == 0 ? NAN : (k % 3 == 1 ? INFINITY : -INFINITY);
    if (osd_decode(llr, nullptr, osd_plan_for(3), &result)) {
        uint8_t copy[12];
        std::memcpy(copy, result.payload_with_crc, 12);
        EXPECT_TRUE(crc14_verify(copy, nullptr));
    }
}

}  // namespace
}  // namespace bft8
