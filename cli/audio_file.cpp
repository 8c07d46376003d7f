#include "audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace bft8_cli {

namespace {

// Closes the handle on every return path.
struct SndFile {
    SNDFILE* handle = nullptr;
    ~SndFile() {
        if (handle) sf_close(handle);
    }
};

struct ContainerName {
    const char* extension;
    int format;
};

constexpr ContainerName containers[] = {
    {".wav", SF_FORMAT_WAV},   {".wave", SF_FORMAT_WAV}, {".flac", SF_FORMAT_FLAC},
    {".aif", SF_FORMAT_AIFF},  {".aiff", SF_FORMAT_AIFF}, {".au", SF_FORMAT_AU},
    {".caf", SF_FORMAT_CAF},   {".w64", SF_FORMAT_W64},  {".rf64", SF_FORMAT_RF64},
    {".ogg", SF_FORMAT_OGG},
};

std::string lower_extension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

int subformat_for(int container, SampleFormat format) {
    if (container == SF_FORMAT_OGG) return SF_FORMAT_VORBIS;
    return format == SampleFormat::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
}

}  // namespace

bool read_audio(const std::string& path, double max_seconds, Audio& out, std::string& error) {
    SF_INFO info{};
    SndFile file;
    file.handle = sf_open(path.c_str(), SFM_READ, &info);
    if (!file.handle) {
        error = sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        error = "no audio channels or no sample rate";
        return false;
    }
    // Frames to read: the whole file, or max_seconds of it when the length is unknown or longer.
    sf_count_t limit = static_cast<sf_count_t>(std::ceil(max_seconds * info.samplerate));
    sf_count_t wanted = info.frames > 0 ? std::min(info.frames, limit) : limit;
    std::vector<float> interleaved;
    std::vector<float> chunk(static_cast<size_t>(4096) * static_cast<size_t>(info.channels));
    out.samples.clear();
    out.samples.reserve(static_cast<size_t>(wanted));
    out.sample_rate = info.samplerate;
    sf_count_t done = 0;
    while (done < wanted) {
        sf_count_t ask = std::min<sf_count_t>(4096, wanted - done);
        sf_count_t got = sf_readf_float(file.handle, chunk.data(), ask);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            double sum = 0.0;
            for (int c = 0; c < info.channels; ++c) sum += chunk[static_cast<size_t>(f * info.channels + c)];
            // A sample that is not a number carries no signal; zero keeps every later stage defined.
            float mono = static_cast<float>(sum / info.channels);
            out.samples.push_back(std::isfinite(mono) ? mono : 0.0f);
        }
        done += got;
    }
    if (sf_error(file.handle) != SF_ERR_NO_ERROR) {
        error = sf_strerror(file.handle);
        return false;
    }
    if (out.samples.empty()) {
        error = "the file holds no audio";
        return false;
    }
    return true;
}

int container_for_path(const std::string& path) {
    std::string ext = lower_extension(path);
    for (const auto& c : containers)
        if (ext == c.extension) return c.format;
    return 0;
}

bool output_format_ok(const std::string& path, SampleFormat format, int sample_rate, std::string& error) {
    int container = container_for_path(path);
    if (container == 0) {
        error = "cannot tell the audio format from the name '" + path +
                "' (use .wav, .flac, .aiff, .au, .caf, .w64, .rf64 or .ogg)";
        return false;
    }
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = container | subformat_for(container, format);
    if (!sf_format_check(&info)) {
        error = std::string("this file format cannot hold ") +
                (format == SampleFormat::float32 ? "float" : "16-bit") + " samples at " +
                std::to_string(sample_rate) + " Hz";
        return false;
    }
    return true;
}

bool write_audio(const std::string& path, const std::vector<float>& samples, int sample_rate,
                 SampleFormat format, std::string& error) {
    if (!output_format_ok(path, format, sample_rate, error)) return false;
    int container = container_for_path(path);
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = container | subformat_for(container, format);
    SndFile file;
    file.handle = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file.handle) {
        error = sf_strerror(nullptr);
        return false;
    }
    sf_command(file.handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_count_t n = static_cast<sf_count_t>(samples.size());
    if (sf_writef_float(file.handle, samples.data(), n) != n) {
        error = sf_strerror(file.handle);
        return false;
    }
    if (sf_close(file.handle) != 0) {
        file.handle = nullptr;
        error = "could not finish writing the file";
        return false;
    }
    file.handle = nullptr;
    return true;
}

}  // namespace bft8_cli
