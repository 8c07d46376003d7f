// The few thread primitives the stream needs, over the platform's own: POSIX threads, or Win32
// threads on Windows, whose MinGW-w64 build (the win32 thread model) has no std::thread or
// std::mutex. Plain structs with init and release procedures; nothing here allocates after init.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace bft8 {

struct Mutex {
#if defined(_WIN32)
    SRWLOCK lock;
#else
    pthread_mutex_t lock;
#endif
};

// A condition variable whose timed waits measure time on a monotonic clock.
struct Condition {
#if defined(_WIN32)
    CONDITION_VARIABLE cond;
#else
    pthread_cond_t cond;
#endif
};

struct Thread {
#if defined(_WIN32)
    HANDLE handle;
#else
    pthread_t handle;
#endif
    void (*run)(void* argument);
    void* argument;
};

bool mutex_init(Mutex* mutex);
void mutex_release(Mutex* mutex);
void mutex_lock(Mutex* mutex);
void mutex_unlock(Mutex* mutex);

bool condition_init(Condition* condition);
void condition_release(Condition* condition);
// Waits (the mutex held by the caller, released while waiting) until signalled or timeout_ms have
// passed; spurious wake-ups are possible, so callers test their predicate again.
void condition_wait(Condition* condition, Mutex* mutex, int timeout_ms);
void condition_broadcast(Condition* condition);

// Starts run(argument) on a new thread; false when the platform cannot start one.
bool thread_start(Thread* thread, void (*run)(void* argument), void* argument);
// Waits for the thread's run to return and releases the thread.
void thread_join(Thread* thread);

// Monotonic seconds since an arbitrary moment.
double monotonic_seconds();

// Holds a mutex for a scope.
struct MutexHold {
    explicit MutexHold(Mutex* m) : mutex(m) { mutex_lock(mutex); }
    ~MutexHold() { mutex_unlock(mutex); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    Mutex* mutex;
};

}  // namespace bft8
