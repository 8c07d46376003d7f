// Decoding passes: the plan, the schedule, the acceptance tests of one pass and the whole-reply match.
#include "ft8/passes_deep.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "payload/callsign_table.h"
#include "frame/ldpc_decode.h"
#include "payload/pack.h"
#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "frame/ldpc_tables.h"

namespace bft8 {
namespace {

int bit_of(const uint8_t* bytes, int k) { return (bytes[k / 8] >> (7 - k % 8)) & 1; }

void codeword_of(const char* text, uint8_t codeword[22]) {
    uint8_t payload[10], pwc[12];
    ASSERT_EQ(payload_pack(text, &library_hash_ops, payload), pack_ok);
    make_payload_with_crc(payload, pwc);
    make_codeword(pwc, codeword);
}

ApContext context_with(bool my_call, bool both_calls) {
    ApContext c;
    std::memset(&c, 0, sizeof c);
    c.own_call_known = my_call;
    c.both_calls_known = both_calls;
    return c;
}

TEST(PassPlan, ByDepthAndKnowledge) {
    struct Case {
        int effort;
        bool my_call, both_calls;
        int passes;
        int ldpc_iterations;
        bool hypothesis_test;
    };
    const Case cases[] = {
            {INT_MIN, true, true, 2, 40, false}, {0, true, true, 2, 40, false}, {1, true, true, 2, 40, false},
            {2, false, false, 4, 40, true},      {2, true, false, 6, 40, true}, {2, true, true, 8, 40, true},
            {3, true, true, 8, 60, true},        {9, true, false, 6, 60, true}, {INT_MAX, false, true, 8, 60, true},
    };
    BitMetricSet m;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "effort " << c.effort << " my " << c.my_call << " both " << c.both_calls);
        const PassPlan p = pass_plan_for(c.effort);
        PassInput inputs[max_deep_passes];
        EXPECT_EQ(pass_inputs(p, m, context_with(c.my_call, c.both_calls), inputs), c.passes);
        EXPECT_EQ(p.ldpc_iterations, c.ldpc_iterations);
        EXPECT_EQ(p.hypothesis_test, c.hypothesis_test);
    }
}

TEST(PassSchedule, BothCallsThenMyCall) {
    BitMetricSet m;
    const float* one = m.metrics_1sym;
    const float* three = m.metrics_3sym;
    const float* sets[8] = {one, m.metrics_2sym, three, m.metrics_1sym_rel, three, one, three, one};

    ApContext both = context_with(true, true);
    PassInput in[max_deep_passes];
    const int both_forced[8] = {0, 0, 0, 0, 58, 58, 29, 29};
    ASSERT_EQ(pass_inputs(pass_plan_for(3), m, both, in), 8);
    for (int pass = 0; pass < 8; ++pass) {
        EXPECT_EQ(in[pass].soft, sets[pass]) << pass;
        EXPECT_EQ(in[pass].forced_count, both_forced[pass]) << pass;
        if (in[pass].forced_count == 58) EXPECT_EQ(in[pass].forced_bits, both.both_calls_bits);
        if (in[pass].forced_count == 29) EXPECT_EQ(in[pass].forced_bits, both.own_call_bits);
    }

    ApContext mine = context_with(true, false);
    ASSERT_EQ(pass_inputs(pass_plan_for(2), m, mine, in), 6);
    for (int pass = 4; pass < 6; ++pass) {
        EXPECT_EQ(in[pass].soft, sets[pass]) << pass;
        EXPECT_EQ(in[pass].forced_count, 29) << pass;
        EXPECT_EQ(in[pass].forced_bits, mine.own_call_bits) << pass;
    }
}

// Soft values of a codeword, strong (+-1) except for `wrong` bits that point weakly the wrong way.
// The wrong bits are spread so that the LDPC decoder corrects them all.
std::vector<float> soft_with_errors(const uint8_t codeword[22], const std::vector<int>& wrong) {
    std::vector<float> soft(174);
    for (int k = 0; k < 174; ++k) soft[k] = bit_of(codeword, k) ? 1.0f : -1.0f;
    for (int k : wrong) soft[k] = bit_of(codeword, k) ? -0.05f : 0.05f;
    return soft;
}

// `count` bits chosen among `allowed` so that no parity check holds more than two of them.
std::vector<int> spread_bits(int count, const std::vector<int>& allowed) {
    std::vector<int> chosen;
    int load[83] = {0};
    for (int k : allowed) {
        if (static_cast<int>(chosen.size()) == count) break;
        bool fits = true;
        for (int j = 0; j < 3; ++j) fits = fits && load[bit_checks[k][j] - 1] < 2;
        if (!fits) continue;
        for (int j = 0; j < 3; ++j) ++load[bit_checks[k][j] - 1];
        chosen.push_back(k);
    }
    return chosen;
}

