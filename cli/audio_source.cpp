#include "audio_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace bft8_cli {

namespace {

// A stream longer than this is refused rather than filling the disk (about 3 hours of 16-bit
// 48 kHz mono).
constexpr long long max_stream_bytes = 1LL << 30;
constexpr size_t chunk_frames = 4096;

std::string rate_range_text() {
    return std::to_string(min_input_rate) + " to " + std::to_string(max_input_rate) + " Hz";
}

// Copies a stream (standard input, a FIFO, a character device) into an unnamed temporary file, so
// that formats libsndfile can only read with seeking (FLAC, Ogg, MP3) work from a pipe too.
bool spool_stream(int fd, AudioSource& source, std::string& error) {
    source.spool = std::tmpfile();
    if (!source.spool) {
        error = std::string("cannot make a temporary file for the stream: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(65536);
    long long total = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("read error: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        total += got;
        if (total > max_stream_bytes) {
            error = "the stream is longer than " + std::to_string(max_stream_bytes >> 20) +
                    " MiB; save it to a file and decode that";
            return false;
        }
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), source.spool) != static_cast<size_t>(got)) {
            error = "cannot store the stream in a temporary file (disk full?)";
            return false;
        }
    }
    if (total == 0) {
        error = "it is empty";
        return false;
    }
    if (std::fflush(source.spool) != 0 || std::fseek(source.spool, 0, SEEK_SET) != 0) {
        error = "cannot store the stream in a temporary file";
        return false;
    }
    return true;
}

// Opens a path for reading (fd, or source.spool for a stream, which is copied on the way); false
// with the reason in the user's terms when it cannot be.
bool open_path(const std::string& path, AudioSource& source, int& fd, std::string& error) {
    if (path == "-") {
        fd = STDIN_FILENO;
        return spool_stream(fd, source, error);
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "it is a directory";
        return false;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == EACCES ? "no permission to read it" : std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        if (st.st_size == 0) {
            ::close(fd);
            error = "it is empty";
            return false;
        }
        return true;
    }
    bool ok = spool_stream(fd, source, error);
    ::close(fd);
    fd = -1;
    return ok;
}

SF_INFO raw_info(const RawInput& raw) {
    SF_INFO info{};
    info.samplerate = raw.rate;
    info.channels = 1;
    info.format =
            SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (raw.kind == RawKind::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    return info;
}

// Reads one chunk of the file, mixed to mono, onto source.mono; false at the end of the file.
bool read_file_chunk(AudioSource& source, std::string& error) {
    std::vector<float> interleaved(chunk_frames * static_cast<size_t>(source.channels));
    sf_count_t got = sf_readf_float(source.file, interleaved.data(), static_cast<sf_count_t>(chunk_frames));
    if (got <= 0) {
        if (sf_error(source.file) != SF_ERR_NO_ERROR) error = sf_strerror(source.file);
        return false;
    }
    for (sf_count_t f = 0; f < got; ++f) {
        double sum = 0.0;
        for (int c = 0; c < source.channels; ++c) sum += interleaved[static_cast<size_t>(f * source.channels + c)];
        // A sample that is not a number carries no signal; zero keeps every later stage defined.
        float mono = static_cast<float>(sum / source.channels);
        source.mono.push_back(std::isfinite(mono) ? mono : 0.0f);
    }
    return true;
}

// Moves what source.mono holds to source.ready, through the converter when there is one.
bool convert_pending(AudioSource& source, std::string& error) {
    if (!source.converter) {
        source.ready.insert(source.ready.end(), source.mono.begin(), source.mono.end());
        source.mono.clear();
        source.ended = source.file_ended;
        return true;
    }
    const double ratio = static_cast<double>(source.rate) / source.file_rate;
    std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(source.mono.size() + 64) * ratio)) + 64);
    SRC_DATA data{};
    data.data_in = source.mono.data();
    data.input_frames = static_cast<long>(source.mono.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    data.end_of_input = source.file_ended ? 1 : 0;
    int rc = src_process(source.converter, &data);
    if (rc != 0) {
        error = std::string("resampling failed: ") + src_strerror(rc);
        return false;
    }
    source.mono.erase(source.mono.begin(), source.mono.begin() + data.input_frames_used);
    source.ready.insert(source.ready.end(), out.begin(), out.begin() + data.output_frames_gen);
    // At the end the converter is drained: done once it produces nothing more from nothing left.
    if (source.file_ended && source.mono.empty() && data.output_frames_gen == 0) source.ended = true;
    return true;
}

}  // namespace

