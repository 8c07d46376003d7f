// The bft8x streams: a decoder object, the stream core and a worker thread that runs the passes the
// core schedules. The producer side (push, set_time, end) touches only the core's audio ring; the
// worker holds the decoder's lock only while a pass decodes, and the setters take the same lock, so
// they change the decoder between passes. A decode limit shared by streams seats each pass before
// it decodes.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bft8x.h"
#include "decoder_object.h"
#include "struct_layout.h"
#include "stream/decode_gate.h"
#include "stream/item_queue.h"
#include "stream/predictions.h"
#include "stream/stream_core.h"
#include "stream/threads.h"

using namespace bft8;

namespace {

// Items the queue holds: a crowded slot's records, updates and events several times over.
constexpr int queue_items = 4096;
// How long the worker sleeps when it has caught up with the audio: the delay an early pass may
// start after its audio arrived.
constexpr int worker_nap_ms = 5;
// An early pass's records are worth most when they come within 0.6 s of its audio, leaving the
// operator time to answer: it decodes at effort 2 at most (on a crowded FT8 slot 99 % of effort 3's
// decodes in two thirds of its time), and stops at a wall-clock budget on a machine too slow even
// for that; the budget leaves room for measuring the records a cut pass found. The final pass
// decodes as configured.
constexpr int early_effort = 2;
constexpr int early_budget_ms = 480;
// The predicted decodes: each one a decode of the final pass's window with a prediction as the
// calls and contact state of the a-priori passes, at effort 1 (a tenth of effort 3's time on a
// crowded slot, and the searches for expected frames it reaches are the same), two passes, so that
// each decode is measured against the audio left once the others are subtracted, as a final
// pass's are. No time budget cuts one (those searches come last in a decode), but the decodes of
// a slot stop once they have taken their share of the slot's time, and at most
// predictions_per_slot are tried: the worker keeps up with a crowded band.
constexpr int predictions_per_slot = 8;
constexpr int prediction_effort = 1;
constexpr int prediction_passes = 2;
constexpr double prediction_share = 0.12;
constexpr int longest_wait_ms = 60000;
constexpr int longest_idle_wait_ms = 600000;
// More passes at once than any machine has cores is a mistake in the caller's arithmetic.
constexpr int max_limit_passes = 1024;

}  // namespace

struct bft8x_decode_limit {
    DecodeGate gate;
};

struct bft8x_stream {
    bft8x_decoder* decoder;
    Mutex decoder_lock;
    bft8x_decode_limit* limit;  // NULL, or the limit the passes wait at; read and set under decoder_lock
    StreamCore core;
    ItemQueue queue;
    Thread worker;
    bool timed;  // producer: a time was set
    bool predicting;
    Predictions predictions;  // the worker's
    bft8x_record records[BFT8X_MAX_RECORDS];
    bft8x_record decoded[BFT8X_MAX_RECORDS];    // of a predicted decode
    bft8x_record predicted[BFT8X_MAX_RECORDS];  // kept of a slot's predicted decodes
};

