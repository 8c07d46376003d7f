// Audio input of the decoding commands: a file, a FIFO or standard input ("-"), in any format
// libsndfile reads or as raw PCM, mixed down to mono and converted to the rate the decoders work
// at. It is read piece by piece, so no input is ever held whole, whatever length or sample rate its
// header declares.
#pragma once

#include <samplerate.h>
#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bft8_cli {

// Sample rates the tool reads. Above the top one a slot would take more than a quarter of a
// gigabyte of samples and the converter cannot reach 12000 Hz in one step (at most 1:256); below
// the bottom one no FT8 or FT4 signal fits under half the rate.
constexpr int min_input_rate = 1000;
constexpr int max_input_rate = 3072000;
// The decoders' top rate; input above it is converted to 12000 Hz.
constexpr int max_decoder_rate = 384000;

enum class RawKind { none, float32, int16 };

// Headerless little-endian mono PCM: the sample type and the rate the caller states.
struct RawInput {
    RawKind kind = RawKind::none;
    int rate = 0;
};

struct AudioSource {
    std::string name;  // as the user gave it; "standard input" for "-"
    SNDFILE* file = nullptr;
    std::FILE* spool = nullptr;  // a stream copied to an unnamed temporary file, so any format reads
    int channels = 0;
    int file_rate = 0;           // the rate stored in the file
    long long file_frames = -1;  // frames the file's header declares; -1 when unknown (a stream)
    int rate = 0;                // the rate read_frames delivers
    SRC_STATE* converter = nullptr;
    std::vector<float> mono;   // frames read from the file and not yet converted
    std::vector<float> ready;  // frames at the working rate not yet delivered
    size_t ready_from = 0;
    bool file_ended = false;
    bool ended = false;

    AudioSource() = default;
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;
    ~AudioSource();
};

// Opens path ("-" for standard input). A failure names its reason: no such file, a directory, no
// read permission, an empty file, not audio, a rate outside min_input_rate..max_input_rate.
bool open_audio(const std::string& path, const RawInput& raw, AudioSource& source, std::string& error);

// Makes read_frames deliver samples at rate (converted from the file's rate when they differ).
bool set_working_rate(AudioSource& source, int rate, std::string& error);

// Appends up to max_frames mono samples at the working rate to out. Returns the number appended (0
// once the input has ended) or -1 with error set when the input cannot be read on.
long read_frames(AudioSource& source, size_t max_frames, std::vector<float>& out, std::string& error);

struct Audio {
    std::vector<float> samples;  // mono
    int sample_rate = 0;
};

// Reads at most max_seconds from the start of path, at the file's own rate when the decoders take
// it, else at 12000 Hz.
bool read_audio(const std::string& path, double max_seconds, Audio& out, std::string& error);

}  // namespace bft8_cli
