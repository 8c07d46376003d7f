// The allocator of the test-only bft8x_faults library: every request the codec makes (malloc,
// calloc, realloc and KISS FFT's plans) is counted, and the one armed to fail returns null. The
// library is linked with --wrap for each, so the shipped bft8x never contains this file or its state.
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cstddef>
#include <cstdlib>

#define FAULTS_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);
kiss_fft_cfg __real_kiss_fft_alloc(int nfft, int inverse, void* mem, size_t* lenmem);
kiss_fftr_cfg __real_kiss_fftr_alloc(int nfft, int inverse, void* mem, size_t* lenmem);
}

namespace {

long requests = 0;  // since the last bft8x_fault_arm
long fail_at = 0;   // the request that fails (1 = the next one); 0: none

// Counts a request; true when it is the one to fail.
void* failed_site = nullptr;  // caller of the request that failed

bool fails() { return ++requests == fail_at; }

}  // namespace

// Counts requests from now on and makes the n-th fail (n 0: none fails).
FAULTS_EXPORT void bft8x_fault_arm(long n) {
    requests = 0;
    fail_at = n;
    failed_site = nullptr;
}

// Requests made since bft8x_fault_arm.
FAULTS_EXPORT long bft8x_fault_requests(void) { return requests; }

// Where the failed request came from, for a message naming the fallback (an address in the library).
FAULTS_EXPORT const void* bft8x_fault_site(void) { return failed_site; }

extern "C" {
void* __wrap_malloc(size_t size) {
    if (fails()) {
        failed_site = __builtin_return_address(0);
        return nullptr;
    }
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    if (fails()) {
        failed_site = __builtin_return_address(0);
        return nullptr;
    }
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* pointer, size_t size) { return fails() ? nullptr : __real_realloc(pointer, size); }
kiss_fft_cfg __wrap_kiss_fft_alloc(int nfft, int inverse, void* mem, size_t* lenmem) {
    if (mem == nullptr && fails()) {
        failed_site = __builtin_return_address(0);
        return nullptr;
    }
    return __real_kiss_fft_alloc(nfft, inverse, mem, lenmem);
}
kiss_fftr_cfg __wrap_kiss_fftr_alloc(int nfft, int inverse, void* mem, size_t* lenmem) {
    if (mem == nullptr && fails()) {
        failed_site = __builtin_return_address(0);
        return nullptr;
    }
    return __real_kiss_fftr_alloc(nfft, inverse, mem, lenmem);
}
}
