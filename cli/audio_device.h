// Sound devices through PortAudio: the list of devices, choosing one by number or name, and mono
// 32-bit float streams with blocking reads and writes. PortAudio is started once per command with
// audio_start and stopped with audio_stop.
#pragma once

#include <string>
#include <vector>

#include "listen_run.h"

namespace bft8_cli {

// Starts PortAudio. Probing the host systems prints their complaints (no JACK server, unused ALSA
// plugins) to stderr; they are silenced unless BFT8_AUDIO_DEBUG is set.
bool audio_start(std::string& error);
void audio_stop();

struct DeviceInfo {
    int index = 0;
    std::string name, host;
    int inputs = 0, outputs = 0;  // channels
    double default_rate = 0;
    bool default_input = false, default_output = false;
};

std::vector<DeviceInfo> list_devices();

// The device wanted: its number in the list, or a part of its name (any case; the first
// device with the channels needed). "" is the default device. -1 with a reason when there is none.
int find_device(const std::string& wanted, bool input, std::string& error);

struct AudioStream {
    void* stream = nullptr;  // PaStream
    int rate = 0;
    double latency = 0;  // s
};

// Opens and starts a mono stream on the device at the first of the rates it accepts. False with a
// reason when it takes none.
bool open_input(int device, const std::vector<int>& rates, AudioStream& stream, std::string& error);
bool open_output(int device, const std::vector<int>& rates, AudioStream& stream, std::string& error);

// A CaptureSource reading from an open input stream.
CaptureSource capture_source(AudioStream& stream);

// Writes all frames, blocking while the device plays. False with a reason when the device failed.
bool write_output(AudioStream& stream, const float* samples, long frames, std::string& error);

// Stops the stream after what was written has played (drain) or at once, and closes it.
void close_stream(AudioStream& stream, bool drain);

}  // namespace bft8_cli
