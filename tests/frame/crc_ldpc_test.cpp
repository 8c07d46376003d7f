// CRC-14 and LDPC encoder: published vectors, the receiver's acceptance rule, and the consistency of
// the generator with the parity-check tables.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"
#include "frame/crc.h"
#include "frame/ldpc_encode.h"
#include "frame/ldpc_tables.h"

using namespace bft8;

namespace {

// Expected results at each stage of encoding one payload: the CRC as a number, the 91 bits of
// payload and CRC as 12 bytes of hex, and the 174-bit codeword as 22 bytes. Bits count from the
// top of byte 0, and spare bits at the end are zero.
struct CodingVector {
    const char* name;
    uint8_t payload[10];
    uint16_t crc;
    const char* payload_with_crc;
    const char* codeword;
};

// The CRC fills bits 77 to 90 and so straddles three bytes. For "bit 0 only", 0x2BF8 is
// 10101111111000 in binary: 101 ends byte 9 (05), 01111111 is byte 10 (7f) and 000 heads byte 11
// (00). Another test picks entry 1 by index, so the order matters.
const CodingVector coding_vectors[] = {
        {"all zero",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x0000,
         "000000000000000000000000",
         "00000000000000000000000000000000000000000000"},
        {"bit 0 only",
         {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x2BF8,
         "800000000000000000057f00",
         "800000000000000000057f06351f491794f2b269bfc4"},
        {"77 ones",
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf8},
         0x07B1,
         "fffffffffffffffffff8f620",
         "fffffffffffffffffff8f63fb5af2ec4e767e627cf54"},
        // The low three bits of byte 9 are no payload bits: same result as "77 ones".
        {"77 ones, unused bits set",
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         0x07B1,
         "fffffffffffffffffff8f620",
         "fffffffffffffffffff8f63fb5af2ec4e767e627cf54"},
};

// Every parity check of check_members (1-based members, 0 = unused seventh slot) is satisfied.
bool satisfies_all_checks(const uint8_t codeword[22]) {
    for (int check = 0; check < ldpc_parity_bits; ++check) {
        int parity = 0;
        // Members count bits from 1 and bit_at from 0, hence the minus one. Stopping at the weight
        // keeps out the unused slot, whose 0 would become bit -1.
        for (int m = 0; m < check_weights[check]; ++m) parity ^= bit_at(codeword, check_members[check][m] - 1);
        if (parity != 0) return false;
    }
    return true;
}

}  // namespace

TEST(Crc14, PublishedVectors) {
    for (const auto& v : coding_vectors) {
        SCOPED_TRACE(v.name);
        uint8_t with_crc[12];
        make_payload_with_crc(v.payload, with_crc);
        EXPECT_EQ(to_hex(with_crc, 12), v.payload_with_crc);
        EXPECT_EQ(crc14_stored(with_crc), v.crc);
        uint8_t codeword[22];
        make_codeword(with_crc, codeword);
        EXPECT_EQ(to_hex(codeword, 22), v.codeword);
        EXPECT_EQ(codeword[21] & 3, 0);
    }
}

TEST(Crc14, NoBitsGiveZeroAndReadNothing) {
    EXPECT_EQ(crc14_of_bits(nullptr, 0), 0);
    EXPECT_EQ(crc14_of_bits(nullptr, -5), 0);
    // 82 bits read bytes 0..10 only: a poisoned byte 11 changes nothing.
    uint8_t bytes[12] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff};
    // 82 is the 77 payload bits plus five zero bits; the result equals the CRC of the "bit 0 only"
    // vector, which has the same payload.
    EXPECT_EQ(crc14_of_bits(bytes, 82), 0x2BF8);
}

TEST(Crc14, VerifyAcceptsMadeAndRejectsEveryOneBitFlip) {
    uint64_t seed = transmit_test_seed();
    SCOPED_TRACE(::testing::Message() << "BFT8_TEST_SEED=" << seed);
    std::mt19937_64 rng(seed);
    for (int trial = 0; trial < 20; ++trial) {
        uint8_t payload[10];
        random_payload(rng, payload);
        uint8_t made[12];
        make_payload_with_crc(payload, made);

        uint8_t copy[12];
        std::memcpy(copy, made, 12);
        // A 14-bit CRC cannot be 0xffff, so a result left unwritten would show below.
        uint16_t computed = 0xffff;
        ASSERT_TRUE(crc14_verify(copy, &computed));
        EXPECT_EQ(computed, crc14_stored(made));
        // The rule leaves the payload bits followed by zeros where the CRC stood (bits 77..87).
        EXPECT_EQ(std::memcmp(copy, made, 9), 0);
        EXPECT_EQ(copy[9], made[9] & 0xF8);
        EXPECT_EQ(copy[10], 0);

        // Covers all 77 payload and 14 CRC bits. crc14_verify clears the CRC in the buffer it is
        // given, so each flip needs a fresh copy.
        for (int bit = 0; bit < 91; ++bit) {
            std::memcpy(copy, made, 12);
            copy[bit / 8] = static_cast<uint8_t>(copy[bit / 8] ^ (0x80 >> (bit % 8)));
            EXPECT_FALSE(crc14_verify(copy, nullptr)) << "trial " << trial << ", bit " << bit;
        }
    }
}

