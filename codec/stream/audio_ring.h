// The audio path from the pushing thread to the stream's worker: a single-producer,
// single-consumer ring of samples and, beside it, a small ring of marks that say what happened at a
// sample position (the time of the next sample was set, samples were dropped for want of room, the
// audio so far was declared complete). The producer never waits and never obtains memory: positions
// are atomics, and the producer writes only where the consumer has finished reading, so no sample
// is read and written at once. When the ring is full the producer drops what does not fit and
// says so in a mark, which the consumer turns into an overrun of the slot it falls in.
#pragma once

#include <atomic>
#include <cstdint>

namespace bft8 {

enum class MarkKind : int { time, end };

// What happened before the sample at `position` (counted over everything the ring ever took in).
struct AudioMark {
    int64_t position;
    int64_t dropped;  // samples dropped just before position (the ring was full)
    bool has_time;    // the sample at position is at utc
    double utc;       // s since 1970
    bool end;         // the audio up to position is all there is for now: decode what is open
};

struct AudioRing {
    float* samples;
    int64_t capacity;
    AudioMark* marks;
    int64_t mark_capacity;
    std::atomic<int64_t> written;  // samples taken in (producer)
    std::atomic<int64_t> read;     // samples consumed (consumer)
    std::atomic<int64_t> marks_written;
    std::atomic<int64_t> marks_read;
    // Producer only: a mark that found the mark ring full waits here, and with it every sample
    // pushed meanwhile is dropped (the consumer could not tell where they belong).
    bool pending;
    AudioMark pending_mark;
};

// Obtains the memory for capacity samples and mark_capacity marks; false (ring safe to release)
// when it cannot.
bool audio_ring_init(AudioRing* ring, int64_t capacity, int64_t mark_capacity);
void audio_ring_release(AudioRing* ring);

// Producer: the next sample pushed is at utc.
void audio_ring_set_time(AudioRing* ring, double utc);
// Producer: declares the audio so far complete.
void audio_ring_end(AudioRing* ring);
// Producer: appends count samples; what does not fit is dropped (and marked). Returns the number
// dropped.
int64_t audio_ring_push(AudioRing* ring, const float* samples, int64_t count);

// Consumer: what can be read now: samples from `read` up to the returned position (exclusive).
int64_t audio_ring_available(const AudioRing* ring);
// Consumer: the oldest mark not yet taken, if any (marks come in position order).
bool audio_ring_peek_mark(const AudioRing* ring, AudioMark* mark);
void audio_ring_take_mark(AudioRing* ring);
// Consumer: the sample at absolute position (read <= position < available).
inline float audio_ring_sample(const AudioRing* ring, int64_t position) {
    return ring->samples[position % ring->capacity];
}
// Consumer: hands the samples before position back to the producer.
void audio_ring_consume(AudioRing* ring, int64_t position);

}  // namespace bft8