namespace {

bool starts_with_calls(const char* text, const Prediction& p) {
    const size_t own = std::strlen(p.own), worked = std::strlen(p.worked);
    return std::strncmp(text, p.own, own) == 0 && text[own] == ' ' &&
           std::strncmp(text + own + 1, p.worked, worked) == 0 && text[own + 1 + worked] == ' ';
}

// Whether r (its time shift s earlier than the records') is a message among records, or lies on the
// signal of one: within a signal's width and half a second of it. A predicted decode is the second
// explanation of a signal the slot had explained already: the false predicted decodes seen were
// whole 73s and RR73s of older contacts in slots carrying another contact's step.
constexpr float overlap_seconds = 0.5f;

bool among(const bft8x_record* records, int count, const bft8x_record& r, float shift) {
    const float width = r.protocol == BFT8X_FT4 ? 4 * 20.833f : 8 * 6.25f;
    for (int i = 0; i < count; ++i) {
        if (std::memcmp(records[i].payload, r.payload, sizeof r.payload) == 0) return true;
        if (std::fabs(records[i].freq - r.freq) < width &&
            std::fabs(records[i].time - (r.time + shift)) < overlap_seconds)
            return true;
    }
    return false;
}

// The decodes of a final pass's window (slot, its final records in s->records, count of them) with
// each prediction for its slot; a decode is kept only when the a-priori passes made it (it assumed
// the predicted callsigns) and the final pass had not found it. Into s->predicted, labelled as
// predicted; returns how many. Decoder lock held; the object's own calls, contact state and
// configuration are put back.
int predicted_decodes(bft8x_stream* s, const StreamPass& pass, int64_t slot, int count) {
    Prediction tried[predictions_per_slot];
    const int n = predictions_for(&s->predictions, slot, tried, predictions_per_slot);
    if (n == 0) return 0;
    DecoderObject& o = s->decoder->object;
    char my_call[call_bytes], his_call[call_bytes];
    std::memcpy(my_call, o.my_call, sizeof my_call);
    std::memcpy(his_call, o.his_call, sizeof his_call);
    const int state = o.expect.contact_state;
    const bft8x_config configured = o.config;
    o.config.effort = prediction_effort;
    if (o.config.passes > prediction_passes) o.config.passes = prediction_passes;
    // The final records were moved by the window's shift when they were reported.
    const float shift = static_cast<float>(s->core.windows[pass.window].shift);
    const double started = monotonic_seconds();
    const double allowed = prediction_share * s->core.layout.length;
    int kept = 0;
    for (int k = 0; k < n && monotonic_seconds() - started < allowed; ++k) {
        if (bft8x_set_calls(s->decoder, tried[k].own, tried[k].worked) != BFT8X_OK) continue;
        bft8x_set_contact(s->decoder, tried[k].state);
        const int found = bft8x_decode(s->decoder, pass.samples, pass.count, s->decoded, BFT8X_MAX_RECORDS, nullptr);
        for (int i = 0; i < found && kept < BFT8X_MAX_RECORDS; ++i) {
            bft8x_record& r = s->decoded[i];
            if ((r.ap != BFT8X_AP_BOTH_CALLS && r.ap != BFT8X_AP_REPLY) || !starts_with_calls(r.text, tried[k]) ||
                among(s->records, count, r, shift) || among(s->predicted, kept, r, 0.0f))
                continue;
            r.ap = BFT8X_AP_PREDICTED;
            s->predicted[kept++] = r;
        }
    }
    o.config = configured;
    bft8x_set_calls(s->decoder, my_call, his_call);
    bft8x_set_contact(s->decoder, state);
    return kept;
}

void run_pass(bft8x_stream* s, const StreamPass& pass) {
    double seconds;
    int count;
    {
        MutexHold hold(&s->decoder_lock);
        GateWaiter place;
        if (s->limit)
            decode_gate_enter(&s->limit->gate, &place, s->core.windows[pass.window].boundary + pass.audio_end);
        const double started = monotonic_seconds();
        bft8x_config& config = s->decoder->object.config;
        const bft8x_config configured = config;
        if (!pass.final) {
            if (config.time_budget_ms == 0 || config.time_budget_ms > early_budget_ms)
                config.time_budget_ms = early_budget_ms;
            if (config.effort > early_effort) config.effort = early_effort;
        }
        count = bft8x_decode(s->decoder, pass.samples, pass.count, s->records, BFT8X_MAX_RECORDS, nullptr);
        config = configured;
        seconds = monotonic_seconds() - started;  // the decoding alone: passes in a limit never overlap
        if (s->limit) decode_gate_leave(&s->limit->gate);
    }
    // A pass that could not obtain its memory decodes nothing; the slot's summary still comes.
    if (count < 0) count = 0;
    stream_pass_done(&s->core, &s->queue, pass, s->records, count, seconds);
    if (!pass.final || !s->predicting) return;
    // After the slot's summary, so that the final records never wait for them.
    const int64_t slot = s->core.windows[pass.window].slot;
    int predicted;
    {
        MutexHold hold(&s->decoder_lock);
        GateWaiter place;
        if (s->limit)
            decode_gate_enter(&s->limit->gate, &place, s->core.windows[pass.window].boundary + pass.audio_end);
        predicted = predicted_decodes(s, pass, slot, count);
        if (s->limit) decode_gate_leave(&s->limit->gate);
    }
    stream_predicted_done(&s->core, &s->queue, pass, s->predicted, predicted);
    predictions_note(&s->predictions, slot, s->records, count);
    predictions_note(&s->predictions, slot, s->predicted, predicted);
}

void worker_main(void* argument) {
    bft8x_stream* s = static_cast<bft8x_stream*>(argument);
    while (!item_queue_stopping(&s->queue)) {
        StreamPass pass;
        if (stream_next_pass(&s->core, &s->queue, &pass)) {
            run_pass(s, pass);
            continue;
        }
        item_queue_settle(&s->queue, s->core.position, s->core.marks_taken);
        item_queue_nap(&s->queue, worker_nap_ms);
    }
}

// Releases what create obtained; each part's release is safe on a part that failed to start.
void release(bft8x_stream* s, bool locked) {
    stream_core_release(&s->core);
    item_queue_release(&s->queue);
    if (locked) mutex_release(&s->decoder_lock);
    bft8x_decoder_destroy(s->decoder);
    s->~bft8x_stream();
    std::free(s);
}

}  // namespace

