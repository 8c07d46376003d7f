// The crowded slots of the realistic-band benchmark, shared with the stream benchmark: N signals
// (fixed, or drawn per slot from a range) of the usual kinds of messages at uniformly drawn
// frequencies, SNRs uniform over a range, clock errors of a few tenths of a second, each through
// its own draw of the channel, in white noise of standard deviation 1, delivered as 16-bit audio
// (noise at 300 LSB rms). Sample 0 is the slot boundary; 12000 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channel.h"

namespace bft8_test_band {

struct BandSlotSetup {
    int protocol;  // 0 FT8, 1 FT4
    const bft8_test::ChannelModel* channel;
    int signals_min, signals_max;
    float snr_low, snr_high;
    uint64_t seed;
    bool keep_waves;  // keep each signal's received waveform (for oracle subtraction)
};

struct Sent {
    std::string text;  // as a receiver shows it
    float frequency, start, snr_db;
    bool crowded;                 // a stronger signal within one signal width
    std::vector<float> received;  // unit-amplitude waveform through the channel (keep_waves only)
    float amplitude;
};

struct Slot {
    std::vector<Sent> sent;
    std::vector<float> audio;
};

// A signal's width: FT8 50 Hz, FT4 83.3 Hz.
float signal_width(int protocol);

// Slot `index` of the seed: the same setup and index give the same slot.
Slot make_band_slot(const BandSlotSetup& setup, int index);

// 16-bit full scale in the slots' units (the noise's standard deviation is 1 at 300 LSB).
constexpr float band_full_scale = 32768.0f / 300.0f;

}  // namespace bft8_test_band
