/*
 * Passes items from a worker to polling callers through a ring guarded by one mutex. A single
 * condition announces every change of state, so each waiter tests its own predicate again after
 * waking. Head and tail are running counts: their difference is the number of items waiting, and
 * their value modulo the capacity is the index.
 */
#include "item_queue.h"

#include <cstdlib>

namespace bft8 {

namespace {

// Waits on the queue's condition until done() or the deadline; the mutex is held.
template <typename Done>
void wait_until(ItemQueue* queue, int timeout_ms, Done done) {
    // A fixed deadline keeps unrelated wake-ups from extending the wait; done() is tested before
    // the time, so a timeout of 0 still reports a condition already met.
    const double deadline = monotonic_seconds() + timeout_ms * 1e-3;
    while (!done()) {
        const double left = deadline - monotonic_seconds();
        if (left <= 0) return;
        // Truncation would turn a remaining 0.4 ms into a wait of 0 and a busy loop; adding 1
        // makes it 1 ms.
        condition_wait(&queue->changed, &queue->mutex, static_cast<int>(left * 1e3) + 1);
    }
}

}  // namespace

bool item_queue_init(ItemQueue* queue, int capacity) {
    queue->items =
            static_cast<bft8x_stream_item*>(std::calloc(static_cast<size_t>(capacity), sizeof(bft8x_stream_item)));
    queue->capacity = capacity;
    queue->head = queue->tail = 0;
    queue->stop = false;
    queue->settled_samples = queue->settled_marks = 0;
    const bool m = mutex_init(&queue->mutex);
    const bool c = condition_init(&queue->changed);
    if (!m || !c || !queue->items) {
        if (m) mutex_release(&queue->mutex);
        if (c) condition_release(&queue->changed);
        std::free(queue->items);
        queue->items = nullptr;
        return false;
    }
    return true;
}

void item_queue_release(ItemQueue* queue) {
    // Null items mean init failed or release already ran, so the mutex and condition no longer
    // exist.
    if (!queue->items) return;
    condition_release(&queue->changed);
    mutex_release(&queue->mutex);
    std::free(queue->items);
    queue->items = nullptr;
}

bool item_queue_put(ItemQueue* queue, const bft8x_stream_item& item) {
    MutexHold hold(&queue->mutex);
    while (!queue->stop && queue->tail - queue->head >= queue->capacity)
        condition_wait(&queue->changed, &queue->mutex, 100);
    // Stop wins even when there is room, and the item is then not queued.
    if (queue->stop) return false;
    queue->items[queue->tail % queue->capacity] = item;
    queue->tail += 1;
    condition_broadcast(&queue->changed);
    return true;
}

// Ignores the stop flag, so items queued before a stop can still be taken.
int item_queue_take(ItemQueue* queue, bft8x_stream_item* out, int max) {
    MutexHold hold(&queue->mutex);
    int n = 0;
    for (; n < max && queue->head < queue->tail; ++n, ++queue->head)
        out[n] = queue->items[queue->head % queue->capacity];
    // Wakes a worker waiting in item_queue_put for room.
    if (n > 0) condition_broadcast(&queue->changed);
    return n;
}

int item_queue_wait(ItemQueue* queue, int timeout_ms) {
    MutexHold hold(&queue->mutex);
    wait_until(queue, timeout_ms, [queue] { return queue->tail > queue->head || queue->stop; });
    // This is 0 after a timeout, or after a stop with nothing queued.
    return static_cast<int>(queue->tail - queue->head);
}

void item_queue_settle(ItemQueue* queue, int64_t samples, int64_t marks) {
    MutexHold hold(&queue->mutex);
    queue->settled_samples = samples;
    queue->settled_marks = marks;
    condition_broadcast(&queue->changed);
}

bool item_queue_wait_settled(ItemQueue* queue, int64_t samples, int64_t marks, int timeout_ms) {
    MutexHold hold(&queue->mutex);
    auto done = [=] { return queue->settled_samples >= samples && queue->settled_marks >= marks; };
    wait_until(queue, timeout_ms, [&] { return done() || queue->stop; });
    // Tested again because a stop or the deadline also ends the wait without the worker having
    // caught up.
    return done();
}

void item_queue_request_stop(ItemQueue* queue) {
    MutexHold hold(&queue->mutex);
    queue->stop = true;
    condition_broadcast(&queue->changed);
}

bool item_queue_stopping(ItemQueue* queue) {
    MutexHold hold(&queue->mutex);
    return queue->stop;
}

void item_queue_nap(ItemQueue* queue, int timeout_ms) {
    MutexHold hold(&queue->mutex);
    // Waits once, without a loop, so any broadcast, such as items being taken, can end the nap
    // early.
    if (!queue->stop) condition_wait(&queue->changed, &queue->mutex, timeout_ms);
}

}  // namespace bft8
