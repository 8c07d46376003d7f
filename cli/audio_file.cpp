/*
 * Turns mono float samples into an audio file. output_format_for settles a libsndfile format from
 * the path, the sample format and the rate, and write_audio encodes with it into memory and passes
 * the finished bytes to write_whole_file. The encoder reaches that memory through virtual I/O
 * callbacks, which share one MemoryFile as their buffer and position. A format of 0 means that
 * none fits.
 */
#include "audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"

namespace bft8_cli {

namespace {

// Names libsndfile's own list does not give, or gives to another format first.
struct ExtraName {
    const char* extension;
    int format;  // major, or major | subtype for a codec with a fixed subtype
    const char* name;
};

// Searched before libsndfile's list, so these entries win. Extensions are lower case without the
// dot, as lower_extension returns them. An entry with a subtype is later treated as a fixed codec,
// which refuses float samples; one without gets its subtype from the sample format.
constexpr ExtraName extra_names[] = {
        {"wav", SF_FORMAT_WAV, "WAV"},
        {"wave", SF_FORMAT_WAV, "WAV"},
        {"aif", SF_FORMAT_AIFF, "AIFF"},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"},
        {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Ogg Opus"},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3"},
};

std::string lower_extension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "out.d/take" has no extension, while
    // "out.d/Take.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The format named by an extension: the table above, then libsndfile's list of major formats.
int format_named(const std::string& ext, std::string& format_name) {
    for (const auto& e : extra_names) {
        if (ext == e.extension) {
            format_name = e.name;
            return e.format;
        }
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field carries the list index into the call, and the call replaces it with the format
        // code.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension) continue;
        if (ext == info.extension) {
            format_name = info.name;
            return info.format;
        }
    }
    return 0;
}

// Memory sink for libsndfile's virtual I/O: formats that seek back to finish their header work.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

sf_count_t vio_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_CUR   ? m->position
                      : whence == SEEK_END ? static_cast<sf_count_t>(m->bytes.size())
                                           : 0;
    // A seek before the start is refused and leaves the position alone. One past the end is
    // allowed; the next write then fills the gap with zeros.
    if (base + offset < 0) return -1;
    m->position = base + offset;
    return m->position;
}

sf_count_t vio_read(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
    // With 10 bytes held, a read of 4 at position 8 gives 2, and at position 12 the negative
    // remainder becomes 0.
    sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - m->position));
    if (n > 0) std::memcpy(out, m->bytes.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}

sf_count_t vio_write(const void* in, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    size_t end = static_cast<size_t>(m->position + count);
    // The buffer grows only when a write passes its end, so a header rewritten at position 0 keeps
    // the audio after it: 44 bytes written over the start of 100 leave 100.
    if (end > m->bytes.size()) m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->position, in, static_cast<size_t>(count));
    m->position += count;
    return count;
}

sf_count_t vio_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// Encodes the samples into memory; false with libsndfile's reason.
bool encode_to_memory(const std::vector<float>& samples, int sample_rate, int format, MemoryFile& memory,
                      std::string& error) {
    SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = format;
    // The address of memory comes back as the user pointer in each callback, so memory must live
    // until sf_close.
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) {
        error = sf_strerror(nullptr);
        return false;
    }
    // Has to precede the writing, as it governs how floats beyond full scale are converted.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_count_t n = static_cast<sf_count_t>(samples.size());
    bool ok = sf_writef_float(file, samples.data(), n) == n;
    if (!ok) error = sf_strerror(file);
    // Closing lets the encoder write its last data and header, so the bytes are complete only
    // afterwards. It also runs after a failed write, to free the handle, and then the earlier
    // reason is kept.
    if (sf_close(file) != 0 && ok) {
        error = "the encoder could not finish the file";
        ok = false;
    }
    return ok;
}

}  // namespace

int output_format_for(const std::string& path, SampleFormat format, int sample_rate, std::string& error) {
    std::string name = "WAV";
    int chosen = SF_FORMAT_WAV;
    if (path != "-") {
        std::string ext = lower_extension(path);
        chosen = ext.empty() ? 0 : format_named(ext, name);
        if (chosen == 0) {
            error = "cannot tell the audio format from the name '" + path + "'" +
                    (ext.empty() ? "" : ": this libsndfile knows no format '." + ext + "'") +
                    " (use .wav, .flac, .ogg, .opus, .mp3, .aiff, .caf, .au, ...)";
            return 0;
        }
    }
    // Subtype bits are set only by table entries such as "ogg". A major format from libsndfile's
    // list, such as FLAC, has none and gets 16-bit PCM or float below; sf_format_check then
    // rejects pairs like FLAC with float.
    const bool fixed_codec = (chosen & SF_FORMAT_SUBMASK) != 0;
    if (fixed_codec && format == SampleFormat::float32) {
        error = name + " stores compressed audio, not float samples: leave out --float";
        return 0;
    }
    if (!fixed_codec) chosen |= format == SampleFormat::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = chosen;
    if (!sf_format_check(&info)) {
        error = name + " cannot hold " + (format == SampleFormat::float32 ? "float" : "16-bit") + " samples" +
                (format == SampleFormat::float32 ? " (leave out --float)" : "");
        return 0;
    }
    // Some encoders take only certain rates (Opus: 8, 12, 16, 24 or 48 kHz); a trial run says.
    MemoryFile trial;
    // With no samples the write of 0 frames counts as complete, so only opening or closing the
    // encoder can fail here.
    if (!encode_to_memory({}, sample_rate, chosen, trial, error)) {
        error = name + " cannot be written at " + std::to_string(sample_rate) + " Hz: " + error;
        return 0;
    }
    return chosen;
}

bool write_audio(const std::string& path, const std::vector<float>& samples, int sample_rate, SampleFormat format,
                 std::string& error) {
    // The format is worked out afresh, trial included, so callers need not have asked for it
    // beforehand.
    int chosen = output_format_for(path, format, sample_rate, error);
    if (chosen == 0) return false;
    MemoryFile memory;
    if (!encode_to_memory(samples, sample_rate, chosen, memory, error)) return false;
    return write_whole_file(path, memory.bytes.data(), memory.bytes.size(), error);
}

}  // namespace bft8_cli
