/*
 * Wraps PortAudio's blocking streams for the command line tool. audio_start has to succeed before
 * the rest is used, as the other functions query or open devices through the library, and
 * audio_stop ends the session. find_device turns the user's wish into an index for open_input or
 * open_output, which share open_stream and fill an AudioStream. Captured audio then flows through
 * the callback that capture_source hands out, played audio through write_output, and close_stream
 * ends either kind of stream.
 */
#include "audio_device.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "options.h"

namespace bft8_cli {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 in a UTF-8 device name are where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string pa_error(PaError e) {
    std::string text = Pa_GetErrorText(e);
    // This code only says that the host system failed; the detail sits in a separate record, so it
    // is added when there is one.
    if (e == paUnanticipatedHostError) {
        const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
        if (info && info->errorText && *info->errorText) text += std::string(": ") + info->errorText;
    }
    return text;
}

// Runs Pa_Initialize with stderr pointed at /dev/null: it is called before any thread starts.
PaError quiet_initialize() {
    if (std::getenv("BFT8_AUDIO_DEBUG")) return Pa_Initialize();
    std::fflush(stderr);
    // The real stderr is kept as a duplicate, and the switch is made only when both descriptors
    // are there, so it can be undone. Working on the descriptor also silences libraries that write
    // to it directly.
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    PaError e = Pa_Initialize();
    if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
    return e;
}

bool open_stream(int device, bool input, const std::vector<int>& rates, AudioStream& out, std::string& error) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) {
        error = "no sound device " + std::to_string(device);
        return false;
    }
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = 1;
    p.sampleFormat = paFloat32;
    // The high latency setting buys larger buffers, so a late read or write is less likely to lose
    // audio, at the price of delay.
    p.suggestedLatency = input ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
    const PaStreamParameters* in = input ? &p : nullptr;
    const PaStreamParameters* outp = input ? nullptr : &p;
    // The device's own rate is the last resort: with rates 12000 and 48000 and a default of 44100,
    // the order is 12000, 48000, 44100.
    std::vector<int> tried = rates;
    tried.push_back(static_cast<int>(info->defaultSampleRate));
    // Rates refused by the format check leave this value alone, so the message has a reason even
    // when no open was attempted.
    PaError last = paInvalidSampleRate;
    for (int rate : tried) {
        if (rate <= 0 || Pa_IsFormatSupported(in, outp, rate) != paFormatIsSupported) continue;
        PaStream* s = nullptr;
        // Passing no callback is what selects blocking mode, which Pa_ReadStream and
        // Pa_WriteStream need.
        last = Pa_OpenStream(&s, in, outp, rate, paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
        if (last != paNoError) continue;
        last = Pa_StartStream(s);
        if (last != paNoError) {
            Pa_CloseStream(s);
            continue;
        }
        const PaStreamInfo* si = Pa_GetStreamInfo(s);
        out.stream = s;
        out.rate = rate;
        out.latency = si ? (input ? si->inputLatency : si->outputLatency) : 0.0;
        return true;
    }
    error = std::string("cannot open '") + info->name + "' for " + (input ? "capture" : "playback") +
            " as mono float audio: " + pa_error(last);
    return false;
}

ReadResult read_stream(void* context, float* samples, long frames, bool& overrun, std::string& error) {
    AudioStream* s = static_cast<AudioStream*>(context);
    PaError e = Pa_ReadStream(s->stream, samples, static_cast<unsigned long>(frames));
    if (e == paNoError) return ReadResult::ok;
    // PortAudio reports input lost before this call, yet the buffer has been filled, so the read
    // counts as good. The flag is only set here; clearing it is up to the caller.
    if (e == paInputOverflowed) {
        overrun = true;
        return ReadResult::ok;
    }
    error = pa_error(e);
    return ReadResult::failed;
}

}  // namespace

bool audio_start(std::string& error) {
    PaError e = quiet_initialize();
    if (e == paNoError) return true;
    error = "cannot start PortAudio: " + pa_error(e);
    return false;
}

void audio_stop() { Pa_Terminate(); }

std::vector<DeviceInfo> list_devices() {
    std::vector<DeviceInfo> list;
    // A negative count is PortAudio's error code; the loop then does not run and the list is
    // empty.
    int n = Pa_GetDeviceCount();
    for (int i = 0; i < n; ++i) {
        const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
        if (!d) continue;
        const PaHostApiInfo* h = Pa_GetHostApiInfo(d->hostApi);
        DeviceInfo info;
        info.index = i;
        info.name = d->name ? d->name : "";
        info.host = h && h->name ? h->name : "";
        info.inputs = d->maxInputChannels;
        info.outputs = d->maxOutputChannels;
        info.default_rate = d->defaultSampleRate;
        info.default_input = i == Pa_GetDefaultInputDevice();
        info.default_output = i == Pa_GetDefaultOutputDevice();
        list.push_back(info);
    }
    return list;
}

int find_device(const std::string& wanted, bool input, std::string& error) {
    const char* what = input ? "capture" : "playback";
    if (wanted.empty()) {
        int d = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        if (d == paNoDevice) error = std::string("no default sound device for ") + what + " (see 'bft8 devices')";
        return d == paNoDevice ? -1 : d;
    }
    std::vector<DeviceInfo> devices = list_devices();
    long long number = 0;
    bool by_number = parse_int(wanted, 0, 1 << 20, number);
    for (const DeviceInfo& d : devices) {
        // A number is compared with the index alone, not with names. A name match without the
        // needed channels lets the search go on, so a playback-only "USB Audio" does not hide a
        // later capture device of that name; a number match without them ends it.
        bool match = by_number ? d.index == number : lower(d.name).find(lower(wanted)) != std::string::npos;
        if (match && (input ? d.inputs : d.outputs) > 0) return d.index;
        if (match && by_number) {
            error = "device " + wanted + " ('" + d.name + "') has no " + what + " channels";
            return -1;
        }
    }
    error = "no sound device '" + wanted + "' for " + what + " (see 'bft8 devices')";
    return -1;
}

bool open_input(int device, const std::vector<int>& rates, AudioStream& stream, std::string& error) {
    return open_stream(device, true, rates, stream, error);
}

bool open_output(int device, const std::vector<int>& rates, AudioStream& stream, std::string& error) {
    return open_stream(device, false, rates, stream, error);
}

CaptureSource capture_source(AudioStream& stream) {
    CaptureSource c;
    c.read = read_stream;
    // Only the address is kept, so the AudioStream must stay in place and open while the source is
    // read. Rate and latency are copied, so the stream has to be opened first.
    c.context = &stream;
    c.rate = stream.rate;
    c.latency = stream.latency;
    return c;
}

bool write_output(AudioStream& stream, const float* samples, long frames, std::string& error) {
    PaError e = Pa_WriteStream(stream.stream, samples, static_cast<unsigned long>(frames));
    // An underflow only means the device ran dry for a moment before this write.
    if (e == paNoError || e == paOutputUnderflowed) return true;
    error = pa_error(e);
    return false;
}

void close_stream(AudioStream& stream, bool drain) {
    if (!stream.stream) return;
    PaStream* s = static_cast<PaStream*>(stream.stream);
    if (drain)
        Pa_StopStream(s);
    else
        Pa_AbortStream(s);
    Pa_CloseStream(s);
    // Clearing the handle makes a second close return at the top instead of touching a freed
    // stream.
    stream = AudioStream{};
}

}  // namespace bft8_cli
