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

// Rounding of UTC arithmetic: slot boundaries fall on exact half seconds, times carry sample jitter.
constexpr double epsilon = 1e-6;
// Two blocks beyond the jump limit whose offsets agree this closely show a jump; a held-up
// process's buffered blocks differ by a block each.
constexpr double jump_agreement = 0.04;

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

}  // namespace bft8_cli