TEST(LdpcEncode, EveryCodewordSatisfiesAllChecks) {
    uint64_t seed = transmit_test_seed();
    SCOPED_TRACE(::testing::Message() << "BFT8_TEST_SEED=" << seed);
    std::mt19937_64 rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        uint8_t payload[10], with_crc[12], codeword[22];
        random_payload(rng, payload);
        make_payload_with_crc(payload, with_crc);
        make_codeword(with_crc, codeword);
        ASSERT_TRUE(satisfies_all_checks(codeword)) << "trial " << trial << ": " << to_hex(codeword, 22);
        EXPECT_EQ(std::memcmp(codeword, with_crc, 11), 0);
        // Bytes 0 to 10 hold 88 of the 91 message bits and the top of byte 11 the last three. Its
        // low five bits already belong to the parity, so they are masked off.
        EXPECT_EQ(codeword[11] & 0xE0, with_crc[11]);
        EXPECT_EQ(codeword[21] & 3, 0);
    }
}

TEST(LdpcEncode, StrayBitsAfterTheCrcStayOutOfTheParity) {
    uint8_t with_crc[12];
    make_payload_with_crc(coding_vectors[1].payload, with_crc);
    // Sets bits 91 to 95, where the codeword's parity begins. They must neither enter the parity
    // sums nor be merged into byte 11, which has to stay 06.
    with_crc[11] |= 0x1F;
    uint8_t codeword[22];
    make_codeword(with_crc, codeword);
    EXPECT_EQ(to_hex(codeword, 22), coding_vectors[1].codeword);
}

TEST(LdpcTables, CheckFormsAgreeAndWeightsAreRight) {
    int sevens = 0, sixes = 0;
    int bit_uses[ldpc_codeword_bits] = {};
    for (int check = 0; check < ldpc_parity_bits; ++check) {
        int weight = check_weights[check];
        sevens += weight == 7;
        sixes += weight == 6;
        // Stops the test, because the weight bounds the member loop below and a larger one would
        // index past the seven slots.
        ASSERT_TRUE(weight == 6 || weight == 7) << "check " << check;
        if (weight == 6) {
            EXPECT_EQ(check_members[check][6], 0) << "check " << check;
        }
        for (int m = 0; m < weight; ++m) {
            int bit = check_members[check][m] - 1;
            ASSERT_GE(bit, 0);
            ASSERT_LT(bit, ldpc_codeword_bits);
            ++bit_uses[bit];
            const uint8_t* checks = bit_checks[bit];
            EXPECT_TRUE(checks[0] == check + 1 || checks[1] == check + 1 || checks[2] == check + 1)
                    << "bit " << bit + 1 << " does not list check " << check + 1;
        }
    }
    // 24 checks of seven and 59 of six make 168 + 354 = 522 memberships, the same as 174 bits in
    // three checks each.
    EXPECT_EQ(sevens, 24);
    EXPECT_EQ(sixes, 59);
    // With every bit in exactly three checks, membership one way implies it the other way.
    for (int bit = 0; bit < ldpc_codeword_bits; ++bit) {
        EXPECT_EQ(bit_uses[bit], 3) << "bit " << bit + 1;
        // Strictly rising entries rule out a check listed twice, so the three entries are three
        // different checks.
        EXPECT_LT(bit_checks[bit][0], bit_checks[bit][1]);
        EXPECT_LT(bit_checks[bit][1], bit_checks[bit][2]);
    }
}

TEST(LdpcTables, GeneratorRowsAsPublished) {
    struct Row {
        int index;
        const char* hex;
    };
    const Row rows[] = {{0, "8329ce11bf31eaf509f27fc0"},
                        {1, "761c264e25c2593354931320"},
                        {2, "dc265902fb277c6410a1bdc0"},
                        {81, "2644ebadeb44b9467d1f42c0"},
                        {82, "608cc857594bfbb55d696000"}};
    for (const auto& row : rows) EXPECT_EQ(to_hex(ldpc_generator[row.index], 12), row.hex) << "row " << row.index;
    // A row has one bit for each of the 91 message bits, so the last five of its 96 bits stay
    // zero.
    for (int r = 0; r < ldpc_parity_bits; ++r) EXPECT_EQ(ldpc_generator[r][11] & 0x1F, 0) << "row " << r;
}
