// The busy slots shared by the loopback tests, the deep decoder tests and the benchmarks: one FT8
// slot of 25 signals and one FT4 slot of 15, at distinct frequencies, times and SNRs in seeded noise.
#pragma once

#include <vector>

#include "slot_synth.h"

namespace bft8_test {

struct BusySlot {
    SlotSetup setup;
    std::vector<SlotSignal> signals;
    float must_decode_snr_db;  // every signal at or above this SNR must be decoded by bft8_decode
};

// FT8, 15 s at 12000 Hz, noise sigma 1: 25 signals in 200..2900 Hz, start -0.5..+1.5 s, -18..+10 dB.
const BusySlot& busy_ft8_slot();

// FT4, 7.5 s at 12000 Hz, noise sigma 1: 15 signals in 200..2900 Hz, start -0.4..+0.8 s, -14..+10 dB.
const BusySlot& busy_ft4_slot();

}  // namespace bft8_test
