// Complex transforms for the channelizer and the IQ synthesiser, through FFTW (single precision)
// or KISS FFT: the same plan interface over both, so the benchmark can time them side by side on
// the same blocks. FFTW is the default: it is the faster of the two at the channelizer's sizes.
// Each plan owns its input and output buffers (FFTW plans are made for, and run on, its own
// aligned memory). Planning is serialised inside (FFTW's planner is not re-entrant); running
// different plans from different threads is safe, one plan from two threads at once is not.
#pragma once

#include <complex>
#include <string>

struct kiss_fft_state;

namespace bft8_cli {

enum class FftBackend { fftw, kiss };

struct FftPlan {
    int n = 0;
    FftBackend backend = FftBackend::fftw;
    std::complex<float>* in = nullptr;   // n values, filled by the caller before fft_run
    std::complex<float>* out = nullptr;  // n values, the unnormalised transform after fft_run
    void* fftw = nullptr;
    kiss_fft_state* kiss = nullptr;

    FftPlan() = default;
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;
    ~FftPlan();
};

// Plans a forward (e^-j) or inverse (e^+j) transform of n points. False with a reason when n is
// below 1 or memory cannot be had.
bool fft_plan(FftPlan& plan, int n, bool inverse, FftBackend backend, std::string& error);
// Transforms plan.in into plan.out.
void fft_run(FftPlan& plan);

// Whether n has no prime factor above 7: sizes both libraries transform with their fast radices.
bool fft_friendly_size(long long n);

// "fftw" or "kiss"; false for another name.
bool parse_fft_backend(const std::string& name, FftBackend& backend);

}  // namespace bft8_cli