extern "C" BFT8X_EXPORT int bft8x_stream_create(const bft8x_config* config, bft8x_stream** stream) {
    if (stream) *stream = nullptr;
    if (!config || !stream) return BFT8X_E_ARGUMENT;
    if (!layout_known(GrowingStruct::config, config->size)) return BFT8X_E_VERSION;
    // Fields the caller's layout lacks keep their defaults.
    bft8x_config c;
    bft8x_config_init(&c, config->protocol);
    layout_read(config, config->size, &c, GrowingStruct::config);
    const StreamLayout layout = stream_layout(c.protocol);
    c.start_time = static_cast<float>(-layout.lead);
    if (c.predictions != 0 && c.predictions != 1) return BFT8X_E_ARGUMENT;
    bft8x_decoder* decoder = nullptr;
    const int rc = bft8x_decoder_create(&c, &decoder);
    if (rc != BFT8X_OK) return rc;
    void* memory = std::calloc(1, sizeof(bft8x_stream));
    if (!memory) {
        bft8x_decoder_destroy(decoder);
        return BFT8X_E_NO_MEMORY;
    }
    bft8x_stream* s = new (memory) bft8x_stream;
    s->decoder = decoder;
    s->limit = nullptr;
    s->timed = false;
    s->predicting = c.predictions == 1;
    predictions_clear(&s->predictions);
    const bool locked = mutex_init(&s->decoder_lock);
    const bool queued = item_queue_init(&s->queue, queue_items);
    const bool cored = stream_core_init(&s->core, c.protocol, c.sample_rate);
    if (!locked || !queued || !cored || !thread_start(&s->worker, worker_main, s)) {
        release(s, locked);
        return BFT8X_E_NO_MEMORY;
    }
    *stream = s;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT void bft8x_stream_destroy(bft8x_stream* stream) {
    if (!stream) return;
    item_queue_request_stop(&stream->queue);
    thread_join(&stream->worker);
    release(stream, true);
}

extern "C" BFT8X_EXPORT int bft8x_stream_set_time(bft8x_stream* stream, double utc) {
    if (!stream || !std::isfinite(utc) || utc < 0) return BFT8X_E_ARGUMENT;
    audio_ring_set_time(&stream->core.ring, utc);
    stream->timed = true;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT int bft8x_stream_push(bft8x_stream* stream, const float* samples, int count) {
    if (!stream || count < 0 || (!samples && count > 0) || !stream->timed) return BFT8X_E_ARGUMENT;
    audio_ring_push(&stream->core.ring, samples, count);
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT int bft8x_stream_end(bft8x_stream* stream) {
    if (!stream) return BFT8X_E_ARGUMENT;
    audio_ring_end(&stream->core.ring);
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT int bft8x_stream_poll(bft8x_stream* stream, bft8x_stream_item* items, int max_items) {
    if (!stream || max_items < 0 || (!items && max_items > 0)) return BFT8X_E_ARGUMENT;
    return item_queue_take(&stream->queue, items, max_items);
}

extern "C" BFT8X_EXPORT int bft8x_stream_wait(bft8x_stream* stream, int timeout_ms) {
    if (!stream || timeout_ms < 0 || timeout_ms > longest_wait_ms) return BFT8X_E_ARGUMENT;
    return item_queue_wait(&stream->queue, timeout_ms);
}

extern "C" BFT8X_EXPORT int bft8x_stream_idle(bft8x_stream* stream, int timeout_ms) {
    if (!stream || timeout_ms < 0 || timeout_ms > longest_idle_wait_ms) return BFT8X_E_ARGUMENT;
    // The audio's end first, then the marks': as the worker reads them.
    const int64_t samples = stream->core.ring.written.load(std::memory_order_acquire);
    const int64_t marks = stream->core.ring.marks_written.load(std::memory_order_acquire);
    return item_queue_wait_settled(&stream->queue, samples, marks, timeout_ms) ? 1 : 0;
}

extern "C" BFT8X_EXPORT int bft8x_stream_set_options(bft8x_stream* stream, int flags) {
    if (!stream || (flags & ~(BFT8X_STREAM_EARLY | BFT8X_STREAM_CLOCK_CORRECTION)) != 0) return BFT8X_E_ARGUMENT;
    stream->core.flags.store(flags, std::memory_order_relaxed);
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT int bft8x_stream_set_calls(bft8x_stream* stream, const char* my_call, const char* his_call) {
    if (!stream) return BFT8X_E_ARGUMENT;
    MutexHold hold(&stream->decoder_lock);
    return bft8x_set_calls(stream->decoder, my_call, his_call);
}

extern "C" BFT8X_EXPORT int bft8x_stream_set_contact(bft8x_stream* stream, int state) {
    if (!stream) return BFT8X_E_ARGUMENT;
    MutexHold hold(&stream->decoder_lock);
    return bft8x_set_contact(stream->decoder, state);
}

extern "C" BFT8X_EXPORT int bft8x_stream_save_callsigns(bft8x_stream* stream, char* text, int size) {
    if (!stream) return BFT8X_E_ARGUMENT;
    MutexHold hold(&stream->decoder_lock);
    return bft8x_save_callsigns(stream->decoder, text, size);
}

extern "C" BFT8X_EXPORT int bft8x_stream_restore_callsigns(bft8x_stream* stream, const char* text, int size) {
    if (!stream) return BFT8X_E_ARGUMENT;
    MutexHold hold(&stream->decoder_lock);
    return bft8x_restore_callsigns(stream->decoder, text, size);
}

extern "C" BFT8X_EXPORT int bft8x_stream_set_decode_limit(bft8x_stream* stream, bft8x_decode_limit* limit) {
    if (!stream) return BFT8X_E_ARGUMENT;
    MutexHold hold(&stream->decoder_lock);
    stream->limit = limit;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT int bft8x_decode_limit_create(int passes, bft8x_decode_limit** limit) {
    if (limit) *limit = nullptr;
    if (!limit || passes < 1 || passes > max_limit_passes) return BFT8X_E_ARGUMENT;
    void* memory = std::calloc(1, sizeof(bft8x_decode_limit));
    if (!memory) return BFT8X_E_NO_MEMORY;
    bft8x_decode_limit* l = new (memory) bft8x_decode_limit;
    if (!decode_gate_init(&l->gate, passes)) {
        std::free(memory);
        return BFT8X_E_NO_MEMORY;
    }
    *limit = l;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT void bft8x_decode_limit_destroy(bft8x_decode_limit* limit) {
    if (!limit) return;
    decode_gate_release(&limit->gate);
    std::free(limit);
}
