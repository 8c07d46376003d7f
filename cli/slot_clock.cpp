#include "slot_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace bft8_cli {

namespace {

double read_system_clock(void*) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The nominal start of a transmission after its slot boundary, in both protocols.
constexpr double transmission_start = 0.5;
// Rounding of UTC arithmetic: slot boundaries fall on exact half seconds, times carry sample jitter.
constexpr double epsilon = 1e-6;
// How far a block may start before the stream's end without counting as a clock step back: a
// smaller step is the sample clock correcting its offset (it moves by less than its jump limit),
// and the block only overwrites the overlap.
constexpr double back_step_limit = clock_jump_limit;
// Lost audio below this is the gap a forward drift correction leaves, not worth a report.
constexpr double least_reported_loss = 0.05;
// Two blocks beyond the jump limit whose offsets agree this closely show a jump; a held-up
// process's buffered blocks differ by a block each.
constexpr double jump_agreement = 0.04;

long long first_slot_after(double listen_start, double length) {
    long long k = static_cast<long long>(std::floor((listen_start - transmission_start) / length));
    while (static_cast<double>(k) * length + transmission_start < listen_start - epsilon) ++k;
    return k;
}

long long window_frames(const SlotLayout& t, int rate) { return std::llround((t.before + t.length + t.after) * rate); }

void open_window(SlotCutter& c, long long slot) {
    SlotWindow w;
    w.slot = slot;
    w.boundary = static_cast<double>(slot) * c.layout.length;
    w.start_time = -c.layout.before;
    w.samples.assign(static_cast<size_t>(window_frames(c.layout, c.rate)), 0.0f);
    c.open.push_back(std::move(w));
    c.filled.push_back(0);
}

// Samples of the window that listening could have filled: all but those before listening began.
long long expected_frames(const SlotCutter& c, const SlotWindow& w) {
    double window_start = w.boundary + w.start_time;
    long long head = std::llround((c.listen_start - window_start) * c.rate);
    return static_cast<long long>(w.samples.size()) - std::max(0LL, head);
}

}  // namespace

UtcClock system_clock(double offset) {
    UtcClock c;
    c.read = read_system_clock;
    c.offset = offset;
    return c;
}

double clock_now(const UtcClock& clock) { return clock.read(clock.context) + clock.offset; }

SlotLayout slot_layout(bool ft4) {
    // The decoders search transmissions that start 2.5 s either side of on time (0.5 s after the
    // boundary) in audio that begins before the boundary: FT8's from 2.3 s before it, FT4's deep
    // decoder from 2.1 s before it (the basic FT4 decoder reads from the boundary on). A frame from
    // a clock 2.5 s late ends 15.64 s after the boundary in FT8, 8.04 s in FT4 (its last 40 ms
    // being the closing ramp).
    return ft4 ? SlotLayout{7.5, 2.1, 0.5} : SlotLayout{15.0, 2.3, 1.0};
}

long long slot_index(double utc, double length) { return static_cast<long long>(std::floor((utc + epsilon) / length)); }

double slot_boundary(double utc, double length) { return static_cast<double>(slot_index(utc, length)) * length; }

std::string utc_iso(double utc) {
    long long millis = std::llround(utc * 1000.0);
    time_t seconds = static_cast<time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
    int ms = static_cast<int>(millis - static_cast<long long>(seconds) * 1000);
    tm t{};
    gmtime_r(&seconds, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, ms);
    return buf;
}

