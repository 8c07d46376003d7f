// A recording in place of the sound device of `bft8 listen --replay`: a sound file libsndfile reads,
// or headerless PCM from a file, a FIFO or standard input read as it arrives (so a receiver's
// pipe or a long soak feeds the listening loop without being stored first). The recording's own
// sample count is its clock: its first sample is at a given UTC and each sample read moves the
// clock on by one sample period. It plays either in real time, as a sound card would deliver it,
// or as fast as the decoder goes (the listening loop waits for each slot's passes before reading
// on, so nothing is dropped).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_source.h"
#include "listen_run.h"
#include "slot_clock.h"

namespace bft8_cli {

struct ReplaySource {
    std::string name;
    double start_utc = 0;      // of the first sample
    bool paced = false;        // real time; else as fast as the decoder goes
    int rate = 0;              // Hz delivered
    AudioSource sound;         // a sound file
    std::FILE* raw = nullptr;  // headerless PCM
    bool owns_raw = false;
    RawKind raw_kind = RawKind::none;
    std::vector<unsigned char> bytes;
    std::vector<float> frames;
    std::atomic<long long> delivered{0};  // samples given to the loop; read by the decoding thread's clock
    std::chrono::steady_clock::time_point began;

    ReplaySource() = default;
    ReplaySource(const ReplaySource&) = delete;
    ReplaySource& operator=(const ReplaySource&) = delete;
    ~ReplaySource();
};

// Opens path ("-" for standard input): headerless PCM when raw names a kind, else a sound file
// (delivered at its own rate when the decoders take it, else converted to 12000 Hz). False with the
// reason when it cannot be read.
bool replay_open(const std::string& path, const RawInput& raw, double start_utc, bool paced, ReplaySource& source,
                 std::string& error);

// The capture source and the clock that follow the recording.
CaptureSource replay_capture(ReplaySource& source);
UtcClock replay_clock(ReplaySource& source);

}  // namespace bft8_cli
