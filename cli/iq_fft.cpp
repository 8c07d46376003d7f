/*
 * Makes, runs and frees one-dimensional complex transforms through either FFTW or KISS FFT.
 * fft_plan allocates the buffers and the library's plan, the caller fills in, and fft_run executes
 * whichever plan pointer is set. Making and freeing share one process-wide mutex, while fft_run
 * takes no lock.
 */
#include "iq_fft.h"

#include <fftw3.h>
#include <kiss_fft.h>

#include <cstdlib>
#include <mutex>

namespace bft8_cli {

namespace {

std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

void release(FftPlan& p) {
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (p.fftw) fftwf_destroy_plan(static_cast<fftwf_plan>(p.fftw));
    if (p.kiss) kiss_fft_free(p.kiss);
    if (p.backend == FftBackend::fftw) {
        fftwf_free(p.in);
        fftwf_free(p.out);
    } else {
        std::free(p.in);
        std::free(p.out);
    }
    p.fftw = nullptr;
    p.kiss = nullptr;
    p.in = p.out = nullptr;
    p.n = 0;
}

}  // namespace

FftPlan::~FftPlan() { release(*this); }

bool fft_plan(FftPlan& plan, int n, bool inverse, FftBackend backend, std::string& error) {
    // This must come before the lock below, since release takes the same non-recursive mutex and
    // would deadlock. It must also come before backend changes, because the old value decides
    // whether the buffers go to fftwf_free or std::free.
    release(plan);
    if (n < 1) {
        error = "transform size below 1";
        return false;
    }
    plan.backend = backend;
    const size_t bytes = sizeof(std::complex<float>) * static_cast<size_t>(n);
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (backend == FftBackend::fftw) {
        plan.in = static_cast<std::complex<float>*>(fftwf_malloc(bytes));
        plan.out = static_cast<std::complex<float>*>(fftwf_malloc(bytes));
        if (plan.in && plan.out)
            // FFTW_ESTIMATE: measuring plans would cost seconds at start for a few per cent.
            plan.fftw = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(plan.in),
                                          reinterpret_cast<fftwf_complex*>(plan.out),
                                          inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
    } else {
        plan.in = static_cast<std::complex<float>*>(std::malloc(bytes));
        plan.out = static_cast<std::complex<float>*>(std::malloc(bytes));
        plan.kiss = kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr);
    }
    if (!plan.in || !plan.out || (!plan.fftw && !plan.kiss)) {
        error = "no memory for a transform of " + std::to_string(n) + " points";
        return false;
    }
    // n is set only on success. After a failure it stays 0, and whatever was allocated remains in
    // the plan until the next fft_plan or the destructor releases it.
    plan.n = n;
    for (int i = 0; i < n; ++i) plan.in[i] = 0;
    return true;
}

void fft_run(FftPlan& plan) {
    if (plan.fftw)
        fftwf_execute(static_cast<fftwf_plan>(plan.fftw));
    else if (plan.kiss)
        kiss_fft(plan.kiss, reinterpret_cast<const kiss_fft_cpx*>(plan.in), reinterpret_cast<kiss_fft_cpx*>(plan.out));
}

// Divides out 2, 3, 5 and 7 and sees whether 1 is left: 360 passes, while 22 leaves 11 and fails.
bool fft_friendly_size(long long n) {
    if (n < 1) return false;
    for (int f : {2, 3, 5, 7})
        while (n % f == 0) n /= f;
    return n == 1;
}

bool parse_fft_backend(const std::string& name, FftBackend& backend) {
    if (name == "fftw")
        backend = FftBackend::fftw;
    else if (name == "kiss")
        backend = FftBackend::kiss;
    else
        return false;
    return true;
}

}  // namespace bft8_cli
