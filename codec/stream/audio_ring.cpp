/*
 * Moves samples and position-stamped marks from one producer thread to one consumer thread without
 * locks. Both rings use running counters, reduced modulo the capacity on access, and after init
 * each counter is stored by one side alone. A mark enters its ring before any sample at or beyond
 * its position is published, so a consumer that loads the available position first and then peeks
 * finds the marks that apply to those samples.
 */
#include "audio_ring.h"

#include <cstdlib>

namespace bft8 {

namespace {

// Enqueues a mark; false when the mark ring is full.
bool put_mark(AudioRing* ring, const AudioMark& mark) {
    const int64_t w = ring->marks_written.load(std::memory_order_relaxed);
    // Acquire pairs with the release in audio_ring_take_mark, so an entry is overwritten only
    // after the consumer gave it back.
    if (w - ring->marks_read.load(std::memory_order_acquire) >= ring->mark_capacity) return false;
    ring->marks[w % ring->mark_capacity] = mark;
    ring->marks_written.store(w + 1, std::memory_order_release);
    return true;
}

bool flush_pending(AudioRing* ring) {
    if (ring->pending && put_mark(ring, ring->pending_mark)) ring->pending = false;
    return !ring->pending;
}

// Folds a mark at the current position into the one waiting, or queues it.
void add_mark(AudioRing* ring, const AudioMark& mark) {
    // An older waiting mark must go first, or the consumer would get marks out of position order.
    flush_pending(ring);
    if (!ring->pending && put_mark(ring, mark)) return;
    if (!ring->pending) {
        ring->pending = true;
        ring->pending_mark = mark;
        return;
    }
    // Both marks share one position, because no sample is published while a mark waits; a later
    // time replaces the earlier one.
    AudioMark& p = ring->pending_mark;
    p.dropped += mark.dropped;
    if (mark.has_time) {
        p.has_time = true;
        p.utc = mark.utc;
    }
    p.end = p.end || mark.end;
}

AudioMark mark_here(const AudioRing* ring) {
    AudioMark m{};
    m.position = ring->written.load(std::memory_order_relaxed);
    return m;
}

}  // namespace

bool audio_ring_init(AudioRing* ring, int64_t capacity, int64_t mark_capacity) {
    ring->samples = static_cast<float*>(std::calloc(static_cast<size_t>(capacity), sizeof(float)));
    ring->marks = static_cast<AudioMark*>(std::calloc(static_cast<size_t>(mark_capacity), sizeof(AudioMark)));
    ring->capacity = capacity;
    ring->mark_capacity = mark_capacity;
    ring->written.store(0);
    ring->read.store(0);
    ring->marks_written.store(0);
    ring->marks_read.store(0);
    ring->pending = false;
    ring->pending_mark = AudioMark{};
    return ring->samples && ring->marks;
}

void audio_ring_release(AudioRing* ring) {
    std::free(ring->samples);
    std::free(ring->marks);
    ring->samples = nullptr;
    ring->marks = nullptr;
}

void audio_ring_set_time(AudioRing* ring, double utc) {
    AudioMark m = mark_here(ring);
    m.has_time = true;
    m.utc = utc;
    add_mark(ring, m);
}

void audio_ring_end(AudioRing* ring) {
    AudioMark m = mark_here(ring);
    m.end = true;
    add_mark(ring, m);
}

int64_t audio_ring_push(AudioRing* ring, const float* samples, int64_t count) {
    if (count <= 0) return 0;
    const int64_t w = ring->written.load(std::memory_order_relaxed);
    const int64_t room = ring->capacity - (w - ring->read.load(std::memory_order_acquire));
    // While the ring stays full the drops add up in one mark, queued once samples fit again.
    if (ring->pending && (room == 0 || !flush_pending(ring))) {
        ring->pending_mark.dropped += count;
        return count;
    }
    // With capacity 8, w 10 and read 4 there is room for 2: of 5 samples, two land at indexes 2
    // and 3, and a mark at 12 reports 3 dropped.
    const int64_t fits = count < room ? count : room;
    for (int64_t i = 0; i < fits; ++i) ring->samples[(w + i) % ring->capacity] = samples[i];
    // Release makes the copied samples visible to a consumer that acquires this count, so the
    // store must follow the copy.
    ring->written.store(w + fits, std::memory_order_release);
    const int64_t dropped = count - fits;
    if (dropped > 0) {
        ring->pending = true;
        ring->pending_mark = mark_here(ring);
        ring->pending_mark.dropped = dropped;
    }
    return dropped;
}

int64_t audio_ring_available(const AudioRing* ring) { return ring->written.load(std::memory_order_acquire); }

bool audio_ring_peek_mark(const AudioRing* ring, AudioMark* mark) {
    const int64_t r = ring->marks_read.load(std::memory_order_relaxed);
    if (r >= ring->marks_written.load(std::memory_order_acquire)) return false;
    *mark = ring->marks[r % ring->mark_capacity];
    return true;
}

void audio_ring_take_mark(AudioRing* ring) {
    // Call only after a successful peek: on an empty ring this would move the counter past
    // marks_written.
    ring->marks_read.store(ring->marks_read.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void audio_ring_consume(AudioRing* ring, int64_t position) { ring->read.store(position, std::memory_order_release); }

}  // namespace bft8
