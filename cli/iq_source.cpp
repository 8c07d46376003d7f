/*
 * Opens an IQ input, delivers it as complex floats in pieces, and writes raw IQ and SigMF
 * metadata. iq_open picks one of three openers by the path, and each fills the same IqSource with
 * a rate, a centre and either a raw FILE or a libsndfile handle. iq_read then needs only to see
 * which handle is set, and works through scratch buffers kept in the source, so one source must
 * not be read from two threads at once. A failed open may leave a handle in the source; its
 * destructor closes it. The writers mirror the readers' scaling and byte order, so a recording
 * written here can be read back.
 */
#include "iq_source.h"

#include <time.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "slots.h"

namespace bft8_cli {

namespace {

// Samples converted per read of the underlying file.
constexpr long read_chunk = 65536;

// The size test comes first: without it, s.size() - n would wrap around for a name shorter than
// the tail.
bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string lower(std::string s) {
    // tolower is defined only for unsigned char values and EOF, so a byte of a UTF-8 name above
    // 127 must be cast before the call.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Matches without regard to case, so "REC.WAV" counts, whereas sigmf_base compares its suffixes
// exactly.
bool is_sound_file(const std::string& path) {
    std::string p = lower(path);
    for (const char* ext : {".wav", ".flac", ".ogg", ".aiff", ".aif", ".caf"})
        if (ends_with(p, ext)) return true;
    return false;
}

// Reverses the four bytes, then copies them into the float; memcpy avoids the aliasing and
// alignment trouble of a pointer cast.
float swapped_float(const unsigned char* p) {
    unsigned char b[4] = {p[3], p[2], p[1], p[0]};
    float f;
    std::memcpy(&f, b, 4);
    return f;
}

float component(const IqFormat& f, const unsigned char* p) {
    switch (f.type) {
        // The midpoint of unsigned bytes is 127.5, between two codes: 0 gives -1, 255 gives +1,
        // and 128 gives about 0.004, so no byte reads as exactly zero.
        case IqType::u8: return (static_cast<float>(p[0]) - 127.5f) / 127.5f;
        case IqType::i8: return static_cast<float>(static_cast<signed char>(p[0])) / 128.0f;
        case IqType::i16: {
            // The bytes are joined as an unsigned pattern and the cast to int16_t restores the
            // sign: little-endian 00 80 is 0x8000, which becomes -32768 and so -1.0.
            unsigned v = f.big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
            return static_cast<float>(static_cast<int16_t>(v)) / 32768.0f;
        }
        case IqType::f32: {
            if (f.big_endian) return swapped_float(p);
            // A plain copy, which takes the host to be little-endian, as the swap for big-endian
            // data does.
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
    return 0;
}

// Loads the whole file, so it is meant for metadata, not samples. An empty file succeeds with
// empty text, which the JSON parser then refuses.
bool read_text_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// The base name of a SigMF recording named by either of its files or by the base itself; "" when
// path is none of them.
std::string sigmf_base(const std::string& path) {
    // Either suffix leads to the same base, so the user may name the metadata or the data file.
    // Without a suffix, the path counts as a base only if its metadata file can be opened.
    for (const char* ext : {".sigmf-meta", ".sigmf-data"})
        if (ends_with(path, ext)) return path.substr(0, path.size() - std::strlen(ext));
    std::ifstream probe(path + ".sigmf-meta");
    return probe ? path : "";
}

// The fields of the metadata the reader needs; unknown namespaces are ignored, as SigMF asks.
struct SigmfMeta {
    std::string datatype;
    double rate = 0, centre = 0, start = 0;
    bool has_rate = false, has_centre = false, has_start = false;
    long long header_bytes = 0;
};

// Fills meta from the JSON text. The global object, the datatype and the captures array are
// required; rate, frequency, start time and header length may be absent and then keep their zero
// defaults, which open_sigmf or iq_open judges later.
bool read_sigmf_meta(const std::string& path, SigmfMeta& meta, std::string& error) {
    std::string text;
    if (!read_text_file(path, text)) {
        error = "cannot read '" + path + "'";
        return false;
    }
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
    // below, instead of being thrown.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "'" + path + "' is not JSON";
        return false;
    }
    auto global = doc.find("global");
    if (global == doc.end() || !global->is_object()) {
        error = "'" + path + "' has no SigMF global object";
        return false;
    }
    auto datatype = global->find("core:datatype");
    if (datatype == global->end() || !datatype->is_string()) {
        error = "'" + path + "' names no core:datatype";
        return false;
    }
    meta.datatype = datatype->get<std::string>();
    auto channels = global->find("core:num_channels");
    // A missing count is taken as one channel; a count that is present must be the integer 1,
    // since the reader has no way to separate interleaved channels.
    if (channels != global->end() && (!channels->is_number_integer() || channels->get<long long>() != 1)) {
        error = "'" + path + "' holds more than one channel";
        return false;
    }
    auto rate = global->find("core:sample_rate");
    if (rate != global->end() && rate->is_number()) {
        meta.rate = rate->get<double>();
        meta.has_rate = true;
    }
    auto captures = doc.find("captures");
    if (captures == doc.end() || !captures->is_array()) {
        error = "'" + path + "' has no SigMF captures array";
        return false;
    }
    // The first capture describes the start of the recording; later ones (a retune) are not followed.
    if (!captures->empty() && (*captures)[0].is_object()) {
        const nlohmann::json& first = (*captures)[0];
        auto freq = first.find("core:frequency");
        if (freq != first.end() && freq->is_number()) {
            meta.centre = freq->get<double>();
            meta.has_centre = true;
        }
        auto when = first.find("core:datetime");
        if (when != first.end() && when->is_string()) {
            // RFC 3339 in UTC ("2024-05-01T12:00:00.000Z"), read as the tool reads every UTC time, so
            // that a date or time that does not exist is refused rather than carried over.
            const std::string datetime = when->get<std::string>();
            std::string why;
            // The empty test must precede back(), which is undefined on an empty string. Requiring
            // the Z refuses times with a numeric offset. The reason in why, when there is one,
            // selects the wording of the error.
            if (datetime.empty() || datetime.back() != 'Z' || !parse_utc(datetime, meta.start, &why)) {
                error = "'" + path + "': core:datetime '" + datetime + "' " +
                        (why.empty() ? "is not an RFC 3339 UTC time" : "does not exist: " + why);
                return false;
            }
            meta.has_start = true;
        }
        auto header = first.find("core:header_bytes");
        // A negative or fractional header length is ignored and the data is read from its first
        // byte.
        if (header != first.end() && header->is_number_unsigned()) meta.header_bytes = header->get<long long>();
    }
    return true;
}

// Metadata and datatype are settled before the data file is opened, so a refusal up to that point
// leaves no handle behind.
bool open_sigmf(const std::string& base, const IqOpenOptions& options, IqSource& source, std::string& error) {
    SigmfMeta meta;
    if (!read_sigmf_meta(base + ".sigmf-meta", meta, error)) return false;
    if (!parse_iq_format(meta.datatype, source.format)) {
        error = "'" + base + ".sigmf-meta': datatype '" + meta.datatype + "' is not a complex type the tool reads";
        return false;
    }
    // Zero in the options means not given. With --rate 96000 over metadata of 48000 the source
    // runs at 96000; with neither, the rate stays 0 and is refused below.
    source.rate = options.rate > 0 ? options.rate : meta.rate;
    source.centre = options.centre > 0 ? options.centre : meta.centre;
    source.start_utc = meta.start;
    source.has_start = meta.has_start;
    if (!(source.rate > 0)) {
        error = "no sample rate for '" + base + "' (the metadata names none; give --rate)";
        return false;
    }
    const std::string data = base + ".sigmf-data";
    source.raw = std::fopen(data.c_str(), "rb");
    if (!source.raw) {
        error = "cannot open '" + data + "': " + std::strerror(errno);
        return false;
    }
    // Set as soon as the open succeeds, so that the destructor also closes the file when the seek
    // below fails.
    source.owns_raw = true;
    if (meta.header_bytes > 0 && std::fseek(source.raw, static_cast<long>(meta.header_bytes), SEEK_SET) != 0) {
        error = "'" + data + "' is shorter than its header";
        return false;
    }
    return true;
}

bool open_sound(const std::string& path, const IqOpenOptions& options, IqSource& source, std::string& error) {
    SF_INFO info{};
    source.sound = sf_open(path.c_str(), SFM_READ, &info);
    if (!source.sound) {
        // There is no handle after a failed open, so the error is asked for with a null one, which
        // libsndfile answers with the last open failure.
        error = std::string("cannot read '") + path + "': " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 2) {
        error = "'" + path + "' has " + std::to_string(info.channels) + " channels; IQ needs two (I left, Q right)";
        return false;
    }
    source.rate = options.rate > 0 ? options.rate : info.samplerate;
    // The header holds no centre frequency, so this may still be 0 here; iq_open refuses that case
    // after the opener returns.
    source.centre = options.centre;
    return true;
}

bool open_headerless(const std::string& path, const IqOpenOptions& options, IqSource& source, std::string& error) {
    // The format option is consulted only for this kind of input; SigMF and sound files describe
    // their own samples.
    if (!parse_iq_format(options.format.empty() ? "cu8" : options.format, source.format)) {
        error = "unknown IQ format '" + options.format + "'";
        return false;
    }
    if (path == "-") {
        // owns_raw stays false here, so the destructor leaves standard input open.
        source.raw = stdin;
    } else {
        source.raw = std::fopen(path.c_str(), "rb");
        if (!source.raw) {
            error = "cannot open '" + path + "': " + std::strerror(errno);
            return false;
        }
        source.owns_raw = true;
    }
    source.rate = options.rate;
    source.centre = options.centre;
    return true;
}

// Reads up to max samples into the reused byte buffer, then decodes them. fread blocks until the
// buffer is full, the input ends or an error occurs, so a short count on a pipe means the end
// rather than a pause.
long read_raw(IqSource& s, Iq* out, long max, std::string& error) {
    const int size = iq_sample_bytes(s.format);
    s.bytes.resize(static_cast<size_t>(max) * size);
    size_t got = std::fread(s.bytes.data(), 1, s.bytes.size(), s.raw);
    if (got < s.bytes.size() && std::ferror(s.raw)) {
        error = std::string("read failed: ") + std::strerror(errno);
        return -1;
    }
    // Integer division drops an incomplete last sample: 1003 bytes of ci16, at 4 bytes a sample,
    // give 250 samples and 3 unused bytes. The buffer holds whole samples, so this can happen only
    // at the end.
    const long n = static_cast<long>(got / size);
    const int half = size / 2;
    for (long i = 0; i < n; ++i) {
        const unsigned char* p = s.bytes.data() + static_cast<size_t>(i) * size;
        out[i] = Iq(component(s.format, p), component(s.format, p + half));
    }
    return n;
}

long read_sound(IqSource& s, Iq* out, long max, std::string& error) {
    // libsndfile counts in frames of two floats here, hence twice max; open_sound has already
    // refused other channel counts, which would overrun this buffer.
    s.frames.resize(static_cast<size_t>(max) * 2);
    sf_count_t got = sf_readf_float(s.sound, s.frames.data(), max);
    if (got < 0) {
        error = sf_strerror(s.sound);
        return -1;
    }
    for (sf_count_t i = 0; i < got; ++i) out[i] = Iq(s.frames[2 * i], s.frames[2 * i + 1]);
    return static_cast<long>(got);
}

}  // namespace

// On an unknown name, format is left as it was. Names without a suffix share the little-endian
// entries' meaning.
bool parse_iq_format(const std::string& name, IqFormat& format) {
    struct Named {
        const char* name;
        IqType type;
        bool big_endian;
    };
    static const Named names[] = {
            {"cu8", IqType::u8, false},      {"ci8", IqType::i8, false},     {"ci16", IqType::i16, false},
            {"ci16_le", IqType::i16, false}, {"ci16_be", IqType::i16, true}, {"cf32", IqType::f32, false},
            {"cf32_le", IqType::f32, false}, {"cf32_be", IqType::f32, true},
    };
    for (const Named& n : names)
        if (name == n.name) {
            format.type = n.type;
            format.big_endian = n.big_endian;
            return true;
        }
    return false;
}

int iq_sample_bytes(const IqFormat& format) {
    switch (format.type) {
        case IqType::u8:
        case IqType::i8: return 2;
        case IqType::i16: return 4;
        case IqType::f32: return 8;
    }
    return 8;
}

IqSource::~IqSource() {
    if (raw && owns_raw) std::fclose(raw);
    if (sound) sf_close(sound);
}

// Fills a fresh source; any handle already in it would be overwritten without being closed.
bool iq_open(const std::string& path, const IqOpenOptions& options, IqSource& source, std::string& error) {
    source.name = path == "-" ? "standard input" : path;
    bool ok;
    // SigMF is tried before the sound suffixes, so "a.wav" with "a.wav.sigmf-meta" beside it opens
    // as SigMF. Standard input skips the probe.
    std::string base = path == "-" ? "" : sigmf_base(path);
    if (!base.empty())
        ok = open_sigmf(base, options, source, error);
    else if (is_sound_file(path))
        ok = open_sound(path, options, source, error);
    else
        ok = open_headerless(path, options, source, error);
    if (!ok) return false;
    // Written as a negated comparison so that NaN is refused along with zero and negative values;
    // isfinite then catches infinity.
    if (!(source.rate > 0) || !std::isfinite(source.rate)) {
        error = "no sample rate for '" + source.name + "' (give --rate)";
        return false;
    }
    if (!(source.centre > 0) || !std::isfinite(source.centre)) {
        error = "no centre frequency for '" + source.name + "' (give --centre)";
        return false;
    }
    return true;
}

long iq_read(IqSource& source, Iq* out, long max, std::string& error) {
    long total = 0;
    while (total < max) {
        // The cap bounds the scratch buffers whatever max is: at most 65536 * 8 = 524288 bytes for
        // cf32. A request for 150000 samples runs as 65536, 65536 and 18928.
        long want = std::min(read_chunk, max - total);
        long n = source.sound ? read_sound(source, out + total, want, error)
                              : read_raw(source, out + total, want, error);
        // Samples from earlier chunks of this call are already in out, but their number is not
        // reported when a later chunk fails.
        if (n < 0) return -1;
        total += n;
        // Both readers fill the request unless the input has ended, so a short chunk ends the
        // loop.
        if (n < want) break;
    }
    return total;
}

bool iq_write_raw(std::FILE* file, const IqFormat& format, const Iq* samples, size_t count, std::string& error) {
    const int size = iq_sample_bytes(format);
    std::vector<unsigned char> bytes(count * size);
    // Encodes one component, the inverse of component(). Values are clamped before rounding so
    // that the narrowing casts stay in range.
    auto put = [&](unsigned char* p, float v) {
        switch (format.type) {
            case IqType::u8:
                // Silence lands on 127.5 and rounds away from zero to 128; -1 gives 0 and +1 gives
                // 255.
                p[0] = static_cast<unsigned char>(std::lround(std::fmin(255.f, std::fmax(0.f, v * 127.5f + 127.5f))));
                break;
            case IqType::i8:
                p[0] = static_cast<unsigned char>(
                        static_cast<signed char>(std::lround(std::fmin(127.f, std::fmax(-128.f, v * 128.f)))));
                break;
            case IqType::i16: {
                // The positive side has one code fewer than the negative: +1.0 scales to 32768 and
                // is clipped to 32767, while -1.0 fits as -32768.
                auto w = static_cast<uint16_t>(
                        static_cast<int16_t>(std::lround(std::fmin(32767.f, std::fmax(-32768.f, v * 32768.f)))));
                p[format.big_endian ? 1 : 0] = static_cast<unsigned char>(w & 0xff);
                p[format.big_endian ? 0 : 1] = static_cast<unsigned char>(w >> 8);
                break;
            }
            case IqType::f32: {
                unsigned char b[4];
                std::memcpy(b, &v, 4);
                for (int i = 0; i < 4; ++i) p[i] = format.big_endian ? b[3 - i] : b[i];
                break;
            }
        }
    };
    for (size_t i = 0; i < count; ++i) {
        unsigned char* p = bytes.data() + i * size;
        // NaN is not a level a receiver can deliver; it is written as zero so the rounding is defined.
        float re = std::isfinite(samples[i].real()) ? samples[i].real() : 0.f;
        float im = std::isfinite(samples[i].imag()) ? samples[i].imag() : 0.f;
        put(p, re);
        put(p + size / 2, im);
    }
    // The whole block goes out in one call, so a failure may leave part of it in the file.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        error = std::string("write failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool write_sigmf_meta(const std::string& path, const IqFormat& format, double rate, double centre, double start_utc,
                      std::string& error) {
    // Indexed by the enum's value, so the order must follow IqType; a type added there needs its
    // name here too.
    const char* names[] = {"cu8", "ci8", "ci16", "cf32"};
    std::string datatype = names[static_cast<int>(format.type)];
    // Only the multi-byte types carry a byte order suffix, giving "ci16_le" but plain "cu8";
    // parse_iq_format accepts each of these names.
    if (format.type == IqType::i16 || format.type == IqType::f32) datatype += format.big_endian ? "_be" : "_le";
    // floor rather than truncation keeps the fraction non-negative for times before 1970: -0.25
    // splits into -1 s and 750 ms.
    time_t whole = static_cast<time_t>(std::floor(start_utc));
    tm t{};
    gmtime_r(&whole, &t);
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(std::lround((start_utc - static_cast<double>(whole)) * 1000)) % 1000);
    nlohmann::json doc = {
            {"global",
             {{"core:datatype", datatype},
              {"core:version", "1.2.0"},
              {"core:sample_rate", rate},
              {"core:recorder", "bft8"}}},
            {"captures",
             nlohmann::json::array({{{"core:sample_start", 0}, {"core:frequency", centre}, {"core:datetime", when}}})},
            {"annotations", nlohmann::json::array()},
    };
    std::ofstream out(path);
    out << doc.dump(2) << '\n';
    // A stream that could not be opened stays failed through the write, so this one test covers
    // that case as well.
    if (!out) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace bft8_cli
