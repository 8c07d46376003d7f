/*
 * Turns slot audio and decoded records into message headers and bodies, and back again on the
 * receiving side. On the way out quantize_audio fills a job's gain and samples, then job_headers
 * and job_body write it; read_job checks and rebuilds it, and job_audio returns the floating-point
 * window. Results travel the same way through result_headers, result_body and read_result. Both
 * kinds share one set of identifying headers, written by key_headers and checked by read_key, so
 * the two must change together. No state is kept between calls, but quantize_audio has to run
 * before job_headers, which sends the gain.
 */
#include "slot_job.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bft8_cli {

namespace {

// The loudest sample of a job sits here: a quarter of full scale keeps 12 dB of headroom and
// leaves 13 bits for the noise of a quiet slot.
constexpr float quantize_peak = 8192.0f;
constexpr int sample_bytes = 2;
// The range of a job's gain: full scale divided by either end is still a finite float, so the audio a
// worker rebuilds from any accepted job is finite. Audio louder or quieter than the range allows is
// clipped or rounded to silence instead.
constexpr float min_gain = 1e-30f, max_gain = 1e30f;

// The match is exact, case included, and the first of duplicate headers wins. The pointer refers
// into headers, so it is good only while they stay unchanged.
const char* find_header(const Headers& headers, const char* name) {
    for (const auto& h : headers)
        if (h.first == name) return h.second.c_str();
    return nullptr;
}

// Here and in the other readers the comma expression stores the reason in error and then returns
// false.
bool read_number(const Headers& headers, const char* name, double& value, std::string& error) {
    const char* text = find_header(headers, name);
    if (text == nullptr) return error = std::string("no ") + name + " header", false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    // The whole text must be one number: empty text leaves end at its start, and "12x" leaves it
    // at the x. strtod accepts "inf" and "nan" without setting errno, hence the separate finite
    // test.
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value))
        return error = std::string("malformed ") + name + " header '" + text + "'", false;
    return true;
}

bool read_integer(const Headers& headers, const char* name, long long& value, std::string& error) {
    const char* text = find_header(headers, name);
    if (text == nullptr) return error = std::string("no ") + name + " header", false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0)
        return error = std::string("malformed ") + name + " header '" + text + "'", false;
    return true;
}

// Shared by jobs and results. The outputs may be partly filled when it returns false.
bool read_key(const Headers& headers, JobKey& key, bool& ft4, double& dial, long long& slot_ms, std::string& error) {
    const char* receiver = find_header(headers, "Bft8-Receiver");
    const char* segment = find_header(headers, "Bft8-Segment");
    const char* mode = find_header(headers, "Bft8-Mode");
    if (receiver == nullptr || segment == nullptr || mode == nullptr)
        return error = "no receiver, segment or mode header", false;
    key.receiver = receiver;
    key.segment = segment;
    // Checked before the names are used in a subject or an id: key_subject joins with '.' and
    // job_id with '/', and neither character can occur in an accepted name.
    if (!is_plain_name(key.receiver) || !is_plain_name(key.segment))
        return error = "receiver or segment name with characters other than letters, digits, '-' and '_'", false;
    if (std::strcmp(mode, "FT8") != 0 && std::strcmp(mode, "FT4") != 0)
        return error = std::string("unknown mode '") + mode + "'", false;
    ft4 = std::strcmp(mode, "FT4") == 0;
    return read_number(headers, "Bft8-Dial", dial, error) && read_integer(headers, "Bft8-Slot", slot_ms, error);
}

// Seventeen significant digits bring a double back exactly, so the dial, start time and gain read
// by read_job equal those sent.
std::string format_double(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void key_headers(Headers& h, const JobKey& key, bool ft4, double dial, long long slot_ms) {
    h.emplace_back("Bft8-Receiver", key.receiver);
    h.emplace_back("Bft8-Segment", key.segment);
    h.emplace_back("Bft8-Mode", ft4 ? "FT4" : "FT8");
    h.emplace_back("Bft8-Dial", format_double(dial));
    h.emplace_back("Bft8-Slot", std::to_string(slot_ms));
}

bool read_record_line(const char* line, bool ft4, bft8x_record& r) {
    r = bft8x_record{};
    int consumed = 0;
    // %n is not counted in sscanf's result, so 8 means that all the numbers were read; consumed
    // then marks where the text begins. The text is taken as the rest of the line, because a
    // message contains spaces.
    if (std::sscanf(line, "%f\t%f\t%f\t%d\t%d\t%d\t%d\t%d\t%n", &r.snr, &r.time, &r.freq, &r.decoder, &r.pass, &r.ap,
                    &r.i3, &r.n3, &consumed) != 8)
        return false;
    const char* text = line + consumed;
    const size_t length = std::strlen(text);
    // The text must leave room for its closing zero, which the copy below includes.
    if (length == 0 || length >= sizeof r.text) return false;
    std::memcpy(r.text, text, length + 1);
    // The protocol is not on the line; it comes from the result's mode header.
    r.protocol = ft4 ? BFT8X_FT4 : BFT8X_FT8;
    return std::isfinite(r.snr) && std::isfinite(r.time) && std::isfinite(r.freq);
}

}  // namespace

// The dial is rounded to whole Hz: 14074000.0 with FT8 gives "14074000-FT8", which is_plain_name
// accepts.
std::string segment_name(double dial, bool ft4) { return std::to_string(std::llround(dial)) + (ft4 ? "-FT4" : "-FT8"); }

bool is_plain_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    // unsigned char matters: isalnum is undefined for the negative values a plain char may hold.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
    return true;
}

