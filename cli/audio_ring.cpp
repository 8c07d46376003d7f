/*
 * Keeps the newest samples in a circular buffer that one producer overwrites while readers copy
 * from it without locks. Samples are numbered from 0; a push raises claimed before storing and
 * written after, and a read copies first, then uses claimed to find what was overwritten
 * meanwhile. audio_ring_init must finish before either side starts, since it replaces the buffer
 * and plain fields.
 */
#include "audio_ring.h"

#include <algorithm>
#include <cmath>

namespace bft8_cli {

void audio_ring_init(AudioRing& ring, int rate, double seconds) {
    ring.rate = rate;
    ring.capacity = static_cast<size_t>(std::max(1.0, std::ceil(seconds * rate)));
    ring.held.reset(new std::atomic<float>[ring.capacity]);
    for (size_t i = 0; i < ring.capacity; ++i) ring.held[i].store(0.0f, std::memory_order_relaxed);
    ring.written.store(0);
    ring.claimed.store(0);
}

void audio_ring_push(AudioRing& ring, double utc, const float* samples, long count) {
    if (ring.capacity == 0 || count <= 0) return;
    const uint64_t first = ring.written.load(std::memory_order_relaxed);
    // The samples' own clock places each block; a step of the clock moves the whole ring's times with it.
    ring.origin_utc.store(utc - static_cast<double>(first) / ring.rate, std::memory_order_relaxed);
    // Announced before the samples are overwritten, so that a reader can tell which it may have lost.
    ring.claimed.store(first + static_cast<uint64_t>(count), std::memory_order_relaxed);
    // Pairs with the acquire fence in audio_ring_read: a reader that copied one of the new samples
    // is sure to see the raised claimed as well.
    std::atomic_thread_fence(std::memory_order_release);
    for (long i = 0; i < count; ++i)
        ring.held[(first + static_cast<uint64_t>(i)) % ring.capacity].store(samples[i], std::memory_order_relaxed);
    ring.written.store(first + static_cast<uint64_t>(count), std::memory_order_release);
}

bool audio_ring_read(const AudioRing& ring, double utc, double seconds, std::vector<float>& out) {
    out.clear();
    if (ring.capacity == 0 || !(seconds > 0) || !std::isfinite(utc)) return false;
    const uint64_t written = ring.written.load(std::memory_order_acquire);
    const double origin = ring.origin_utc.load(std::memory_order_relaxed);
    // Negative when utc lies before sample 0; the output then begins with silence, since copying
    // starts at from but is placed relative to start.
    const long long start = std::llround((utc - origin) * ring.rate);
    const long long length = std::llround(seconds * ring.rate);
    const long long oldest = static_cast<long long>(written > ring.capacity ? written - ring.capacity : 0);
    const long long from = std::max(start, oldest), to = std::min(start + length, static_cast<long long>(written));
    if (from >= to) return false;
    out.assign(static_cast<size_t>(length), 0.0f);
    for (long long n = from; n < to; ++n)
        out[static_cast<size_t>(n - start)] =
                ring.held[static_cast<uint64_t>(n) % ring.capacity].load(std::memory_order_relaxed);
    // Samples the producer overwrote while they were copied are dropped to silence.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t now = ring.claimed.load(std::memory_order_relaxed);
    // With capacity 100, written 250 allows copying from 150; if claimed has reached 270 by now,
    // samples 150 to 169 are zeroed.
    const long long overwritten = static_cast<long long>(now > ring.capacity ? now - ring.capacity : 0);
    for (long long n = from; n < std::min(overwritten, to); ++n) out[static_cast<size_t>(n - start)] = 0.0f;
    if (overwritten >= to) return out.clear(), false;
    return true;
}

}  // namespace bft8_cli
