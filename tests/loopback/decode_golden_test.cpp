// The exact output of bft8_decode for the two busy slots, byte for byte. Any change to the receive
// chain's arithmetic (order of summation, precision, rounding) shows up here, so optimisations must
// leave this test passing unchanged.
//
// To accept a deliberate change of output, regenerate the fixtures and review the diff:
//   BFT8_UPDATE_GOLDEN=1 ./bft8_loopback_test --gtest_filter='DecodeGolden.*'
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bft8.h"
#include "busy_slots.h"
#include "golden.h"

namespace bft8_test {
namespace {

std::string decode_busy(const BusySlot& busy) {
    std::vector<float> slot = make_slot(busy.setup, busy.signals);
    std::vector<char> out(20000);
    int lines = bft8_decode(slot.data(), static_cast<int>(slot.size()), busy.setup.sample_rate, busy.setup.protocol,
                            out.data(), static_cast<int>(out.size()));
    EXPECT_GT(lines, 0);
    return out.data();
}

TEST(DecodeGolden, BusyFt8Slot) { compare_with_golden(decode_busy(busy_ft8_slot()), "decode_busy_ft8.txt"); }

TEST(DecodeGolden, BusyFt4Slot) { compare_with_golden(decode_busy(busy_ft4_slot()), "decode_busy_ft4.txt"); }

}  // namespace
}  // namespace bft8_test
