/*
 * Feeds a recording to the listening loop through two callbacks that share one ReplaySource.
 * replay_open has to come first, since replay_capture copies the rate it settles. Each full block
 * replay_read hands over raises the delivered count, and replay_now turns that count into UTC.
 * Both callbacks keep a bare pointer to the source, so it must outlive the loop.
 */
#include "listen_replay.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace bft8_cli {

namespace {

int raw_sample_bytes(RawKind kind) { return kind == RawKind::float32 ? 4 : 2; }

// Fills frames samples of headerless little-endian PCM; false at the end of the input (a last
// partial block is dropped: less than a tenth of a second).
ReadResult read_raw(ReplaySource& s, float* out, long frames, std::string& error) {
    const int size = raw_sample_bytes(s.raw_kind);
    s.bytes.resize(static_cast<size_t>(frames) * size);
    // fread gathers short reads from a pipe until the block is full, so a smaller count means the
    // end or an error.
    const size_t got = std::fread(s.bytes.data(), 1, s.bytes.size(), s.raw);
    if (got < s.bytes.size()) {
        // Only Ctrl-C and SIGTERM have handlers, so an interrupted read is the user's stop.
        if (!std::ferror(s.raw) || errno == EINTR) return ReadResult::ended;
        error = std::string("read error: ") + std::strerror(errno);
        return ReadResult::failed;
    }
    for (long i = 0; i < frames; ++i) {
        const unsigned char* p = s.bytes.data() + static_cast<size_t>(i) * size;
        if (s.raw_kind == RawKind::float32) {
            // Shifts build the value whatever the host's byte order, and memcpy then moves its
            // bits into the float unchanged.
            const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
            std::memcpy(&out[i], &u, 4);
        } else {
            // The cast to int16_t restores the sign: bytes 00 80 give 0x8000, so -32768 and -1.0,
            // while FF 7F gives 32767, just under 1.0.
            out[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8))) / 32768.0f;
        }
    }
    return ReadResult::ok;
}

ReadResult read_sound(ReplaySource& s, float* out, long frames, std::string& error) {
    s.frames.clear();
    const long got = read_frames(s.sound, static_cast<size_t>(frames), s.frames, error);
    if (got < 0) return ReadResult::failed;
    if (got < frames) return ReadResult::ended;
    std::memcpy(out, s.frames.data(), static_cast<size_t>(frames) * sizeof(float));
    return ReadResult::ok;
}

ReadResult replay_read(void* context, float* out, long frames, bool& overrun, std::string& error) {
    ReplaySource& s = *static_cast<ReplaySource*>(context);
    overrun = false;
    const ReadResult r = s.raw ? read_raw(s, out, frames, error) : read_sound(s, out, frames, error);
    if (r != ReadResult::ok) return r;
    const long long delivered = s.delivered.load() + frames;
    // The deadline counts from began, not from the last block, so late wakeups don't add up: at
    // 12000 Hz the sample count 24000 is due 2 s after began.
    if (s.paced)
        std::this_thread::sleep_until(s.began + std::chrono::duration<double>(static_cast<double>(delivered) / s.rate));
    // Stored only after the sleep, so the clock never runs ahead of a block still held back.
    s.delivered.store(delivered);
    return ReadResult::ok;
}

double replay_now(void* context) {
    const ReplaySource& s = *static_cast<const ReplaySource*>(context);
    return s.start_utc + static_cast<double>(s.delivered.load()) / s.rate;
}

bool open_raw(const std::string& path, ReplaySource& source, std::string& error) {
    if (path == "-") {
        source.raw = stdin;
        return true;
    }
    source.raw = std::fopen(path.c_str(), "rb");
    if (!source.raw) return error = std::strerror(errno), false;
    // Set only for a file opened here, so the destructor leaves stdin open.
    source.owns_raw = true;
    return true;
}

}  // namespace

ReplaySource::~ReplaySource() {
    if (raw && owns_raw) std::fclose(raw);
}

bool replay_open(const std::string& path, const RawInput& raw, double start_utc, bool paced, ReplaySource& source,
                 std::string& error) {
    source.name = path == "-" ? "standard input" : path;
    source.start_utc = start_utc;
    source.paced = paced;
    std::string why;
    if (raw.kind != RawKind::none) {
        source.raw_kind = raw.kind;
        source.rate = raw.rate;
        if (!open_raw(path, source, why)) return error = "cannot read '" + source.name + "': " + why, false;
    } else {
        if (!open_audio(path, RawInput{}, source.sound, why))
            return error = "cannot read '" + source.name + "': " + why, false;
        source.rate = source.sound.file_rate <= max_decoder_rate ? source.sound.file_rate : 12000;
        if (!set_working_rate(source.sound, source.rate, error)) return false;
    }
    // Taken last, because opening a FIFO can block until a writer comes, and that wait must not
    // count as playing time.
    source.began = std::chrono::steady_clock::now();
    return true;
}

CaptureSource replay_capture(ReplaySource& source) {
    CaptureSource c;
    c.read = replay_read;
    c.context = &source;
    c.rate = source.rate;
    // A paced replay is already held back by the sleep in replay_read.
    c.wait_for_decoder = !source.paced;
    return c;
}

UtcClock replay_clock(ReplaySource& source) {
    UtcClock clock;
    clock.read = replay_now;
    clock.context = &source;
    return clock;
}

}  // namespace bft8_cli
