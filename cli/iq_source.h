// IQ input of `bft8 skim`: complex baseband samples around a centre frequency, from a headerless
// recording or standard input (interleaved I then Q: unsigned 8-bit as RTL receivers write it,
// signed 8-bit, signed 16-bit or 32-bit float), a two-channel sound file (WAV, FLAC or anything
// libsndfile reads: the left channel is I, the right Q), or a SigMF recording whose metadata gives
// the sample type, rate, centre frequency and start time. Samples come out as complex floats scaled
// to about +-1 at full scale, piece by piece, so a recording of any length is never held whole.
#pragma once

#include <sndfile.h>

#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace bft8_cli {

using Iq = std::complex<float>;

// How the samples are stored: one component's type and byte order; complex samples are I then Q.
enum class IqType { u8, i8, i16, f32 };

struct IqFormat {
    IqType type = IqType::f32;
    bool big_endian = false;
};

// "cu8", "ci8", "ci16", "ci16_le", "ci16_be", "cf32", "cf32_le", "cf32_be" (SigMF's names of the
// complex types, the little-endian ones also without their suffix). False when the name is unknown
// or names a type the tool does not read (real samples, 32- and 64-bit integers, 64-bit floats).
bool parse_iq_format(const std::string& name, IqFormat& format);
// Bytes of one complex sample.
int iq_sample_bytes(const IqFormat& format);

// What the caller knows of the input. rate and centre are required for headerless input and for
// sound files (whose header holds no centre frequency); SigMF recordings carry their own, and a
// value given here overrides theirs.
struct IqOpenOptions {
    std::string format;  // parse_iq_format's names; "" for headerless input means cu8
    double rate = 0;     // Hz
    double centre = 0;   // Hz
};

struct IqSource {
    std::string name;
    double rate = 0;           // Hz
    double centre = 0;         // Hz
    double start_utc = 0;      // UTC of the first sample, when known
    bool has_start = false;    // SigMF gave core:datetime
    std::FILE* raw = nullptr;  // headerless and SigMF input
    bool owns_raw = false;     // false for standard input
    IqFormat format;           // of raw
    SNDFILE* sound = nullptr;  // a two-channel sound file
    std::vector<unsigned char> bytes;
    std::vector<float> frames;

    IqSource() = default;
    IqSource(const IqSource&) = delete;
    IqSource& operator=(const IqSource&) = delete;
    ~IqSource();
};

// Opens path ("-" for standard input): a name ending in .sigmf-meta or .sigmf-data (or a base name
// beside both) is read as SigMF, one ending in .wav, .flac, .ogg, .aiff or .caf as a sound file,
// anything else as headerless samples. False with the reason: no such file, metadata that is not
// SigMF or names no complex type the tool reads, a sound file without two channels, no rate or
// centre frequency.
bool iq_open(const std::string& path, const IqOpenOptions& options, IqSource& source, std::string& error);

// Reads up to max samples into out. Returns the number read (0 once the input has ended; a last
// partial sample is dropped) or -1 with error set.
long iq_read(IqSource& source, Iq* out, long max, std::string& error);

// Writes samples as headerless interleaved IQ of the format (the synthetic recordings of tests and
// benchmarks); u8 and i16 are rounded and clipped at full scale.
bool iq_write_raw(std::FILE* file, const IqFormat& format, const Iq* samples, size_t count, std::string& error);

// Writes the metadata of a SigMF recording of one capture: its datatype, rate, centre frequency and
// start time (UTC seconds, written to the millisecond).
bool write_sigmf_meta(const std::string& path, const IqFormat& format, double rate, double centre, double start_utc,
                      std::string& error);

}  // namespace bft8_cli
