// Synthetic IQ recordings for the skimmer's tests and benchmarks: FT8 and FT4 transmissions at
// RF frequencies in several segments, white noise over the whole band, and the faults of real
// receivers: a DC offset, IQ imbalance (gain and phase), and a sample clock off by some parts per
// million (signals then sit at frequencies scaled by the error and drift in time against the
// sample count, as a recording made with such a clock shows them). Seeded: the same setup gives
// the same samples.
//
// Each segment's transmissions are made by bft8x_encode as real audio at 12000 Hz (as an
// upper-sideband transmitter's audio), turned into complex baseband, and put into the wide band by
// a synthesis filter bank: windowed blocks of each segment's baseband are transformed, placed at
// their bins in one large spectrum and transformed back together, the blocks added with overlap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iq_source.h"

namespace bft8_cli {

struct SynthSignal {
    std::string text;
    bool ft4 = false;
    double dial = 0;    // Hz of the segment
    double audio = 0;   // Hz of tone 0 above the dial (150..3300)
    double start = 0;   // UTC of the first symbol
    double snr_db = 0;  // in 2500 Hz, against the noise of the whole band
};

struct ReceiverFaults {
    float dc_i = 0, dc_q = 0;       // added to I and Q, in full-scale units
    float gain_imbalance = 0;       // Q's gain over I's, less 1 (0.02: 2 % more)
    float phase_imbalance_deg = 0;  // Q's phase error against I
    double rate_error_ppm = 0;      // the true sample rate over the stated one, less 1, x 1e6
};

struct IqSynthSetup {
    double rate = 0;       // Hz, a whole number
    double centre = 0;     // Hz
    double start_utc = 0;  // UTC of the first sample (by the receiver's own clock)
    double seconds = 0;
    float noise_sigma = 0.05f;  // per component
    ReceiverFaults faults;
    uint64_t seed = 1;
};

// The recording. False with a reason when a text cannot be encoded or the rate is not one the
// filter bank takes (as for the channelizer).
bool iq_synthesise(const IqSynthSetup& setup, const std::vector<SynthSignal>& signals, std::vector<Iq>& out,
                   std::string& error);

// A busy segment: slots of count random valid messages each (CQ with a grid, calls with a grid,
// reports, RR73, 73), at distinct audio frequencies in 200..3000 Hz, starts -0.3..+1.0 s around
// on time, SNRs spread evenly over snr_low..snr_high; slots from first_boundary, every slot of the
// mode until the recording's end. Appended to out.
void busy_segment(double dial, bool ft4, int count, double first_boundary, int slots, double snr_low, double snr_high,
                  uint64_t seed, std::vector<SynthSignal>& out);

}  // namespace bft8_cli