AudioSource::~AudioSource() {
    if (converter) src_delete(converter);
    if (file) sf_close(file);
    if (spool) std::fclose(spool);
}

bool open_audio(const std::string& path, const RawInput& raw, AudioSource& source, std::string& error) {
    source.name = path == "-" ? "standard input" : path;
    int fd = -1;
    if (!open_path(path, source, fd, error)) return false;
    SF_INFO info = raw.kind == RawKind::none ? SF_INFO{} : raw_info(raw);
    // The file descriptor of a path is the handle's to close; the spool's stays the FILE's.
    if (source.spool)
        source.file = sf_open_fd(fileno(source.spool), SFM_READ, &info, SF_FALSE);
    else
        source.file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!source.file) {
        if (!source.spool) ::close(fd);
        error = std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")";
        return false;
    }
    if (info.channels < 1) {
        error = "it has no audio channels";
        return false;
    }
    if (info.samplerate < min_input_rate || info.samplerate > max_input_rate) {
        error = "its sample rate of " + std::to_string(info.samplerate) + " Hz is outside the " + rate_range_text() +
                " the tool reads";
        return false;
    }
    source.channels = info.channels;
    source.file_rate = info.samplerate;
    source.rate = info.samplerate;
    // Only a guide for progress: a header may declare any length, and the slots go by what is read.
    source.file_frames = info.frames > 0 && info.frames < SF_COUNT_MAX ? static_cast<long long>(info.frames) : -1;
    return true;
}

bool set_working_rate(AudioSource& source, int rate, std::string& error) {
    if (source.converter) {
        src_delete(source.converter);
        source.converter = nullptr;
    }
    source.rate = rate;
    if (rate == source.file_rate) return true;
    int rc = 0;
    // Far above the decoders' rates the plain sinc converter is twice as fast and still flat well
    // past the 3100 Hz the decoders look at.
    int quality = source.file_rate > max_decoder_rate ? SRC_SINC_FASTEST : SRC_SINC_MEDIUM_QUALITY;
    source.converter = src_new(quality, 1, &rc);
    if (!source.converter) {
        error = std::string("cannot set up the rate conversion: ") + src_strerror(rc);
        return false;
    }
    return true;
}

long read_frames(AudioSource& source, size_t max_frames, std::vector<float>& out, std::string& error) {
    size_t appended = 0;
    while (appended < max_frames) {
        if (source.ready_from < source.ready.size()) {
            size_t take = std::min(max_frames - appended, source.ready.size() - source.ready_from);
            auto first = source.ready.begin() + static_cast<long>(source.ready_from);
            out.insert(out.end(), first, first + static_cast<long>(take));
            source.ready_from += take;
            appended += take;
            continue;
        }
        source.ready.clear();
        source.ready_from = 0;
        if (source.ended) break;
        std::string read_error;
        if (!source.file_ended && !read_file_chunk(source, read_error)) {
            if (!read_error.empty()) {
                error = read_error;
                return -1;
            }
            source.file_ended = true;
        }
        if (!convert_pending(source, error)) return -1;
    }
    return static_cast<long>(appended);
}

bool read_audio(const std::string& path, double max_seconds, Audio& out, std::string& error) {
    AudioSource source;
    if (!open_audio(path, RawInput{}, source, error)) return false;
    int rate = source.file_rate <= max_decoder_rate ? source.file_rate : 12000;
    if (!set_working_rate(source, rate, error)) return false;
    out.samples.clear();
    out.sample_rate = rate;
    if (read_frames(source, static_cast<size_t>(std::ceil(max_seconds * rate)), out.samples, error) < 0) return false;
    if (out.samples.empty()) {
        error = "it holds no audio";
        return false;
    }
    return true;
}

}  // namespace bft8_cli
