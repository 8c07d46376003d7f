// A copy of the latest audio for a reader that must never hold up the producer: listen pushes every
// captured block into its stream and here, and the web page reads a slot's audio back for its
// waterfall. One producer writes without a lock and without obtaining memory; any number of
// readers copy out what is still held, and a copy the producer overtook meanwhile is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace bft8_cli {

struct AudioRing {
    int rate = 0;
    size_t capacity = 0;                         // samples held
    std::unique_ptr<std::atomic<float>[]> held;  // sample number n at n % capacity
    std::atomic<uint64_t> written{0};            // samples pushed so far
    std::atomic<uint64_t> claimed{0};            // samples pushed or being pushed
    std::atomic<double> origin_utc{0};           // UTC of sample number 0, as the latest push placed it
};

// Makes room for the latest seconds of audio at rate (both positive).
void audio_ring_init(AudioRing& ring, int rate, double seconds);

// Producer: count samples whose first is at utc. Never waits.
void audio_ring_push(AudioRing& ring, double utc, const float* samples, long count);

// The audio from utc on for seconds, at the ring's rate; samples the ring does not hold (not yet
// pushed, or already overwritten) are silence. False, and out empty, when it holds none of them.
bool audio_ring_read(const AudioRing& ring, double utc, double seconds, std::vector<float>& out);

}  // namespace bft8_cli
