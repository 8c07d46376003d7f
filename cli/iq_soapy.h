// Live IQ from a software-defined receiver through SoapySDR: any device a installed SoapySDR
// module supports, chosen by its argument string ("driver=rtlsdr", "driver=audio", ...), tuned to
// a centre frequency at a sample rate, with a gain or the device's automatic gain. Samples are
// read as 32-bit float complex. The first sample is placed in UTC by the system clock when the
// stream starts; later ones follow by count.
#pragma once

#include <atomic>
#include <string>

#include "skim_run.h"
#include "slot_clock.h"

struct SoapySDRDevice;
struct SoapySDRStream;

namespace bft8_cli {

struct SoapySetup {
    std::string args;         // the device's argument string
    std::string stream_args;  // "chan=stereo_iq" and the like, passed to the stream; may be ""
    double rate = 0;          // Hz
    double centre = 0;        // Hz
    bool auto_gain = true;
    double gain = 0;  // dB, when not auto_gain
};

struct SoapyInput {
    SoapySDRDevice* device = nullptr;
    SoapySDRStream* stream = nullptr;
    double rate = 0, centre = 0;
    double started = 0;  // UTC of the first sample
    long long overflows = 0;
    const std::atomic<bool>* stop = nullptr;
};

// Opens, tunes and starts the device. False with SoapySDR's reason: no such device, a rate,
// frequency or gain it refuses, a stream it cannot give.
bool soapy_open(SoapyInput& input, const SoapySetup& setup, const UtcClock& clock, std::string& error);
void soapy_close(SoapyInput& input);

// The device as the skimmer's input (live: deadlines apply). Reads end when input.stop is set.
IqStream soapy_stream(SoapyInput& input);

}  // namespace bft8_cli
