/*
 * Checks the LDPC decoder against a slow, direct version of the same belief propagation, requiring
 * equal floating-point results rather than close ones. Noisy words are made from two known
 * codewords: each bit becomes a metric, positive for one and negative for zero, with Gaussian
 * noise added. The decoder hands back 174 hard decisions and the lowest number of unsatisfied
 * checks met in the run, where 0 means a codeword was found. A count of 83 is also the answer when
 * nothing was counted, because no iteration ran or the first decisions were all zero.
 */
#include "frame/ldpc_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "test_support.h"
#include "frame/ldpc_tables.h"

namespace bft8 {
namespace {

// Two codewords of the code: the payload with only bit 0 set, and the payload of 77 one-bits.
const uint8_t codeword_a[22] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x7f,
                                0x06, 0x35, 0x1f, 0x49, 0x17, 0x94, 0xf2, 0xb2, 0x69, 0xbf, 0xc4};
const uint8_t codeword_b[22] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf8, 0xf6,
                                0x3f, 0xb5, 0xaf, 0x2e, 0xc4, 0xe7, 0x67, 0xe6, 0x27, 0xcf, 0x54};

// Bits run from the top of each byte: n = 77 is byte 9 shifted right by 2, so the 0x05 in
// codeword_a gives 1.
int bit(const uint8_t* bytes, int n) { return (bytes[n / 8] >> (7 - n % 8)) & 1; }

// The decoder as plainly described: check by check and bit by bit. The library's decoder computes the
// same messages in another order and must agree with this one to the bit.
// totals (may be null): each bit's metric plus its incoming messages when decoding stops.
void reference_decode(const float* metrics, int max_iterations, uint8_t* decisions, int* unsatisfied,
                      float* totals = nullptr) {
    // Covers a run without iterations, where no total is computed and the metrics are the answer.
    if (totals) std::memcpy(totals, metrics, 174 * sizeof(float));
    // Indexed by bit and by slot in bit_checks, while to_check goes by check and slot in
    // check_members. Starting from zero makes the first iteration decide by the metrics alone.
    float to_bit[174][3] = {};
    float to_check[83][7] = {};
    int best = 83;
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        int ones = 0;
        for (int n = 0; n < 174; ++n) {
            // The order of these additions matters: float sums can round differently when
            // regrouped, and the tests compare exactly.
            float total = metrics[n] + to_bit[n][0] + to_bit[n][1] + to_bit[n][2];
            if (totals) totals[n] = total;
            decisions[n] = total > 0.0f;
            ones += decisions[n];
        }
        // The all-zero word satisfies every check, so counting it would report success. Leaving
        // before the count keeps best at its earlier value, which is 83 in the first iteration.
        if (ones == 0) break;
        int count = 0;
        for (int m = 0; m < 83; ++m) {
            int parity = 0;
            for (int i = 0; i < check_weights[m]; ++i) parity ^= decisions[check_members[m][i] - 1];
            count += parity;
        }
        // The best count may stem from an earlier iteration than the decisions, which are those of
        // the last one.
        if (count < best) best = count;
        if (count == 0) break;
        for (int m = 0; m < 83; ++m)
            for (int i = 0; i < check_weights[m]; ++i) {
                int n = check_members[m][i] - 1;
                // The message to check m leaves out what m itself sent; otherwise a check would be
                // fed its own opinion as if it were new evidence.
                float t = metrics[n];
                for (int k = 0; k < 3; ++k)
                    if (bit_checks[n][k] - 1 != m) t += to_bit[n][k];
                to_check[m][i] = tanh_rational(-t / 2);
            }
        // Starts once every to_check is set, so the messages of one round all rest on the round
        // before.
        for (int n = 0; n < 174; ++n)
            for (int k = 0; k < 3; ++k) {
                int m = bit_checks[n][k] - 1;
                // Multiplies over the other members of the check. A bit leaning to one gives a
                // negative factor, so an odd number of them makes p negative; the minus below then
                // yields a positive message, pushing bit n to one and the check to even parity.
                float p = 1.0f;
                for (int i = 0; i < check_weights[m]; ++i)
                    if (check_members[m][i] - 1 != n) p *= to_check[m][i];
                to_bit[n][k] = -2 * atanh_rational(p);
            }
    }
    *unsatisfied = best;
}