std::string key_subject(const std::string& prefix, const JobKey& key) {
    return prefix + "." + key.receiver + "." + key.segment;
}

// Built from the key and slot alone, so the same slot of the same segment gets the same id each
// time.
std::string job_id(const JobKey& key, long long slot_ms) {
    return key.receiver + "/" + key.segment + "/" + std::to_string(slot_ms);
}

// Samples that are not finite are left out of the peak and sent as 0. With a peak of 0.5 the gain
// is 8192 / 0.5 = 16384, so 0.5 becomes 8192 and -0.25 becomes -4096. Silence gets gain 1, which
// keeps the division in job_audio defined.
void quantize_audio(const std::vector<float>& audio, SlotJob& job) {
    float peak = 0;
    for (float s : audio)
        if (std::isfinite(s)) peak = std::fmax(peak, std::fabs(s));
    job.gain = peak > 0 ? static_cast<float>(std::fmax(double{min_gain},
                                                       std::fmin(double{max_gain}, quantize_peak / double{peak})))
                        : 1.0f;
    job.samples.resize(audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        const float s = std::isfinite(audio[i]) ? audio[i] * job.gain : 0.0f;
        // Limited before the conversion, since a value beyond 16 bits would not survive it; this
        // takes effect when the gain was held at min_gain.
        job.samples[i] = static_cast<int16_t>(std::lrint(std::fmax(-32767.0f, std::fmin(32767.0f, s))));
    }
}

std::vector<float> job_audio(const SlotJob& job) {
    std::vector<float> audio(job.samples.size());
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(job.samples[i]) / job.gain;
    return audio;
}

Headers job_headers(const SlotJob& job) {
    Headers h;
    key_headers(h, job.key, job.ft4, job.dial, job.slot_ms);
    h.emplace_back("Bft8-Prev-Slot", std::to_string(job.prev_slot_ms));
    h.emplace_back("Bft8-Start", format_double(job.start_time));
    h.emplace_back("Bft8-Gain", format_double(job.gain));
    h.emplace_back("Bft8-Rate", std::to_string(job_rate));
    return h;
}

std::vector<uint8_t> job_body(const SlotJob& job) {
    std::vector<uint8_t> body(job.samples.size() * sample_bytes);
    for (size_t i = 0; i < job.samples.size(); ++i) {
        // Low byte first whatever the machine's own order: -2 is 0xfffe and goes out as fe, ff.
        const uint16_t u = static_cast<uint16_t>(job.samples[i]);
        body[2 * i] = static_cast<uint8_t>(u & 0xff);
        body[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return body;
}

bool read_job(const Headers& headers, const uint8_t* body, int body_size, SlotJob& job, std::string& error) {
    job = SlotJob{};
    if (!read_key(headers, job.key, job.ft4, job.dial, job.slot_ms, error)) return false;
    double gain = 0;
    long long rate = 0;
    if (!read_integer(headers, "Bft8-Prev-Slot", job.prev_slot_ms, error) ||
        !read_number(headers, "Bft8-Start", job.start_time, error) || !read_number(headers, "Bft8-Gain", gain, error) ||
        !read_integer(headers, "Bft8-Rate", rate, error))
        return false;
    if (rate != job_rate) return error = "audio at " + std::to_string(rate) + " Hz, not 12000 Hz", false;
    // These are the same float limits quantize_audio clamps to, so a gain sitting on either end is
    // still accepted. Zero and negative gains fail here, before job_audio could divide by them.
    if (!(gain >= double{min_gain} && gain <= double{max_gain})) return error = "gain out of range", false;
    if (std::fabs(job.start_time) > 15) return error = "start time out of range", false;
    // An empty body passes and gives a job with no samples.
    if (body_size < 0 || body_size % sample_bytes != 0) return error = "body is not whole 16-bit samples", false;
    job.gain = static_cast<float>(gain);
    job.samples.resize(static_cast<size_t>(body_size / sample_bytes));
    for (size_t i = 0; i < job.samples.size(); ++i)
        job.samples[i] = static_cast<int16_t>(static_cast<uint16_t>(body[2 * i] | (body[2 * i + 1] << 8)));
    return true;
}

Headers result_headers(const SlotResult& result) {
    Headers h;
    key_headers(h, result.key, result.ft4, result.dial, result.slot_ms);
    return h;
}

std::string result_body(const SlotResult& result) {
    std::string body;
    char line[160];
    for (const bft8x_record& r : result.records) {
        // Nine significant digits restore a float exactly. The text goes last so that
        // read_record_line can take everything after the eighth tab as the message.
        std::snprintf(line, sizeof line, "%.9g\t%.9g\t%.9g\t%d\t%d\t%d\t%d\t%d\t%s\n", r.snr, r.time, r.freq, r.decoder,
                      r.pass, r.ap, r.i3, r.n3, r.text);
        body += line;
    }
    return body;
}

// An empty body is a valid result with no decodes. On failure, result may still hold the records
// read before the bad line.
bool read_result(const Headers& headers, const std::string& body, SlotResult& result, std::string& error) {
    result = SlotResult{};
    if (!read_key(headers, result.key, result.ft4, result.dial, result.slot_ms, error)) return false;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find('\n', at);
        // Each record ends in a newline, the last included, so a body cut off inside a line is
        // refused rather than read as a shorter message.
        if (end == std::string::npos) return error = "record line without an end", false;
        const std::string line = body.substr(at, end - at);
        bft8x_record record;
        if (!read_record_line(line.c_str(), result.ft4, record))
            return error = "malformed record line '" + line + "'", false;
        result.records.push_back(record);
        at = end + 1;
    }
    return true;
}

}  // namespace bft8_cli
