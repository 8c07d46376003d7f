// Pushing audio into a stream is safe from an audio callback: a push of one 20 ms chunk obtains no
// memory and takes no lock, also while the worker is decoding. The test binary counts, on the
// pushing thread only, every operator new, every malloc, calloc and realloc (not under a sanitizer,
// which owns those) and every pthread_mutex_lock, by defining them here over the C library's own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "bft8x.h"
#include "stream_audio.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BFT8_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BFT8_COUNT_MALLOC 0
#endif
#endif
#ifndef BFT8_COUNT_MALLOC
#define BFT8_COUNT_MALLOC 1
#endif

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long locks = 0;
}  // namespace

void* operator new(size_t size) {
    if (counting) ++allocations;
    void* p = std::malloc(size ? size : 1);
    if (!p) std::abort();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

#if BFT8_COUNT_MALLOC
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size) {
    if (counting) ++allocations;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
    if (counting) ++allocations;
    return __libc_realloc(p, size);
}
#endif

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting) ++locks;
    return real(mutex);
}

namespace bft8_test {
namespace {

TEST(StreamPush, A20msChunkObtainsNoMemoryAndTakesNoLockWhileTheWorkerDecodes) {
    const std::vector<float> audio = stream_audio({stream_slot_signals(0), stream_slot_signals(1)}, 2, 2.3, 2.0, 11);
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = stream_rate;
    bft8x_stream* stream = nullptr;
    ASSERT_EQ(bft8x_stream_create(&config, &stream), BFT8X_OK);
    ASSERT_EQ(bft8x_stream_set_time(stream, stream_first_boundary - 2.3), BFT8X_OK);
    // The probe counts itself: a lock taken here must show.
    pthread_mutex_t probe = PTHREAD_MUTEX_INITIALIZER;
    counting = true;
    pthread_mutex_lock(&probe);
    counting = false;
    pthread_mutex_unlock(&probe);
    ASSERT_EQ(locks, 1);
    locks = 0;

    const int chunk = stream_rate / 50;
    long pushes = 0, pushes_while_busy = 0;
    bft8x_stream_item item;
    for (size_t at = 0; at + chunk <= audio.size(); at += chunk) {
        // The worker is decoding while no pass summary has come since the audio passed a pass point.
        counting = true;
        ASSERT_EQ(bft8x_stream_push(stream, audio.data() + at, chunk), BFT8X_OK);
        counting = false;
        ++pushes;
        // Past the first pass point the pushes come at about real time's pace, so passes run beside them.
        if (at > static_cast<size_t>(14.1 * stream_rate)) {
            if (bft8x_stream_wait(stream, 0) == 0) ++pushes_while_busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (bft8x_stream_poll(stream, &item, 1) == 1) {}
    }
    EXPECT_EQ(allocations, 0) << "over " << pushes << " pushes";
    EXPECT_EQ(locks, 0) << "over " << pushes << " pushes";
    EXPECT_GT(pushes_while_busy, 0);
    bft8x_stream_destroy(stream);
}

}  // namespace
}  // namespace bft8_test