TEST(LdpcDecode, AgreesToTheBitWithThePlainAlgorithm) {
    const uint64_t seed = transmit_test_seed();
    SCOPED_TRACE(::testing::Message() << "BFT8_TEST_SEED=" << seed);
    std::mt19937_64 rng(seed);
    for (int trial = 0; trial < 300; ++trial) {
        const uint8_t* cw = trial % 2 ? codeword_a : codeword_b;
        // From easy words to hopeless ones, and a few iteration limits.
        std::normal_distribution<float> noise(0.0f, 0.3f + 0.01f * (trial % 150));
        float metrics[174];
        for (int n = 0; n < 174; ++n) metrics[n] = 4.0f * ((bit(cw, n) ? 1.0f : -1.0f) + noise(rng));
        // Every seventh trial gets a limit of 1 to 13, so runs cut off midway are compared too:
        // trial 21 gets 1 + 8 = 9.
        const int iterations = trial % 7 == 0 ? 1 + trial % 13 : 30;
        uint8_t expected[174], actual[174];
        // 9 is no decision value, so an entry that just one of the decoders leaves unwritten shows
        // as a difference.
        std::memset(expected, 9, sizeof expected);
        std::memset(actual, 9, sizeof actual);
        int expected_count = -1, actual_count = -1;
        reference_decode(metrics, iterations, expected, &expected_count);
        ldpc_belief_decode(metrics, iterations, actual, &actual_count);
        ASSERT_EQ(actual_count, expected_count) << trial;
        ASSERT_EQ(std::memcmp(actual, expected, sizeof actual), 0) << trial;
    }
}

// Giving up early stops a run after 11 iterations when more than 14 checks were unsatisfied at
// best by then, and changes nothing else: the result is the plain algorithm's at 11 iterations or
// at the full count. Both kinds of run occur among these words.
TEST(LdpcDecode, GivingUpEarlyStopsOnlyHopelessRuns) {
    // The seed is fixed because the counts expected at the end depend on which words are drawn.
    std::mt19937_64 rng(11);
    int gave_up = 0, decoded_late = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const uint8_t* cw = trial % 2 ? codeword_a : codeword_b;
        std::normal_distribution<float> noise(0.0f, 0.5f + 0.01f * (trial % 100));
        float metrics[174];
        for (int n = 0; n < 174; ++n) metrics[n] = 4.0f * ((bit(cw, n) ? 1.0f : -1.0f) + noise(rng));
        // Multiples of five get 1, 6 or 11 iterations, none beyond the point of giving up; the
        // other trials get 60.
        const int iterations = trial % 5 == 0 ? 1 + trial % 15 : 60;
        uint8_t at_eleven[174], full[174], actual[174];
        int at_eleven_count = -1, full_count = -1, actual_count = -1;
        reference_decode(metrics, std::min(iterations, 11), at_eleven, &at_eleven_count);
        reference_decode(metrics, iterations, full, &full_count);
        ldpc_belief_decode(metrics, iterations, actual, &actual_count, true);
        // Both comparisons are strict: 14 unsatisfied checks go on and 15 give up, while a limit
        // of 11 simply ends there.
        const bool gives_up = iterations > 11 && at_eleven_count > 14;
        gave_up += gives_up;
        // Counts words still unsolved at iteration 11 that decode later, which shows that the rule
        // spares slow but solvable runs.
        decoded_late += !gives_up && full_count == 0 && at_eleven_count > 0;
        ASSERT_EQ(actual_count, gives_up ? at_eleven_count : full_count) << trial;
        ASSERT_EQ(std::memcmp(actual, gives_up ? at_eleven : full, sizeof actual), 0) << trial;
    }
    EXPECT_GT(gave_up, 20);
    EXPECT_GT(decoded_late, 0);
}

TEST(LdpcDecode, RationalApproximations) {
    // The approximation slightly overshoots 1 at 4.97, while at 4.98 it is exactly 1, so factors
    // in the check products can exceed 1.
    EXPECT_NEAR(tanh_rational(4.97f), 1.0072f, 1e-4f);
    EXPECT_GT(tanh_rational(4.97f), 1.0f);
    EXPECT_EQ(tanh_rational(4.98f), 1.0f);
    EXPECT_EQ(tanh_rational(-4.98f), -1.0f);
    EXPECT_EQ(tanh_rational(0.0f), 0.0f);
    EXPECT_NEAR(tanh_rational(0.5f), std::tanh(0.5f), 1e-6f);
    EXPECT_EQ(atanh_rational(0.0f), 0.0f);
    // The true atanh is infinite at 1. Here it is about 2.28, so a product of 1 gives a message of
    // magnitude 4.57 instead of infinity.
    EXPECT_NEAR(atanh_rational(1.0f), 274.0f / 120.0f, 1e-5f);
    EXPECT_NEAR(atanh_rational(-0.5f), std::atanh(-0.5f), 1e-4f);
}

TEST(LdpcDecode, CleanMetricsOfACodewordDecodeInTheFirstIteration) {
    for (const uint8_t* cw : {codeword_a, codeword_b}) {
        float metrics[174];
        for (int n = 0; n < 174; ++n) metrics[n] = bit(cw, n) ? 4.0f : -4.0f;
        uint8_t decisions[174];
        int unsatisfied = -1;
        ldpc_belief_decode(metrics, 1, decisions, &unsatisfied);
        EXPECT_EQ(unsatisfied, 0);
        for (int n = 0; n < 174; ++n) ASSERT_EQ(decisions[n], bit(cw, n)) << n;
    }
}