// Whether the LDPC decoder alone turns soft x 3.6 back into the codeword, so that a refused pass was
// refused by its own tests.
bool ldpc_recovers(const std::vector<float>& soft, const uint8_t codeword[22]) {
    float llr[174];
    for (int k = 0; k < 174; ++k) llr[k] = soft[k] * 3.6f;
    uint8_t decided[174];
    int unsatisfied = -1;
    ldpc_belief_decode(llr, 40, decided, &unsatisfied);
    for (int k = 0; k < 174; ++k)
        if (decided[k] != bit_of(codeword, k)) return false;
    return unsatisfied == 0;
}

class DecodePass : public ::testing::Test {
protected:
    void SetUp() override {
        codeword_of("K1ABC W9XYZ RR73", codeword);
        for (int k = 0; k < 174; ++k) all.push_back(k);
        for (int k = 29; k < 174; ++k)
            if (k < 74 || k > 76) unforced.push_back(k);
        for (int k = 0; k < 77; ++k) payload_bits[k] = static_cast<uint8_t>(bit_of(codeword, k));
    }
    uint8_t codeword[22];
    uint8_t payload_bits[77];
    std::vector<int> all, unforced;
};

TEST_F(DecodePass, PlainPassAllows38Disagreements) {
    for (int wrong : {0, 38, 39}) {
        std::vector<int> bits = spread_bits(wrong, all);
        ASSERT_EQ(static_cast<int>(bits.size()), wrong);
        std::vector<float> soft = soft_with_errors(codeword, bits);
        ASSERT_TRUE(ldpc_recovers(soft, codeword)) << wrong;
        DecodedMessage message;
        bool ok = decode_pass(PassInput{soft.data(), nullptr, 0}, 40, 3.6f, &message);
        EXPECT_EQ(ok, wrong <= 38) << wrong;
        if (ok) {
            EXPECT_EQ(std::memcmp(message.payload, codeword, 9), 0);
            EXPECT_EQ(message.payload[9], codeword[9] & 0xF8);
            EXPECT_EQ(message.crc, crc14_stored(codeword));
        }
    }
}

TEST_F(DecodePass, ForcedPassAllows30DisagreementsOutsideTheForcedBits) {
    for (int wrong : {30, 31}) {
        std::vector<int> bits = spread_bits(wrong, unforced);
        ASSERT_EQ(static_cast<int>(bits.size()), wrong);
        std::vector<float> soft = soft_with_errors(codeword, bits);
        ASSERT_TRUE(ldpc_recovers(soft, codeword)) << wrong;
        DecodedMessage message;
        bool ok = decode_pass(PassInput{soft.data(), payload_bits, 29}, 40, 3.6f, &message);
        EXPECT_EQ(ok, wrong <= 30) << wrong;
        // The same values in a plain pass are within its limit.
        EXPECT_TRUE(decode_pass(PassInput{soft.data(), nullptr, 0}, 40, 3.6f, &message)) << wrong;
    }
    // Disagreements on forced bits and on the type bits do not count.
    std::vector<int> bits = spread_bits(31, unforced);
    bits.pop_back();
    for (int k : {3, 17, 75}) bits.push_back(k);
    std::vector<float> soft = soft_with_errors(codeword, bits);
    DecodedMessage message;
    EXPECT_TRUE(decode_pass(PassInput{soft.data(), payload_bits, 29}, 40, 3.6f, &message));
}

TEST_F(DecodePass, ForcedBitsOverrideTheSignal) {
    // The first 58 bits point the wrong way, strongly; forcing them from the context decodes.
    std::vector<float> soft = soft_with_errors(codeword, {});
    for (int k = 0; k < 58; ++k) soft[k] = -soft[k] * 2.0f;
    DecodedMessage message;
    EXPECT_FALSE(decode_pass(PassInput{soft.data(), nullptr, 0}, 40, 3.6f, &message));
    EXPECT_TRUE(decode_pass(PassInput{soft.data(), payload_bits, 58}, 40, 3.6f, &message));
}

TEST_F(DecodePass, WrongCrcAndZeroScaleFail) {
    // A codeword whose CRC field does not belong to its payload satisfies every parity check.
    uint8_t payload[10], pwc[12], bad[22];
    ASSERT_EQ(payload_pack("K1ABC W9XYZ RR73", &library_hash_ops, payload), pack_ok);
    make_payload_with_crc(payload, pwc);
    pwc[10] ^= 0x10;
    make_codeword(pwc, bad);
    std::vector<float> soft = soft_with_errors(bad, {});
    DecodedMessage message;
    EXPECT_FALSE(decode_pass(PassInput{soft.data(), nullptr, 0}, 40, 3.6f, &message));

    soft = soft_with_errors(codeword, {});
    EXPECT_FALSE(decode_pass(PassInput{soft.data(), nullptr, 0}, 40, 0.0f, &message));
    EXPECT_FALSE(decode_pass(PassInput{soft.data(), nullptr, 0}, 40, -3.6f, &message));
    EXPECT_TRUE(decode_pass(PassInput{soft.data(), nullptr, 0}, 40, 3.6f, &message));
}

