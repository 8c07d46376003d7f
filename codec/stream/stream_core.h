// The protocol-blind core of a stream: the slot clock that places the samples taken from the audio
// ring in UTC and copies them into the windows of the slots being assembled, the schedule of each
// slot's passes (early ones on the audio received so far, a final one on the whole window), and
// what a finished pass turns into: records checked against the slot's record book, the pass's
// summary, the clock estimate. It runs no decoder itself: the worker asks it for the next pass, has
// the window decoded, and hands the records back. Everything is obtained at init.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio_ring.h"
#include "bft8x.h"
#include "clock_health.h"
#include "item_queue.h"
#include "record_book.h"

namespace bft8 {

constexpr int stream_early_passes = 2;

// Where a protocol's slot windows lie and when their passes run, in s after the slot boundary.
struct StreamLayout {
    double length;                      // of a slot
    double lead;                        // audio kept before the boundary: the earliest starts searched
    double final_end;                   // the window's end: a frame from a clock 2.5 s late is whole
    double early[stream_early_passes];  // where the early passes' audio ends
    double latest_join;                 // a slot whose audio begins later has lost its transmissions' start
};

StreamLayout stream_layout(int protocol);

// Slot windows assembled at once: two overlap near each boundary; a third covers a clock
// correction that moves the next window earlier.
constexpr int stream_windows = 3;

struct StreamWindow {
    bool open;
    bool complete;       // the audio ended: the final pass runs on what there is
    int64_t slot;        // index since the epoch
    double boundary;     // UTC
    double shift;        // s the window is cut later than its boundary (the clock correction)
    double start_utc;    // UTC of sample 0
    int64_t filled;      // samples from sample 0 up to the latest written
    int next_pass;       // 0.. stream_early_passes - 1 an early pass, stream_early_passes the final
    double gap_seconds;  // audio missing inside the window, reported
    float* samples;
    RecordBook* book;
};

// A pass the worker is to run: samples [0, count) of window `window`.
struct StreamPass {
    int window;
    const float* samples;
    int count;
    bool final;
    float audio_end;  // s after the boundary
};

struct StreamCore {
    StreamLayout layout;
    int rate;
    int64_t window_samples;
    AudioRing ring;
    StreamWindow windows[stream_windows];
    // The slot clock: the sample at anchor_position is at anchor_utc, later ones follow by count.
    bool timed;
    int64_t anchor_position;
    double anchor_utc;
    int64_t position;   // next sample to take from the ring
    int64_t next_slot;  // lowest slot not yet opened
    int64_t marks_taken;
    ClockHealth clock;
    float offsets[BFT8X_MAX_RECORDS];
    int next_id;
    std::atomic<int> flags;  // BFT8X_STREAM_*; set by any thread, read when a window opens
};

// False (core safe to release) when memory cannot be obtained.
bool stream_core_init(StreamCore* core, int protocol, int rate);
void stream_core_release(StreamCore* core);

// Worker: takes audio and marks from the ring until a pass is due (true, *pass filled) or nothing
// more can be done now (false). Gaps, overruns, skipped slots and passes are put on queue. Returns
// false also when the queue is stopping.
bool stream_next_pass(StreamCore* core, ItemQueue* queue, StreamPass* pass);

// Worker: the records (times relative to the window's cut) of a pass run, and the wall time it took.
void stream_pass_done(StreamCore* core, ItemQueue* queue, const StreamPass& pass, bft8x_record* records, int count,
                      double seconds);

// Worker, after stream_pass_done of a final pass and before the next stream_next_pass: records
// the window's audio gave beyond that pass (the predicted decodes), reported as the final pass's
// records, each message once in the slot.
void stream_predicted_done(StreamCore* core, ItemQueue* queue, const StreamPass& pass, bft8x_record* records,
                           int count);

}  // namespace bft8