TEST(LdpcDecode, AllZeroDecisionsAreNeverAccepted) {
    float metrics[174];
    for (float& m : metrics) m = -3.0f;
    uint8_t decisions[174];
    std::memset(decisions, 7, sizeof decisions);
    int unsatisfied = -1;
    ldpc_belief_decode(metrics, 30, decisions, &unsatisfied);
    EXPECT_EQ(unsatisfied, 83);
    for (uint8_t d : decisions) ASSERT_EQ(d, 0);
}

TEST(LdpcDecode, NoIterationsLeaveTheDecisionsUntouched) {
    float metrics[174];
    for (int n = 0; n < 174; ++n) metrics[n] = bit(codeword_a, n) ? 4.0f : -4.0f;
    // The last value is the smallest int, written as a subtraction because 2147483648 does not fit
    // an int.
    for (int iterations : {0, -1, -2147483647 - 1}) {
        uint8_t decisions[174];
        std::memset(decisions, 0xAA, sizeof decisions);
        int unsatisfied = -1;
        ldpc_belief_decode(metrics, iterations, decisions, &unsatisfied);
        EXPECT_EQ(unsatisfied, 83);
        for (uint8_t d : decisions) ASSERT_EQ(d, 0xAA);
    }
}

// The posterior is what the plain algorithm decides by when it stops, to the bit, whether the words
// decode or not; without iterations it is the metrics themselves.
TEST(LdpcDecode, PosteriorIsThePlainAlgorithmsTotal) {
    std::mt19937_64 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.3f);
    int failed = 0;
    for (int trial = 0; trial < 12; ++trial) {
        float metrics[174];
        for (int n = 0; n < 174; ++n) metrics[n] = 3.0f * ((bit(codeword_b, n) ? 1.0f : -1.0f) + noise(rng));
        for (int iterations : {0, 1, 7, 30}) {
            uint8_t decisions[174], expected_decisions[174];
            float posterior[174], expected[174];
            int unsatisfied = -1, expected_unsatisfied = -1;
            // With 0 iterations the decisions stay uninitialised, so just the count and the
            // posterior are compared.
            ldpc_belief_posterior(metrics, iterations, decisions, &unsatisfied, posterior);
            reference_decode(metrics, iterations, expected_decisions, &expected_unsatisfied, expected);
            ASSERT_EQ(unsatisfied, expected_unsatisfied) << trial << " " << iterations;
            for (int n = 0; n < 174; ++n)
                ASSERT_EQ(posterior[n], expected[n]) << trial << " " << iterations << " " << n;
            failed += iterations == 30 && unsatisfied > 0;
        }
    }
    EXPECT_GT(failed, 0);  // the total of words that do not decode is compared too
}

TEST(LdpcDecode, NoisyMetricsDecodeInMostTrials) {
    const uint64_t seed = transmit_test_seed();
    SCOPED_TRACE(::testing::Message() << "BFT8_TEST_SEED=" << seed);
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.8f);
    const int trials = 100;
    int decoded = 0, wrong_words = 0, worse_best = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const uint8_t* cw = trial % 2 ? codeword_a : codeword_b;
        float metrics[174];
        float sum = 0.0f, squares = 0.0f;
        for (int n = 0; n < 174; ++n) {
            metrics[n] = (bit(cw, n) ? 1.0f : -1.0f) + noise(rng);
            sum += metrics[n];
            squares += metrics[n] * metrics[n];
        }
        float variance = (squares - sum * sum / 174.0f) / 174.0f;
        // Scales the metrics to a variance of 24. At noise 0.8 a balanced word has about 1 + 0.64
        // = 1.64, giving a factor near 3.8. The signs stay, but the scale matters because tanh is
        // not linear.
        for (float& m : metrics) m *= std::sqrt(24.0f / variance);
        uint8_t decisions[174];
        int unsatisfied = -1;
        ldpc_belief_decode(metrics, 30, decisions, &unsatisfied);
        ASSERT_GE(unsatisfied, 0);
        ASSERT_LE(unsatisfied, 83);
        if (unsatisfied == 0) {
            ++decoded;
            // Satisfying all checks proves a codeword, not the sent one, so the bits are compared
            // too; each differing bit adds one.
            for (int n = 0; n < 174; ++n) wrong_words += decisions[n] != bit(cw, n);
        } else {
            // The reported count is the best over all iterations, never above the final one.
            int final_count = 0;
            for (int m = 0; m < 83; ++m) {
                int parity = 0;
                for (int i = 0; i < check_weights[m]; ++i) parity ^= decisions[check_members[m][i] - 1];
                final_count += parity;
            }
            worse_best += unsatisfied > final_count;
        }
    }
    // Exact sum-product decoding manages about three quarters of these words at 30 iterations.
    EXPECT_GE(decoded, trials * 6 / 10);
    EXPECT_EQ(wrong_words, 0);
    EXPECT_EQ(worse_best, 0);
}

}  // namespace
}  // namespace bft8
