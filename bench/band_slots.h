// The crowded slots of the realistic-band benchmark, shared with the stream benchmark: N signals
// (fixed, or drawn per slot from a range) of the usual kinds of messages at uniformly drawn
// frequencies, SNRs uniform over a range, clock errors of a few tenths of a second, each through
// its own draw of the channel, in white noise of standard deviation 1, delivered as 16-bit audio
// (noise at 300 LSB rms). Sample 0 is the slot boundary; 12000 Hz.
//
// On top of that a slot may carry one impairment of a real receiver (impairments.h): steady
// carriers, mains hum, static crashes, one very strong station (the first signal, +30..+40 dB) or a
// sample-clock error; its noise may be of another kind than white; and it may hold replies from a
// worked station to the own callsign (both drawn per slot), for the contact mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channel.h"
#include "impairments.h"

namespace bft8_test_band {

enum class Impairment { none, carriers, hum, crashes, strong, rate };

// The names the benchmark takes: "none", "carriers", "hum", "static", "strong", "ppm".
const std::vector<std::string>& impairment_names();
bool find_impairment(const std::string& name, Impairment& impairment);

struct BandSlotSetup {
    int protocol;  // 0 FT8, 1 FT4
    const bft8_test::ChannelModel* channel;
    int signals_min, signals_max;
    float snr_low, snr_high;
    uint64_t seed;
    bool keep_waves;  // keep each signal's received waveform (for oracle subtraction)
    Impairment impairment = Impairment::none;
    bft8_test::NoiseKind noise = bft8_test::NoiseKind::white;
    int replies = 0;  // messages from the worked station to the own call, besides the signals
    float reply_snr_low = -24.0f, reply_snr_high = 10.0f;
    bool neighbour = false;  // beside every reply a CQ at neighbour_snr, within 50 Hz of it
    float neighbour_snr = 0.0f;
};

struct Sent {
    std::string text;  // as a receiver shows it
    float frequency, start, snr_db;
    bool crowded;                 // a stronger signal within one signal width
    std::vector<float> received;  // unit-amplitude waveform through the channel (keep_waves only)
    float amplitude;
    bool reply = false;  // from the worked station to the own call
    bool neighbour_of_reply = false;
    bool strong = false;  // the very strong station of the slot
    float near_hz = -1;   // Hz from the nearest carrier's (from its band), or the strong station's tone 0
                          // (from this tone 0); -1 for none
};

struct Slot {
    std::vector<Sent> sent;
    std::vector<float> audio;
    std::string my_call, his_call;  // the contact's callsigns (drawn whether or not replies are sent)
    float rate_ppm = 0;             // the sample-clock error of the slot
};

// A signal's width: FT8 50 Hz, FT4 83.3 Hz.
float signal_width(int protocol);

// Slot `index` of the seed: the same setup and index give the same slot.
Slot make_band_slot(const BandSlotSetup& setup, int index);

// 16-bit full scale in the slots' units (the noise's standard deviation is 1 at 300 LSB).
constexpr float band_full_scale = 32768.0f / 300.0f;

}  // namespace bft8_test_band
