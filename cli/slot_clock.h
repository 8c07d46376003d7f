// UTC slot timing for live audio: which slot a moment falls in, the time carried by each captured
// block of samples, and the cutting of the captured stream into one window per slot. A window holds
// a little audio before the slot boundary and after the slot's end, so that transmissions that start
// early or end late are still whole.
#pragma once

#include <string>
#include <vector>

namespace bft8_cli {

// A source of UTC: seconds since the Unix epoch. The tool reads the system clock plus the user's
// offset; tests give their own.
struct UtcClock {
    double (*read)(void* context) = nullptr;
    void* context = nullptr;
    double offset = 0;  // seconds added to what read gives
};

UtcClock system_clock(double offset);
double clock_now(const UtcClock& clock);

struct SlotLayout {
    double length;  // s: 15 for FT8, 7.5 for FT4
    double before;  // s of audio kept before the boundary
    double after;   // s of audio kept after the slot's end
};

SlotLayout slot_layout(bool ft4);

// The boundary of the slot that utc falls in, and the index of that slot since the epoch.
double slot_boundary(double utc, double length);
long long slot_index(double utc, double length);

// "2026-12-22T05:50:22.500Z": fixed width, so that texts sort as the times do.
std::string utc_iso(double utc);
// "055022" (FT8) or "055022.5" (FT4, whose slots also start on half seconds).
std::string utc_hhmmss(double utc, bool tenths);

// Maps a stream of captured blocks to UTC. The first block is placed by the clock; later blocks
// follow by sample count, so the scheduling jitter of each read neither moves the audio nor tears
// it (a block moved by a fraction of a sample would put a click into every signal). A read can
// only return late, never early, so the least delayed read of each window of blocks gives the
// count's offset from the clock: the sound card's clock and the system's drift apart by tens of
// parts per million, and when that offset reaches the correction step the count is moved by it
// once. An offset beyond the jump limit means lost audio or a stepped clock only when the next
// block shows the same offset: a process held up for a moment reads its buffered blocks late, by
// a block less each, and that is no jump. A confirmed jump places the stream by the clock again.
// The jump limit of the sample clock, and so the largest step its drift correction can make.
constexpr double clock_jump_limit = 0.3;  // s

struct SampleClock {
    int rate = 0;
    double jump_limit = clock_jump_limit;  // s
    double correction_step = 0.02;         // s
    int window_blocks = 100;               // blocks whose least delayed read gives the offset
    bool started = false;
    double anchor = 0;              // UTC of sample 0 of the count
    long long frames = 0;           // samples counted so far
    int window_count = 0;           // blocks seen in the current window
    double window_least = 0;        // least clock-minus-count difference in it, s
    bool suspect = false;           // the previous block was beyond the jump limit
    double suspect_difference = 0;  // by this much, s
};

struct BlockTime {
    double utc = 0;   // of the block's first sample
    double jump = 0;  // s the stream was moved by (0 when it followed the count); > 0 forward
};

// Places a block of frames that the clock read `now` just after it was captured; latency is the
// delay from capture to the read, in seconds.
BlockTime place_block(SampleClock& clock, double now, long frames, double latency);

// One slot's audio: samples from boundary - before to boundary + length + after. Audio that did not
// arrive is silence; missing counts it, apart from what precedes the start of listening.
struct SlotWindow {
    long long slot = 0;
    double boundary = 0;    // UTC
    double start_time = 0;  // s of sample 0 relative to the boundary (-before)
    std::vector<float> samples;
    double missing = 0;  // s of lost audio inside the window
};

struct CutterNote {
    enum Kind { lost_audio, clock_back } kind;
    double boundary;  // UTC of the slot affected
    double seconds;   // audio lost, or how far the clock stepped back
};

// Cuts the captured stream into slot windows. A slot is decoded only when listening began no later
// than its nominal transmission start (0.5 s after the boundary): a slot joined later would lose the
// start of every signal in it.
struct SlotCutter {
    SlotLayout layout{};
    int rate = 0;
    double listen_start = 0;  // UTC of the first sample captured
    double end_utc = 0;       // UTC just after the last sample added
    long long next_slot = 0;  // lowest slot not yet opened
    std::vector<SlotWindow> open;
    std::vector<long long> filled;  // samples written into each open window
};

void cutter_start(SlotCutter& cutter, SlotLayout layout, int rate, double first_sample_utc);

// Adds a block whose first sample is at utc. Completed windows are appended to done, events to
// notes. A block later than the stream's end leaves silence in the open windows (reported as lost
// audio) and opens no slot whose transmissions began in the gap. A block earlier than the stream's
// end means the clock stepped back: the open windows are dropped (each with a note) and the cutter
// starts again from the block.
void cutter_add(SlotCutter& cutter, const float* samples, long frames, double utc, std::vector<SlotWindow>& done,
                std::vector<CutterNote>& notes);

}  // namespace bft8_cli
