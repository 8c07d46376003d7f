// The load ladder of the throughput benchmarks: seeded slots of a chosen number of signals, to show
// how a decoder's cost grows with the number of signals in a slot.
//
// Signals sit at distinct frequencies spread over 200..2900 Hz, each band [f, f + width] in a cell
// of its own while the cells are at least a signal wide (FT8 8 x 6.25 Hz, FT4 4 x 20.833 Hz); beyond
// that (FT8 above 54 signals) they are evenly spaced and their bands overlap. Texts are random valid
// messages of the usual kinds (CQ with a grid, calls with a grid, report, RRR, RR73 or 73), all
// distinct; SNRs are spread evenly over -15..+5 dB in random order; starts as in the busy slots.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "slot_synth.h"

namespace bft8_test {

struct LadderSlot {
    SlotSetup setup;
    std::vector<SlotSignal> signals;
};

// FT8 goes to 80 signals (34 Hz apart). FT4 stops at 30: its 83 Hz wide signals fit side by side at
// most 32 times into 2700 Hz, and a 7.5 s slot leaves no room to place them one after another.
constexpr std::array<int, 6> ft8_ladder_rungs = {0, 5, 10, 20, 40, 80};
constexpr std::array<int, 5> ft4_ladder_rungs = {0, 5, 10, 20, 30};

constexpr uint64_t ladder_default_seed = 0x1add3e5;

// The slot of `count` signals (FT8: 15 s, FT4: 7.5 s, 12000 Hz, noise sigma 1); the same seed,
// protocol and count give the same slot.
LadderSlot ladder_slot(int protocol, int count, uint64_t seed = ladder_default_seed);

}  // namespace bft8_test
