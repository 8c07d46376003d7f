#include "stream_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bft8 {

namespace {

// A transmission sent on time starts this long after its boundary, in both protocols.
constexpr double nominal_start = 0.5;
// A time set this little after where the audio already is (the jitter of reading a clock beside a
// sound card) moves the slot clock without counting a gap; one this little before it (a sample
// clock correcting its drift) moves it back over the audio just taken, without dropping the slots.
constexpr double gap_tolerance = 0.02;
constexpr double step_back_tolerance = 0.3;
// The largest clock correction applied to the cutting: the decoders search 2.5 s either side of on
// time, and a correction beyond that would be a wrong estimate.
constexpr double max_correction = 2.5;
// Seconds of audio the ring holds, in slots: decoding may fall behind by a slot before audio is lost.
constexpr int ring_slots = 2;
// Marks waiting at once: time settings and drops between two visits of the worker.
constexpr int64_t ring_marks = 256;
// A sample this close to full scale was cut by the converter: the input clips.
constexpr float clip_level = 0.99f;
// An rms level below this (-80 dB below full scale) means no signal reaches the input.
constexpr double silent_power = 1e-8;
// The level given for digital silence, dB.
constexpr float silence_db = -200.0f;

double utc_at(const StreamCore* core, int64_t position) {
    return core->anchor_utc + static_cast<double>(position - core->anchor_position) / core->rate;
}

void anchor(StreamCore* core, int64_t position, double utc) {
    core->anchor_position = position;
    core->anchor_utc = utc;
}

int64_t pass_samples(const StreamCore* core, int pass) {
    if (pass >= stream_early_passes) return core->window_samples;
    return std::llround((core->layout.lead + core->layout.early[pass]) * core->rate);
}

// Index in window w of the sample at utc.
int64_t index_in(const StreamCore* core, const StreamWindow& w, double utc) {
    return std::llround((utc - w.start_utc) * core->rate);
}

double window_seconds(const StreamCore* core) { return static_cast<double>(core->window_samples) / core->rate; }

double current_shift(const StreamCore* core) {
    if (!(core->flags.load(std::memory_order_relaxed) & BFT8X_STREAM_CLOCK_CORRECTION)) return 0.0;
    if (core->clock.uncertainty < 0.0f) return 0.0;
    const double e = core->clock.estimate;
    return e > max_correction ? max_correction : e < -max_correction ? -max_correction : e;
}

double slot_start_utc(const StreamCore* core, int64_t slot, double shift) {
    return static_cast<double>(slot) * core->layout.length + shift - core->layout.lead;
}

// The lowest slot whose window still reaches past utc.
int64_t first_slot_after(const StreamCore* core, double utc) {
    const StreamLayout& t = core->layout;
    return static_cast<int64_t>(std::floor((utc - current_shift(core) - t.final_end) / t.length)) + 1;
}

bool emit(ItemQueue* queue, int kind, double slot_utc, float seconds) {
    bft8x_stream_item item{};
    item.kind = kind;
    item.slot_utc = slot_utc;
    item.seconds = seconds;
    return item_queue_put(queue, item);
}

void close_window(StreamWindow& w) { w.open = false; }

// Opens the windows of the slots whose window has begun by utc (the time of the next sample).
void open_windows(StreamCore* core, ItemQueue* queue, double utc) {
    const StreamLayout& t = core->layout;
    for (;;) {
        const double shift = current_shift(core);
        const int64_t slot = core->next_slot;
        const double start = slot_start_utc(core, slot, shift);
        if (std::llround((utc - start) * core->rate) < 0) return;
        core->next_slot += 1;
        const double boundary = static_cast<double>(slot) * t.length;
        if (utc >= start + window_seconds(core)) continue;  // wholly inside a gap, which was reported
        if (utc > boundary + shift + t.latest_join) {
            emit(queue, BFT8X_ITEM_SKIPPED, boundary, static_cast<float>(utc - start));
            continue;
        }
        StreamWindow* w = nullptr;
        for (StreamWindow& candidate : core->windows)
            if (!candidate.open) w = &candidate;
        if (!w) {
            emit(queue, BFT8X_ITEM_SKIPPED, boundary, static_cast<float>(window_seconds(core)));
            continue;
        }
        w->open = true;
        w->complete = false;
        w->slot = slot;
        w->boundary = boundary;
        w->shift = shift;
        w->start_utc = start;
        w->filled = 0;
        w->next_pass = 0;
        w->gap_seconds = 0;
        std::memset(w->samples, 0, static_cast<size_t>(core->window_samples) * sizeof(float));
        record_book_clear(w->book);
    }
}

// The slot clock moves forward from where the audio is to utc: one item (`kind`) tells how much audio
// is missing, naming the earliest slot being assembled that loses some (else the slot the jump
// starts in); the open windows that end inside the jump are complete.
void jump_forward(StreamCore* core, ItemQueue* queue, double utc, int kind) {
    const double from = utc_at(core, core->position);
    double slot = std::floor(from / core->layout.length) * core->layout.length;
    bool named = false;
    for (StreamWindow& w : core->windows) {
        if (!w.open) continue;
        const double end = w.start_utc + window_seconds(core);
        const double lost = std::fmin(utc, end) - std::fmax(from, w.start_utc);
        if (lost > 0) {
            w.gap_seconds += lost;
            if (!named || w.boundary < slot) slot = w.boundary;
            named = true;
        }
        if (utc >= end) w.complete = true;
    }
    emit(queue, kind, slot, static_cast<float>(utc - from));
    anchor(core, core->position, utc);
}

void apply_mark(StreamCore* core, ItemQueue* queue, const AudioMark& mark) {
    if (mark.dropped > 0 && core->timed)
        jump_forward(core, queue, utc_at(core, core->position) + static_cast<double>(mark.dropped) / core->rate,
                     BFT8X_ITEM_OVERRUN);
    if (mark.has_time) {
        if (!core->timed) {
            core->timed = true;
            anchor(core, core->position, mark.utc);
            core->next_slot = first_slot_after(core, mark.utc);
        } else {
            const double expected = utc_at(core, core->position);
            if (mark.utc > expected + gap_tolerance) {
                jump_forward(core, queue, mark.utc, BFT8X_ITEM_GAP);
            } else if (mark.utc < expected - step_back_tolerance) {
                // The clock stepped back: the windows being assembled cannot be placed any more.
                for (StreamWindow& w : core->windows) {
                    if (!w.open) continue;
                    emit(queue, BFT8X_ITEM_SKIPPED, w.boundary,
                         static_cast<float>(window_seconds(core) - static_cast<double>(w.filled) / core->rate));
                    close_window(w);
                }
                anchor(core, core->position, mark.utc);
                core->next_slot = first_slot_after(core, mark.utc);
            } else {
                anchor(core, core->position, mark.utc);
            }
        }
    }
    if (mark.end)
        for (StreamWindow& w : core->windows)
            if (w.open) w.complete = true;
}

// The window of the lowest slot with a pass due, and which pass; early passes that are switched
// off, or already overtaken by the audio received, are passed over (the latter reported).
bool find_due(StreamCore* core, ItemQueue* queue, StreamPass* pass) {
    for (;;) {
        int best = -1;
        for (int i = 0; i < stream_windows; ++i) {
            const StreamWindow& w = core->windows[i];
            if (!w.open || w.next_pass > stream_early_passes) continue;
            if (!w.complete && w.filled < pass_samples(core, w.next_pass)) continue;
            if (best < 0 || w.slot < core->windows[best].slot) best = i;
        }
        if (best < 0) return false;
        StreamWindow& w = core->windows[best];
        if (w.next_pass < stream_early_passes) {
            const int early = w.next_pass;
            if (w.complete || !(core->flags.load(std::memory_order_relaxed) & BFT8X_STREAM_EARLY)) {
                w.next_pass = stream_early_passes;
                continue;
            }
            const double received = utc_at(core, audio_ring_available(&core->ring));
            if (received >= w.start_utc + static_cast<double>(pass_samples(core, early + 1)) / core->rate) {
                bft8x_stream_item item{};
                item.kind = BFT8X_ITEM_LATE;
                item.slot_utc = w.boundary;
                item.audio_end = static_cast<float>(core->layout.early[early]);
                item_queue_put(queue, item);
                w.next_pass += 1;
                continue;
            }
            w.next_pass += 1;
            *pass = {best, w.samples, static_cast<int>(pass_samples(core, early)), false,
                     static_cast<float>(core->layout.early[early])};
            return true;
        }
        w.next_pass = stream_early_passes + 1;  // the final pass is under way
        const int64_t count = w.filled < core->window_samples ? w.filled : core->window_samples;
        const double end =
                w.complete ? static_cast<double>(count) / core->rate - core->layout.lead : core->layout.final_end;
        *pass = {best, w.samples, static_cast<int>(core->window_samples), true, static_cast<float>(end)};
        return true;
    }
}

// Samples from the current position on that can be copied before something happens: a pass falls
// due or the next slot's window begins.
int64_t run_until_event(const StreamCore* core, double utc, int64_t run) {
    for (const StreamWindow& w : core->windows) {
        if (!w.open || w.complete || w.next_pass > stream_early_passes) continue;
        const int64_t k = pass_samples(core, w.next_pass) - index_in(core, w, utc);
        if (k > 0 && k < run) run = k;
    }
    const int64_t k = -std::llround((utc - slot_start_utc(core, core->next_slot, current_shift(core))) * core->rate);
    if (k > 0 && k < run) run = k;
    return run;
}

void copy_run(StreamCore* core, double utc, int64_t run) {
    for (StreamWindow& w : core->windows) {
        if (!w.open || w.complete) continue;
        const int64_t first = index_in(core, w, utc);
        for (int64_t k = 0; k < run; ++k) {
            const int64_t i = first + k;
            if (i < 0 || i >= core->window_samples) continue;
            w.samples[i] = audio_ring_sample(&core->ring, core->position + k);
            if (i + 1 > w.filled) w.filled = i + 1;
        }
    }
}

struct Level {
    float db;
    float peak;
};

Level slot_level(const StreamCore* core, const StreamWindow& w) {
    const int64_t from = std::llround(core->layout.lead * core->rate);
    const int64_t to = std::llround((core->layout.lead + core->layout.length) * core->rate);
    double power = 0;
    float peak = 0;
    for (int64_t i = from; i < to; ++i) {
        const float s = std::isfinite(w.samples[i]) ? w.samples[i] : 0.0f;
        power += static_cast<double>(s) * s;
        peak = std::fmax(peak, std::fabs(s));
    }
    power /= static_cast<double>(to - from);
    return {power > 0 ? static_cast<float>(10.0 * std::log10(power)) : silence_db, peak};
}

}  // namespace