// A context whose three hypotheses have chosen codeword bits, against soft values that make each
// correlation exact.
class HypothesisTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = context_with(true, true);
        context.hypothesis_count = 3;
        for (int h = 0; h < 3; ++h) {
            context.hypotheses[h].message.payload[0] = static_cast<uint8_t>(h + 1);
            context.hypotheses[h].message.crc = static_cast<uint16_t>(100 + h);
        }
        std::memset(&metrics, 0, sizeof metrics);
    }
    // Hypothesis h has bit 0 set exactly when ones[h]; with metrics_3sym[0] = v its correlation is
    // +v or -v (every other soft value is 0).
    void set_bit0(bool h0, bool h1, bool h2) {
        context.hypotheses[0].codeword_bits[0] = h0;
        context.hypotheses[1].codeword_bits[0] = h1;
        context.hypotheses[2].codeword_bits[0] = h2;
    }
    ApContext context;
    BitMetricSet metrics;
    DeepSettings settings = default_deep_settings;
};

TEST_F(HypothesisTest, StrictThresholdAndTies) {
    set_bit0(false, true, true);  // hypotheses 1 and 2 tie on +v, hypothesis 0 has -v
    PassResult result;
    metrics.metrics_3sym[0] = 78.0f;
    HypothesisMatch match = hypothesis_match(metrics.metrics_3sym, context.hypotheses, 3);
    EXPECT_EQ(match.index, 1);  // the earlier of equals
    EXPECT_EQ(match.correlation, 78.0f);
    EXPECT_FALSE(decode_passes_run(metrics, context, 2, settings, &result));  // equal to hthr: refused

    metrics.metrics_3sym[0] = 78.5f;
    ASSERT_TRUE(decode_passes_run(metrics, context, 2, settings, &result));
    EXPECT_EQ(result.kind, ApKind::ap_full_message);
    EXPECT_EQ(result.message.payload[0], 2);
    EXPECT_EQ(result.message.crc, 101);

    EXPECT_FALSE(decode_passes_run(metrics, context, 1, settings, &result));  // effort 1 has no whole-reply match
    context.hypothesis_count = 0;
    EXPECT_FALSE(decode_passes_run(metrics, context, 3, settings, &result));
    context.hypothesis_count = 3;

    settings.hthr = 1.0e9f;
    EXPECT_FALSE(decode_passes_run(metrics, context, 3, settings, &result));
    settings.hthr = -1.0e10f;  // below the starting correlation: still needs a best
    metrics.metrics_3sym[0] = -2.0e9f;
    set_bit0(true, true, true);
    EXPECT_EQ(hypothesis_match(metrics.metrics_3sym, context.hypotheses, 3).index, -1);
    EXPECT_FALSE(decode_passes_run(metrics, context, 3, settings, &result));
}

TEST_F(HypothesisTest, CorrelationSumsSignedSoftValues) {
    for (int k = 0; k < 174; ++k) metrics.metrics_3sym[k] = 0.5f;
    for (int k = 0; k < 174; ++k) context.hypotheses[2].codeword_bits[k] = k < 100;
    HypothesisMatch match = hypothesis_match(metrics.metrics_3sym, context.hypotheses, 3);
    EXPECT_EQ(match.index, 2);
    EXPECT_EQ(match.correlation, 0.5f * 100 - 0.5f * 74);
}

TEST(DecodePasses, CleanCodewordDecodesInThePlainPassesWhateverTheContext) {
    uint8_t codeword[22];
    codeword_of("CQ K1ABC FN42", codeword);
    BitMetricSet m;
    for (int k = 0; k < 174; ++k) {
        float v = bit_of(codeword, k) ? 1.0f : -1.0f;
        m.metrics_1sym[k] = m.metrics_2sym[k] = m.metrics_3sym[k] = m.metrics_1sym_rel[k] = v;
    }
    for (int effort : {1, 3}) {
        PassResult result;
        ASSERT_TRUE(decode_passes_run(m, context_with(true, true), effort, default_deep_settings, &result));
        EXPECT_EQ(result.kind, ApKind::ap_none);
        EXPECT_EQ(result.message.crc, crc14_stored(codeword));
    }
    // Only the fourth plain set carries the signal: effort 1 runs two passes and fails, effort 2 finds it.
    for (int k = 0; k < 174; ++k) m.metrics_1sym[k] = m.metrics_2sym[k] = m.metrics_3sym[k] = 0.0f;
    PassResult result;
    EXPECT_FALSE(decode_passes_run(m, context_with(false, false), 1, default_deep_settings, &result));
    ASSERT_TRUE(decode_passes_run(m, context_with(false, false), 2, default_deep_settings, &result));
    EXPECT_EQ(result.kind, ApKind::ap_none);
}

}  // namespace
}  // namespace bft8
