// Audio files through libsndfile: any format it reads, mixed down to mono; written as 16-bit PCM or
// 32-bit float in the container the file name's extension names.
#pragma once

#include <string>
#include <vector>

namespace bft8_cli {

struct Audio {
    std::vector<float> samples;  // mono
    int sample_rate = 0;
};

// Reads at most max_seconds of the file from its start (the decoders look at one slot only), mixing
// every channel into one by averaging. On failure returns false with error naming the reason.
bool read_audio(const std::string& path, double max_seconds, Audio& out, std::string& error);

enum class SampleFormat { pcm16, float32 };

// The libsndfile major format for the file name's extension (".wav", ".flac", ...), or 0.
int container_for_path(const std::string& path);

// Checks that the container named by path can hold the sample format; false with a reason if not.
bool output_format_ok(const std::string& path, SampleFormat format, int sample_rate, std::string& error);

// Writes mono samples; 16-bit output clips at full scale instead of wrapping around.
bool write_audio(const std::string& path, const std::vector<float>& samples, int sample_rate,
                 SampleFormat format, std::string& error);

}  // namespace bft8_cli
