/*
 * Maps mutexes, conditions, threads and a monotonic clock onto Win32 or POSIX calls, one branch
 * being compiled per platform. Both branches take a wait's timeout relative to now and treat a
 * negative one as zero. thread_start keeps the procedure and its argument in the caller's Thread,
 * where the entry function reads them, so that struct must stay in place until thread_join
 * returns.
 */
#include "threads.h"

#if !defined(_WIN32)
#include <errno.h>
#include <time.h>
#endif

namespace bft8 {

#if defined(_WIN32)

bool mutex_init(Mutex* mutex) {
    InitializeSRWLock(&mutex->lock);
    return true;
}
// An SRW lock holds no resource that needs freeing.
void mutex_release(Mutex*) {}
void mutex_lock(Mutex* mutex) { AcquireSRWLockExclusive(&mutex->lock); }
void mutex_unlock(Mutex* mutex) { ReleaseSRWLockExclusive(&mutex->lock); }

bool condition_init(Condition* condition) {
    InitializeConditionVariable(&condition->cond);
    return true;
}
void condition_release(Condition*) {}
void condition_wait(Condition* condition, Mutex* mutex, int timeout_ms) {
    // Without the clamp, -1 cast to DWORD would be INFINITE. The last 0 says the lock is held
    // exclusively, as mutex_lock takes it.
    SleepConditionVariableSRW(&condition->cond, &mutex->lock, timeout_ms < 0 ? 0 : static_cast<DWORD>(timeout_ms), 0);
}
void condition_broadcast(Condition* condition) { WakeAllConditionVariable(&condition->cond); }

namespace {
DWORD WINAPI thread_entry(LPVOID argument) {
    Thread* thread = static_cast<Thread*>(argument);
    thread->run(thread->argument);
    return 0;
}
}  // namespace

bool thread_start(Thread* thread, void (*run)(void*), void* argument) {
    // Set before the thread is created, because it may read both fields at once.
    thread->run = run;
    thread->argument = argument;
    thread->handle = CreateThread(nullptr, 0, thread_entry, thread, 0, nullptr);
    return thread->handle != nullptr;
}

void thread_join(Thread* thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    thread->handle = nullptr;
}

double monotonic_seconds() {
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

#else

bool mutex_init(Mutex* mutex) { return pthread_mutex_init(&mutex->lock, nullptr) == 0; }
void mutex_release(Mutex* mutex) { pthread_mutex_destroy(&mutex->lock); }
void mutex_lock(Mutex* mutex) { pthread_mutex_lock(&mutex->lock); }
void mutex_unlock(Mutex* mutex) { pthread_mutex_unlock(&mutex->lock); }

bool condition_init(Condition* condition) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) return false;
    // Timed waits measured on the monotonic clock: a stepped wall clock neither cuts nor stretches them.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const bool ok = pthread_cond_init(&condition->cond, &attributes) == 0;
    // The attributes matter only during the init call, so they go whether it succeeded or not.
    pthread_condattr_destroy(&attributes);
    return ok;
}
void condition_release(Condition* condition) { pthread_cond_destroy(&condition->cond); }

void condition_wait(Condition* condition, Mutex* mutex, int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    // pthread_cond_timedwait takes an absolute deadline, so the timeout is added to the present
    // time of the clock chosen in condition_init.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // A tv_nsec of a full second or more would be rejected without waiting. For 1500 ms from 10.7
    // s, 11 s and 1200000000 ns become 12 s and 200000000 ns; both parts were below a second, so
    // one carry is enough.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&condition->cond, &mutex->lock, &until);
}
void condition_broadcast(Condition* condition) { pthread_cond_broadcast(&condition->cond); }

namespace {
void* thread_entry(void* argument) {
    Thread* thread = static_cast<Thread*>(argument);
    thread->run(thread->argument);
    return nullptr;
}
}  // namespace

bool thread_start(Thread* thread, void (*run)(void*), void* argument) {
    thread->run = run;
    thread->argument = argument;
    // The new thread may run before its handle is stored here; thread_entry does not read the
    // handle.
    return pthread_create(&thread->handle, nullptr, thread_entry, thread) == 0;
}

void thread_join(Thread* thread) { pthread_join(thread->handle, nullptr); }

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

#endif

}  // namespace bft8