std::string utc_hhmmss(double utc, bool tenths) {
    long long deci = std::llround(utc * 10.0);
    time_t seconds = static_cast<time_t>(deci / 10 - (deci % 10 < 0 ? 1 : 0));
    int d = static_cast<int>(deci - static_cast<long long>(seconds) * 10);
    tm t{};
    gmtime_r(&seconds, &t);
    char buf[40];
    if (tenths)
        std::snprintf(buf, sizeof buf, "%02d%02d%02d.%d", t.tm_hour, t.tm_min, t.tm_sec, d);
    else
        std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

BlockTime place_block(SampleClock& clock, double now, long frames, double latency) {
    const double measured = now - latency - static_cast<double>(frames) / clock.rate;
    BlockTime b;
    if (!clock.started) {
        clock.started = true;
        clock.anchor = measured;
    }
    const double difference = measured - (clock.anchor + static_cast<double>(clock.frames) / clock.rate);
    if (std::fabs(difference) > clock.jump_limit) {
        if (clock.suspect && std::fabs(difference - clock.suspect_difference) < jump_agreement) {
            clock.anchor += difference;
            b.jump = difference;
            clock.suspect = false;
            clock.window_count = 0;
        } else {
            clock.suspect = true;
            clock.suspect_difference = difference;
        }
    } else {
        clock.suspect = false;
        clock.window_least = clock.window_count == 0 ? difference : std::min(clock.window_least, difference);
        if (++clock.window_count == clock.window_blocks) {
            if (std::fabs(clock.window_least) >= clock.correction_step) clock.anchor += clock.window_least;
            clock.window_count = 0;
        }
    }
    b.utc = clock.anchor + static_cast<double>(clock.frames) / clock.rate;
    clock.frames += frames;
    return b;
}

void cutter_start(SlotCutter& cutter, SlotLayout layout, int rate, double first_sample_utc) {
    cutter.layout = layout;
    cutter.rate = rate;
    cutter.listen_start = first_sample_utc;
    cutter.end_utc = first_sample_utc;
    cutter.next_slot = first_slot_after(first_sample_utc, layout.length);
    cutter.open.clear();
    cutter.filled.clear();
}

void cutter_add(SlotCutter& cutter, const float* samples, long frames, double utc, std::vector<SlotWindow>& done,
                std::vector<CutterNote>& notes) {
    if (frames <= 0) return;
    if (utc < cutter.end_utc - back_step_limit) {
        for (const auto& w : cutter.open) notes.push_back({CutterNote::clock_back, w.boundary, cutter.end_utc - utc});
        cutter_start(cutter, cutter.layout, cutter.rate, utc);
    }
    const double block_end = utc + static_cast<double>(frames) / cutter.rate;
    const SlotLayout& t = cutter.layout;
    for (;;) {
        double boundary = static_cast<double>(cutter.next_slot) * t.length;
        if (boundary - t.before >= block_end) break;
        // After a gap (lost audio, the clock moved forward) a slot whose transmissions had already
        // started is skipped, as when listening begins late.
        if (boundary + transmission_start >= utc - epsilon) open_window(cutter, cutter.next_slot);
        ++cutter.next_slot;
    }
    size_t kept = 0;
    for (size_t i = 0; i < cutter.open.size(); ++i) {
        SlotWindow& w = cutter.open[i];
        const long long size = static_cast<long long>(w.samples.size());
        const long long at = std::llround((utc - (w.boundary + w.start_time)) * cutter.rate);
        const long long from = std::max(0LL, -at), to = std::min<long long>(frames, size - at);
        for (long long s = from; s < to; ++s) w.samples[static_cast<size_t>(at + s)] = samples[s];
        if (to > from) cutter.filled[i] += to - from;
        if (at + frames >= size) {
            w.missing = static_cast<double>(std::max(0LL, expected_frames(cutter, w) - cutter.filled[i])) / cutter.rate;
            if (w.missing >= least_reported_loss) notes.push_back({CutterNote::lost_audio, w.boundary, w.missing});
            done.push_back(std::move(w));
            continue;
        }
        if (kept != i) {
            cutter.open[kept] = std::move(w);
            cutter.filled[kept] = cutter.filled[i];
        }
        ++kept;
    }
    cutter.open.resize(kept);
    cutter.filled.resize(kept);
    cutter.end_utc = std::max(cutter.end_utc, block_end);
}

}  // namespace bft8_cli
