// The demo's busy slot: a fixed list of messages of every kind, encoded by bft8x, placed at seeded
// frequencies, start times and SNRs, mixed into seeded white Gaussian noise. The same seed gives the
// same samples on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bft8_cli {

struct DemoSignal {
    std::string text;
    double frequency;      // Hz of tone 0
    double start_seconds;  // start of the first symbol
    double snr_db;         // in the 2500 Hz reference band
};

// About twenty messages (CQ, CQ DX, grids, reports, R-reports, RRR, RR73, 73, /P, /R, compound
// callsigns, free text) with SNRs spread evenly over -20..+10 dB, each in its own frequency lane.
std::vector<DemoSignal> demo_signals(bool ft4, uint64_t seed);

// The slot at sample_rate: 15 s for FT8, 7.5 s for FT4, noise of standard deviation 1 before the
// whole slot is scaled to a peak of 0.9 (scaling keeps every SNR). False when a text cannot be
// encoded (the list above always can).
bool synthesise_slot(const std::vector<DemoSignal>& signals, bool ft4, int sample_rate, uint64_t seed,
                     std::vector<float>& slot, std::string& error);

}  // namespace bft8_cli