StreamLayout stream_layout(int protocol) {
    // FT8: frames of 12.64 s; the early passes end 1.3 s before an on-time frame does and just
    // after it. FT4: frames of 5.04 s, early passes at the same share of the frame and 1.5 s before
    // the slot ends. Windows reach back to the earliest starts searched (2.1 s early) and forward to
    // the end of a frame 2.5 s late.
    if (protocol == BFT8X_FT4) return {7.5, 2.1, 8.0, {5.0, 6.0}, nominal_start};
    return {15.0, 2.3, 16.0, {11.8, 13.5}, nominal_start};
}

bool stream_core_init(StreamCore* core, int protocol, int rate) {
    core->layout = stream_layout(protocol);
    core->rate = rate;
    core->window_samples = std::llround((core->layout.lead + core->layout.final_end) * rate);
    core->timed = false;
    core->anchor_position = 0;
    core->anchor_utc = 0;
    core->position = 0;
    core->next_slot = 0;
    core->marks_taken = 0;
    core->next_id = 1;
    core->flags.store(BFT8X_STREAM_EARLY);
    clock_health_clear(&core->clock);
    bool ok = audio_ring_init(&core->ring, std::llround(ring_slots * core->layout.length * rate), ring_marks);
    for (StreamWindow& w : core->windows) {
        w = StreamWindow{};
        w.samples = static_cast<float*>(std::calloc(static_cast<size_t>(core->window_samples), sizeof(float)));
        w.book = static_cast<RecordBook*>(std::calloc(1, sizeof(RecordBook)));
        ok = ok && w.samples && w.book;
    }
    return ok;
}

