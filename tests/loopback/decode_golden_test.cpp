// The exact output of bft8_decode for the two busy slots, byte for byte. Any change to the receive
// chain's arithmetic (order of summation, precision, rounding) shows up here, so optimisations must
// leave this test passing unchanged.
//
// To accept a deliberate change of output, regenerate the fixtures and review the diff:
//   BFT8_UPDATE_GOLDEN=1 ./bft8_loopback_test --gtest_filter='DecodeGolden.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bft8.h"
#include "busy_slots.h"

namespace bft8_test {
namespace {

std::string golden_path(const char* name) { return std::string(BFT8_GOLDEN_DIR) + "/" + name; }

void compare_with_golden(const BusySlot& busy, const char* name) {
    std::vector<float> slot = make_slot(busy.spec, busy.signals);
    std::vector<char> out(20000);
    int lines = bft8_decode(slot.data(), static_cast<int>(slot.size()), busy.spec.sample_rate, busy.spec.protocol,
                            out.data(), static_cast<int>(out.size()));
    std::string text(out.data());
    ASSERT_GT(lines, 0);

    const std::string path = golden_path(name);
    const char* update = std::getenv("BFT8_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        std::cout << "rewrote " << path << "\n";
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << "missing " << path << " (BFT8_UPDATE_GOLDEN=1 writes it)";
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(text, expected.str());
}

TEST(DecodeGolden, BusyFt8Slot) { compare_with_golden(busy_ft8_slot(), "decode_busy_ft8.txt"); }

TEST(DecodeGolden, BusyFt4Slot) { compare_with_golden(busy_ft4_slot(), "decode_busy_ft4.txt"); }

}  // namespace
}  // namespace bft8_test
