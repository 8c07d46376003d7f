/*
 * Feeds IQ samples from channel 0 of a SoapySDR receiver into the tool's IqStream interface.
 * soapy_open sets rate, frequency and gain, starts the stream and notes the time; soapy_stream
 * then wraps the open input, with read_soapy as its read function; soapy_close undoes the opening.
 * The SoapyInput carries the device, the stream, the stop flag and the overflow count between
 * them.
 */
#include "iq_soapy.h"

#include <SoapySDR/Device.h>
#include <SoapySDR/Formats.h>

#include <cmath>

namespace bft8_cli {

namespace {

// A read waits this long for samples before looking at the stop flag again.
constexpr long read_timeout_us = 200000;

std::string soapy_error(const char* what) { return std::string(what) + ": " + SoapySDRDevice_lastError(); }

// Returns the number of samples read, 0 once stop is set, or -1 with a reason. Timeouts and empty
// reads loop instead of returning, so 0 always means stop. The flag is looked at before each read,
// which asks to wait at most 0.2 s.
long read_soapy(void* context, Iq* samples, long max, std::string& error) {
    auto& in = *static_cast<SoapyInput*>(context);
    for (;;) {
        if (in.stop && in.stop->load()) return 0;
        void* buffers[] = {samples};
        int flags = 0;
        long long time_ns = 0;
        int n = SoapySDRDevice_readStream(in.device, in.stream, buffers, static_cast<size_t>(max), &flags, &time_ns,
                                          read_timeout_us);
        if (n > 0) return n;
        if (n == SOAPY_SDR_TIMEOUT || n == 0) continue;
        if (n == SOAPY_SDR_OVERFLOW) {
            // Samples were lost inside the device's buffers: the count, and so the slot times of
            // what follows, are now early by what was lost. Counted; the stream goes on.
            in.overflows += 1;
            continue;
        }
        error = std::string("the receiver stopped delivering samples: ") + SoapySDR_errToStr(n);
        return -1;
    }
}

}  // namespace

bool soapy_open(SoapyInput& in, const SoapySetup& setup, const UtcClock& clock, std::string& error) {
    in.device = SoapySDRDevice_makeStrArgs(setup.args.c_str());
    if (!in.device) {
        error = soapy_error(("no SoapySDR device for '" + setup.args + "'").c_str());
        return false;
    }
    if (SoapySDRDevice_setSampleRate(in.device, SOAPY_SDR_RX, 0, setup.rate) != 0) {
        error = soapy_error("the receiver refused the sample rate");
        return false;
    }
    if (SoapySDRDevice_setFrequency(in.device, SOAPY_SDR_RX, 0, setup.centre, nullptr) != 0) {
        error = soapy_error("the receiver refused the frequency");
        return false;
    }
    int rc = SoapySDRDevice_setGainMode(in.device, SOAPY_SDR_RX, 0, setup.auto_gain);
    // The manual gain is set only with automatic gain off, and rc then carries a failure of either
    // call to the one check below.
    if (rc == 0 && !setup.auto_gain) rc = SoapySDRDevice_setGain(in.device, SOAPY_SDR_RX, 0, setup.gain);
    if (rc != 0) {
        error = soapy_error("the receiver refused the gain");
        return false;
    }
    SoapySDRKwargs kwargs = SoapySDRKwargs_fromString(setup.stream_args.c_str());
    const size_t channel = 0;
    in.stream = SoapySDRDevice_setupStream(in.device, SOAPY_SDR_RX, SOAPY_SDR_CF32, &channel, 1, &kwargs);
    SoapySDRKwargs_clear(&kwargs);
    if (!in.stream) {
        error = soapy_error("the receiver gave no stream");
        return false;
    }
    if (SoapySDRDevice_activateStream(in.device, in.stream, 0, 0, 0) != 0) {
        error = soapy_error("the receiver's stream did not start");
        return false;
    }
    in.rate = setup.rate;
    in.centre = setup.centre;
    // Taken right after activation, as this becomes the stream's start_utc; taken earlier, it
    // would include the time spent on setup.
    in.started = clock_now(clock);
    return true;
}

// Also takes an input that soapy_open left half open, since the stream and the device are tested
// separately. The stream is closed before its device is released, and the cleared pointers leave a
// second call nothing to do.
void soapy_close(SoapyInput& in) {
    if (in.stream) {
        SoapySDRDevice_deactivateStream(in.device, in.stream, 0, 0);
        SoapySDRDevice_closeStream(in.device, in.stream);
    }
    if (in.device) SoapySDRDevice_unmake(in.device);
    in.stream = nullptr;
    in.device = nullptr;
}

// Call it after soapy_open has succeeded, because rate, centre and start time are copied here. The
// context is a pointer to in, which must stay in place while the stream is read.
IqStream soapy_stream(SoapyInput& in) {
    IqStream s;
    s.read = read_soapy;
    s.context = &in;
    s.rate = in.rate;
    s.centre = in.centre;
    s.start_utc = in.started;
    s.live = true;
    return s;
}

}  // namespace bft8_cli