void stream_core_release(StreamCore* core) {
    audio_ring_release(&core->ring);
    for (StreamWindow& w : core->windows) {
        std::free(w.samples);
        std::free(w.book);
        w.samples = nullptr;
        w.book = nullptr;
    }
}

bool stream_next_pass(StreamCore* core, ItemQueue* queue, StreamPass* pass) {
    for (;;) {
        if (item_queue_stopping(queue)) return false;
        if (find_due(core, queue, pass)) return true;
        // The samples' end first, then the marks: a mark at a position below that end is then seen.
        const int64_t available = audio_ring_available(&core->ring);
        AudioMark mark;
        const bool marked = audio_ring_peek_mark(&core->ring, &mark) && mark.position <= available;
        if (marked && mark.position <= core->position) {
            apply_mark(core, queue, mark);
            audio_ring_take_mark(&core->ring);
            core->marks_taken += 1;
            continue;
        }
        const int64_t limit = marked ? mark.position : available;
        if (core->position >= limit) return false;
        if (!core->timed) {  // push refuses audio before a time; nothing to place it by
            core->position = limit;
            audio_ring_consume(&core->ring, core->position);
            continue;
        }
        const double utc = utc_at(core, core->position);
        open_windows(core, queue, utc);
        const int64_t run = run_until_event(core, utc, limit - core->position);
        copy_run(core, utc, run);
        core->position += run;
        audio_ring_consume(&core->ring, core->position);
    }
}

