// The bounded queue of a stream's items from its worker to the callers that poll. The worker waits
// for room when it is full (an item is never dropped); pollers never wait for the worker, they hold
// the queue's lock only to copy items out. The queue also carries the worker's stop request and
// where the worker has settled, for callers that wait until it has caught up with the audio.
#pragma once

#include <cstdint>

#include "bft8x.h"
#include "threads.h"

namespace bft8 {

struct ItemQueue {
    Mutex mutex;
    Condition changed;  // items added or taken, the worker settled, stop requested
    bft8x_stream_item* items;
    int capacity;
    int64_t head;  // items taken
    int64_t tail;  // items added
    bool stop;
    int64_t settled_samples;  // the worker has done all work the audio before this position makes due
    int64_t settled_marks;    // and the marks before this one
};

bool item_queue_init(ItemQueue* queue, int capacity);
void item_queue_release(ItemQueue* queue);

// Worker: appends an item, waiting while the queue is full; false when stop was requested.
bool item_queue_put(ItemQueue* queue, const bft8x_stream_item& item);
// Takes up to max items; returns the number taken.
int item_queue_take(ItemQueue* queue, bft8x_stream_item* out, int max);
// Waits up to timeout_ms for an item; returns the number waiting.
int item_queue_wait(ItemQueue* queue, int timeout_ms);

// Worker: publishes how far it has settled and wakes those waiting.
void item_queue_settle(ItemQueue* queue, int64_t samples, int64_t marks);
// Waits up to timeout_ms until the worker has settled at or beyond (samples, marks).
bool item_queue_wait_settled(ItemQueue* queue, int64_t samples, int64_t marks, int timeout_ms);

void item_queue_request_stop(ItemQueue* queue);
bool item_queue_stopping(ItemQueue* queue);
// Worker: sleeps up to timeout_ms or until stop is requested.
void item_queue_nap(ItemQueue* queue, int timeout_ms);

}  // namespace bft8
