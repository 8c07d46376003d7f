// The FT4 slot spectrum and the baseband signal of one candidate cut out of it.
//
// The deep FT4 decoder works on a window of 10.368 s at 12000 samples per second: 124416 samples, so
// that one FT4 tone spacing (20.833 Hz) is exactly 216 bins of the window's transform. The window is
// transformed once; each candidate then costs one 3456-point inverse transform of the six tone
// spacings around its tones, shifted so that its tone 0 sits at 0 Hz. The result is a complex signal
// at 333.33 samples per second in which a symbol spans 16 samples and tone t turns by t / 16 of a
// cycle per sample.
#pragma once

#include <kiss_fft.h>
#include <kiss_fftr.h>

namespace bft8 {

constexpr int ft4_rate = 12000;
constexpr int ft4_symbol_samples = 576;     // 48 ms at 12000 Hz
constexpr int ft4_window_samples = 124416;  // 216 symbols
constexpr int ft4_decimation = 36;
constexpr int ft4_baseband_size = ft4_window_samples / ft4_decimation;      // 3456
constexpr int ft4_baseband_symbol = ft4_symbol_samples / ft4_decimation;    // 16
constexpr int ft4_bins_per_tone = ft4_window_samples / ft4_symbol_samples;  // 216
constexpr float ft4_tone_hz = 12000.0f / 576.0f;
constexpr float ft4_bin_hz = 12000.0f / 124416.0f;
constexpr float ft4_baseband_seconds = 36.0f / 12000.0f;  // one baseband sample

// The transform plans and buffers of the band stage, owned by a decoder's working state.
struct Ft4Band {
    kiss_fftr_cfg window_plan;  // forward, real, ft4_window_samples points
    kiss_fft_cfg band_plan;     // inverse, ft4_baseband_size points
    float* window;              // ft4_window_samples samples: the analysed audio, zero where none
    kiss_fft_cpx* spectrum;     // ft4_window_samples / 2 + 1 bins of the window
    kiss_fft_cpx* shifted;      // ft4_baseband_size bins of one candidate's band
};

// Obtains every plan and buffer. False, with the band empty and safe to release, when memory cannot
// be obtained.
bool ft4_band_init(Ft4Band* band);
void ft4_band_release(Ft4Band* band);

// Places samples[i] at window position first + i (positions outside the window are dropped, the rest
// of the window is zero) and transforms the window. samples may be null when count is 0.
void ft4_window_fill(Ft4Band* band, const float* samples, int count, int first);

// Bin of the window spectrum nearest to a frequency, limited to the spectrum.
int ft4_bin_of(float hz);

// Cuts the band whose tone 0 lies at bin centre_bin (from 1.5 tone spacings below it to 4.5 above,
// tapered at both edges) into baseband (ft4_baseband_size samples). Sample n is at window position
// 36 n.
void ft4_band_extract(Ft4Band* band, int centre_bin, kiss_fft_cpx* baseband);

}  // namespace bft8