namespace {

// Enters a pass's records (times relative to the window's cut) in the window's book and queues
// those to report. Returns how many were queued.
int report_records(StreamCore* core, ItemQueue* queue, const StreamPass& pass, bft8x_record* records, int count) {
    StreamWindow& w = core->windows[pass.window];
    int reported = 0;
    for (int i = 0; i < count; ++i) {
        bft8x_record& r = records[i];
        r.time = static_cast<float>(r.time + w.shift);
        const BookVerdict verdict = record_book_enter(w.book, r, core->next_id);
        if (!verdict.report) continue;
        bft8x_stream_item item{};
        item.kind = BFT8X_ITEM_RECORD;
        item.slot_utc = w.boundary;
        item.final = pass.final ? 1 : 0;
        item.audio_end = pass.audio_end;
        item.id = core->next_id++;
        item.improves = verdict.improves;
        item.record = r;
        item_queue_put(queue, item);
        reported += 1;
    }
    return reported;
}

}  // namespace

void stream_pass_done(StreamCore* core, ItemQueue* queue, const StreamPass& pass, bft8x_record* records, int count,
                      double seconds) {
    StreamWindow& w = core->windows[pass.window];
    const int reported = report_records(core, queue, pass, records, count);
    bft8x_stream_item summary{};
    summary.kind = BFT8X_ITEM_PASS;
    summary.slot_utc = w.boundary;
    summary.final = pass.final ? 1 : 0;
    summary.audio_end = pass.audio_end;
    summary.records = reported;
    summary.seconds = static_cast<float>(seconds);
    summary.clock_applied = static_cast<float>(w.shift);
    if (pass.final) {
        int n = 0;
        for (int i = 0; i < count && n < BFT8X_MAX_RECORDS; ++i)
            if (records[i].ap == BFT8X_AP_NONE)
                core->offsets[n++] = static_cast<float>(records[i].time - nominal_start);
        clock_health_add_slot(&core->clock, core->offsets, n);
        const Level level = slot_level(core, w);
        summary.messages = record_book_messages(w.book);
        summary.level_db = level.db;
        summary.peak = level.peak;
        summary.clipped = level.peak >= clip_level ? 1 : 0;
        summary.silent = level.db < 10.0 * std::log10(silent_power) ? 1 : 0;
        summary.clock_offset = core->clock.estimate;
        summary.clock_uncertainty = core->clock.uncertainty;
        close_window(w);
    }
    item_queue_put(queue, summary);
}

void stream_predicted_done(StreamCore* core, ItemQueue* queue, const StreamPass& pass, bft8x_record* records,
                           int count) {
    report_records(core, queue, pass, records, count);
}

}  // namespace bft8
