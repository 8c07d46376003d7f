// Audio files written by the tool through libsndfile: mono 16-bit PCM or 32-bit float in the format
// the file name's extension names, as the installed libsndfile knows it (WAV, FLAC, Ogg Vorbis,
// Opus, MP3, AIFF, ...); "-" writes a WAV file to standard output.
#pragma once

#include <string>
#include <vector>

namespace bft8_cli {

enum class SampleFormat { pcm16, float32 };

// The libsndfile format (major and subtype) for writing samples to path, or 0 with the reason
// when the name names no format this libsndfile writes, or the format cannot hold the samples.
int output_format_for(const std::string& path, SampleFormat format, int sample_rate, std::string& error);

// Writes mono samples; 16-bit output clips at full scale instead of wrapping around. The file is
// made whole in memory first, so a refused format leaves no file behind and a pipe needs no seeking.
bool write_audio(const std::string& path, const std::vector<float>& samples, int sample_rate, SampleFormat format,
                 std::string& error);

}  // namespace bft8_cli
