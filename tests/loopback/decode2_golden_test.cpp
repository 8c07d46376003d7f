// The exact output of bft8_decode2, byte for byte, at every depth with and without callsigns. Any
// change to the deep decoder's arithmetic (order of summation, precision, rounding, pass order) shows
// up here, so optimisations must leave this test passing unchanged.
//
// To accept a deliberate change of output, regenerate the fixtures and review the diff:
//   BFT8_UPDATE_GOLDEN=1 ./bft8_loopback_test --gtest_filter='Decode2Golden.*'
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bft8.h"
#include "busy_slots.h"
#include "golden.h"

namespace bft8_test {
namespace {

// One section per depth and callsign choice, each headed by its arguments.
std::string decode2_sections(const std::vector<float>& slot, int first_depth) {
    std::string text;
    std::vector<char> out(20000);
    for (int depth = first_depth; depth <= 3; ++depth) {
        for (bool calls : {false, true}) {
            int lines = bft8_decode2(slot.data(), static_cast<int>(slot.size()), calls ? "K1ABC" : nullptr,
                                     calls ? "W9XYZ" : nullptr, depth, out.data(), static_cast<int>(out.size()));
            text += "== depth " + std::to_string(depth) + (calls ? ", K1ABC W9XYZ" : ", no callsigns") + ": " +
                    std::to_string(lines) + " lines\n" + out.data();
        }
    }
    return text;
}

TEST(Decode2Golden, BusyFt8Slot) {
    const BusySlot& busy = busy_ft8_slot();
    compare_with_golden(decode2_sections(make_slot(busy.setup, busy.signals), 1), "decode2_busy_ft8.txt");
}

// Replies to K1ABC too weak for the plain passes, so that every kind of a-priori decode appears.
TEST(Decode2Golden, WeakReplies) {
    SlotSetup setup;
    setup.seed = 0x5eed0d2;
    const char* texts[] = {"K1ABC W9XYZ RRR",  "K1ABC W9XYZ RR73", "K1ABC W9XYZ 73",  "K1ABC W9XYZ -15",
                           "K1ABC W9XYZ R-09", "K1ABC G4XYZ JO01", "CQ DX W9XYZ EN37"};
    const float snr[] = {-22.0f, -23.0f, -23.5f, -21.5f, -22.5f, -20.5f, -12.0f};
    std::vector<SlotSignal> signals;
    for (int i = 0; i < 7; ++i)
        signals.push_back({texts[i], 480.0f + 407.3f * static_cast<float>(i), 0.05f * static_cast<float>(i), snr[i]});
    compare_with_golden(decode2_sections(make_slot(setup, signals), 2), "decode2_weak_replies.txt");
}

}  // namespace
}  // namespace bft8_test
