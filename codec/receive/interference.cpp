#include "interference.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

#include "common/heap_array.h"

namespace bft8 {

namespace {

constexpr double two_pi = 6.283185307179586;

// ---- static crashes ---------------------------------------------------------------------------

// Crashes are judged on the second difference of the audio, which lifts a broadband burst against
// the band's signals (its gain is 6 for white noise and well below 1 under 1.5 kHz at 12000 Hz), in
// blocks of 2.5 ms: short enough to blank little more than a burst of 1 ms, long enough that the
// power of a block of noise stays near its mean.
constexpr double crash_block_seconds = 0.0025;
// The level around a block: the median of the medians of 20 ms segments, over 160 ms on each side,
// skipping the segment next to the block's own so that a burst of 20 ms cannot raise it.
constexpr int blocks_per_segment = 8;
constexpr int reference_segments = 8;
// A block is a crash above this many times the level on both sides (9 dB): the power of a block of
// Gaussian noise never reaches it (about 1e-18 per block), nor does the beat of two equal stations
// (twice the mean), while the start or end of a transmission raises only one side.
constexpr float crash_factor = 8.0f;
// One block more is blanked on each side of a run: the burst's edges, smeared by the difference, and
// the start of its decay.
constexpr int crash_guard_blocks = 1;

float median_of(float* values, int n) {
    std::nth_element(values, values + n / 2, values + n);
    return values[n / 2];
}

// The median of segments [lo, hi) of seg (within 0..segments); 0 when fewer than three are there.
float side_level(const float* seg, int segments, int lo, int hi, float* scratch) {
    lo = std::max(0, lo);
    hi = std::min(segments, hi);
    if (hi - lo < 3) return 0.0f;
    std::copy(seg + lo, seg + hi, scratch);
    return median_of(scratch, hi - lo);
}

void add_run(Interference& f, int start, int end) {
    if (f.crash_runs > 0 && start <= f.crashes[f.crash_runs - 1].end) {
        SampleRun& last = f.crashes[f.crash_runs - 1];
        f.crash_samples += std::max(0, end - last.end);
        last.end = std::max(last.end, end);
        return;
    }
    if (f.crash_runs == max_crash_runs) return;
    f.crashes[f.crash_runs++] = {start, end};
    f.crash_samples += end - start;
}

// False when the working memory could not be obtained.
bool find_crashes(const float* audio, int count, int sample_rate, Interference& f) {
    const int block = std::max(4, static_cast<int>(std::lround(crash_block_seconds * sample_rate)));
    const int blocks = count / block;
    const int segments = blocks / blocks_per_segment;
    if (segments < 2 * reference_segments) return true;  // too short to judge a level beside a burst
    HeapArray<float> power(static_cast<size_t>(blocks), HeapFill::none);
    HeapArray<float> seg(static_cast<size_t>(segments), HeapFill::none);
    if (!power.data || !seg.data) return false;
    // Samples at exactly 0 are left out of the differences: a sample the input's level check blanked
    // would otherwise leave a hole as sharp as a burst, and silence says nothing.
    for (int b = 0; b < blocks; ++b) {
        double sum = 0.0;
        int used = 0;
        for (int j = std::max(2, b * block); j < (b + 1) * block; ++j) {
            if (audio[j] == 0.0f || audio[j - 1] == 0.0f || audio[j - 2] == 0.0f) continue;
            const double d = static_cast<double>(audio[j]) - 2.0 * audio[j - 1] + audio[j - 2];
            sum += d * d;
            ++used;
        }
        power.data[b] = used >= block / 2 ? static_cast<float>(sum / used) : 0.0f;
    }
    float scratch[reference_segments > blocks_per_segment ? reference_segments : blocks_per_segment];
    for (int s = 0; s < segments; ++s) {
        std::copy(power.data + s * blocks_per_segment, power.data + (s + 1) * blocks_per_segment, scratch);
        seg.data[s] = median_of(scratch, blocks_per_segment);
    }
    int run_start = -1;
    for (int b = 0; b <= blocks; ++b) {
        bool hit = false;
        if (b < blocks) {
            const int s = std::min(segments - 1, b / blocks_per_segment);
            const float left = side_level(seg.data, segments, s - 1 - reference_segments, s - 1, scratch);
            const float right = side_level(seg.data, segments, s + 2, s + 2 + reference_segments, scratch);
            const float level = std::max(left, right);
            hit = level > 0.0f && power.data[b] > crash_factor * level;
        }
        if (hit && run_start < 0) run_start = b;
        if (!hit && run_start >= 0) {
            add_run(f, std::max(0, (run_start - crash_guard_blocks) * block),
                    std::min(count, (b + crash_guard_blocks) * block));
            run_start = -1;
        }
    }
    return true;
}

bool blanked_at(const Interference& f, int j, int* run) {
    while (*run < f.crash_runs && f.crashes[*run].end <= j) ++*run;
    return *run < f.crash_runs && f.crashes[*run].start <= j;
}

// ---- carriers ---------------------------------------------------------------------------------

// Lines are looked for in spectra of frames of at least half a second (a power of two: 8192 samples,
// 1.46 Hz bins at 12000 Hz), side by side over the slot.
constexpr double least_frame_seconds = 0.5;
constexpr int least_frames = 6;
// Between these frequencies: mains hum's fundamental and anything the decoders search.
constexpr double lowest_line_hz = 20.0;
constexpr double highest_line_hz = 5000.0;
// A line stands this far above the median bin of the band (15 dB; a crowded band's signals raise
// the median some 15 dB above the noise of a bin, a carrier 10 dB above the noise in 2500 Hz stands
// 42 dB above it), is the largest bin within two on each side, and is steady in two ways:
//   - its power: no frame holds less than line_least_share of the mean. A transmission's tone is
//     not sent in every frame, nor at all before its start and after its end;
//   - its phase: its complex value turns by the same angle from frame to frame, so that the sum of
//     each frame's value times the conjugate of the one before has at least line_coherence of the
//     bin's power (noise gives about 1 / sqrt(frames)). The tones of FT8 and FT4 are one symbol
//     rate apart, so that a transmission keeps its phase against each of them from symbol to
//     symbol: a tone's bin turns steadily too, and only its power tells it from a line.
constexpr double line_power_factor = 30.0;
constexpr double line_least_share = 0.25;
constexpr double line_coherence = 0.8;

int frame_length(int sample_rate) {
    int n = 1;
    while (n < least_frame_seconds * sample_rate) n *= 2;
    return n;
}

struct LineCandidate {
    double power;
    double hz;
};

// False when the working memory could not be obtained.
bool find_carriers(const float* audio, int count, int sample_rate, Interference& f) {
    const int n = frame_length(sample_rate);
    const int frames = count / n;
    if (frames < least_frames) return true;
    const int bins = n / 2 + 1;
    const int k_lo = std::max(3, static_cast<int>(std::ceil(lowest_line_hz * n / sample_rate)));
    const int k_hi = std::min(bins - 3, static_cast<int>(highest_line_hz * n / sample_rate));
    if (k_hi - k_lo < 16) return true;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    HeapArray<float> window(static_cast<size_t>(n), HeapFill::none);
    HeapArray<float> in(static_cast<size_t>(n), HeapFill::none);
    HeapArray<kiss_fft_cpx> spectra(2 * static_cast<size_t>(bins), HeapFill::none);
    HeapArray<double> power(static_cast<size_t>(bins));
    HeapArray<double> least(static_cast<size_t>(bins), HeapFill::none);
    HeapArray<double> lag_re(static_cast<size_t>(bins));
    HeapArray<double> lag_im(static_cast<size_t>(bins));
    HeapArray<float> sorted(static_cast<size_t>(bins), HeapFill::none);
    if (!cfg || !window.data || !in.data || !spectra.data || !power.data || !least.data || !lag_re.data ||
        !lag_im.data || !sorted.data) {
        kiss_fftr_free(cfg);
        return false;
    }
    for (int j = 0; j < n; ++j) window.data[j] = static_cast<float>(0.5 - 0.5 * std::cos(two_pi * (j + 0.5) / n));
    int crash = 0;
    for (int fr = 0; fr < frames; ++fr) {
        for (int j = 0; j < n; ++j) {
            const int at = fr * n + j;
            in.data[j] = blanked_at(f, at, &crash) ? 0.0f : audio[at] * window.data[j];
        }
        kiss_fft_cpx* now = spectra.data + (fr % 2) * bins;
        const kiss_fft_cpx* before = spectra.data + ((fr + 1) % 2) * bins;
        kiss_fftr(cfg, in.data, now);
        for (int k = k_lo - 2; k <= k_hi + 2; ++k) {
            const double re = now[k].r, im = now[k].i;
            const double p = re * re + im * im;
            power.data[k] += p;
            least.data[k] = fr == 0 ? p : std::min(least.data[k], p);
            if (fr == 0) continue;
            lag_re.data[k] += re * before[k].r + im * before[k].i;
            lag_im.data[k] += im * before[k].r - re * before[k].i;
        }
    }
    kiss_fftr_free(cfg);

    for (int k = k_lo; k <= k_hi; ++k) sorted.data[k - k_lo] = static_cast<float>(power.data[k]);
    const double floor = median_of(sorted.data, k_hi - k_lo + 1);
    if (!(floor > 0.0)) return true;
    LineCandidate lines[max_carriers];
    int found = 0;
    const double lag_share = static_cast<double>(frames - 1) / frames;
    for (int k = k_lo; k <= k_hi; ++k) {
        const double p = power.data[k];
        if (!(p > line_power_factor * floor)) continue;
        bool peak = true;
        for (int d = -2; d <= 2 && peak; ++d)
            peak = d == 0 || power.data[k + d] < p || (d > 0 && power.data[k + d] == p);
        if (!peak || least.data[k] < line_least_share * p / frames) continue;
        if (std::hypot(lag_re.data[k], lag_im.data[k]) < line_coherence * lag_share * p) continue;
        // The turn from frame to frame is 2 pi (k + offset) for a line offset bins from bin k.
        const double offset = std::atan2(lag_im.data[k], lag_re.data[k]) / two_pi;
        const LineCandidate line = {p, (k + offset) * sample_rate / n};
        if (found < max_carriers) {
            lines[found++] = line;
            continue;
        }
        int weakest = 0;
        for (int i = 1; i < found; ++i)
            if (lines[i].power < lines[weakest].power) weakest = i;
        if (lines[weakest].power < p) lines[weakest] = line;
    }
    // Strongest first: each is estimated on the audio the stronger ones have left.
    std::sort(lines, lines + found, [](const LineCandidate& a, const LineCandidate& b) { return a.power > b.power; });
    f.carriers = found;
    for (int i = 0; i < found; ++i) f.carrier_hz[i] = lines[i].hz;
    return true;
}

// A carrier's complex amplitude is measured in blocks of 0.1 s and smoothed by a Hann window of 2 s:
// it follows a line that drifts or wanders by a few tenths of a hertz, while a transmission's tone a
// hertz or more away from it, and the noise, leave little in the estimate.
constexpr double amplitude_block_seconds = 0.1;
constexpr double amplitude_window_seconds = 2.0;

// Whether block [first, end) holds a blanked sample.
bool block_blanked(const Interference& f, int first, int end) {
    for (int i = 0; i < f.crash_runs; ++i)
        if (f.crashes[i].start < end && f.crashes[i].end > first) return true;
    return false;
}

// The phasor exp(i step j) for every sample, restarted exactly at every block so that rounding
// cannot build up, in four interleaved recurrences (each a step of four samples), which the
// processor runs side by side.
void fill_phasor(double step, int count, int block, float* re, float* im) {
    const double step4_re = std::cos(4.0 * step), step4_im = std::sin(4.0 * step);
    for (int first = 0; first < count; first += block) {
        const int end = std::min(count, first + block);
        double zr[4], zi[4];
        for (int k = 0; k < 4; ++k) {
            zr[k] = std::cos(step * (first + k));
            zi[k] = std::sin(step * (first + k));
        }
        int j = first;
        for (; j + 4 <= end; j += 4) {
            for (int k = 0; k < 4; ++k) {
                re[j + k] = static_cast<float>(zr[k]);
                im[j + k] = static_cast<float>(zi[k]);
                const double nr = zr[k] * step4_re - zi[k] * step4_im;
                zi[k] = zr[k] * step4_im + zi[k] * step4_re;
                zr[k] = nr;
            }
        }
        for (int k = 0; j < end; ++j, ++k) {
            re[j] = static_cast<float>(zr[k]);
            im[j] = static_cast<float>(zi[k]);
        }
    }
}

struct Phasor {
    HeapArray<float> re, im;
    explicit Phasor(int count)
        : re(static_cast<size_t>(count), HeapFill::none), im(static_cast<size_t>(count), HeapFill::none) {}
    bool ok() const { return re.data && im.data; }
};

// sum over [first, end) of x conj(phasor), in four named partial sums (registers, not memory).
void block_sum(const float* x, const Phasor& z, int first, int end, double& sr, double& si) {
    float r0 = 0, r1 = 0, r2 = 0, r3 = 0, i0 = 0, i1 = 0, i2 = 0, i3 = 0;
    const float* zr = z.re.data;
    const float* zi = z.im.data;
    int j = first;
    for (; j + 4 <= end; j += 4) {
        r0 += x[j] * zr[j];
        r1 += x[j + 1] * zr[j + 1];
        r2 += x[j + 2] * zr[j + 2];
        r3 += x[j + 3] * zr[j + 3];
        i0 += x[j] * zi[j];
        i1 += x[j + 1] * zi[j + 1];
        i2 += x[j + 2] * zi[j + 2];
        i3 += x[j + 3] * zi[j + 3];
    }
    for (; j < end; ++j) {
        r0 += x[j] * zr[j];
        i0 += x[j] * zi[j];
    }
    sr = (static_cast<double>(r0) + r1) + (static_cast<double>(r2) + r3);
    si = -((static_cast<double>(i0) + i1) + (static_cast<double>(i2) + i3));
}

// out -= the carrier at hz, measured on out without the blanked samples.
bool remove_carrier(const Interference& f, double hz, int count, int sample_rate, Phasor& z, float* out) {
    const int block = std::max(1, static_cast<int>(std::lround(amplitude_block_seconds * sample_rate)));
    const int blocks = (count + block - 1) / block;
    const int half = std::max(1, static_cast<int>(amplitude_window_seconds / (2.0 * amplitude_block_seconds)));
    HeapArray<double> sum_re(static_cast<size_t>(blocks)), sum_im(static_cast<size_t>(blocks));
    HeapArray<double> kept(static_cast<size_t>(blocks));
    HeapArray<float> amp_re(static_cast<size_t>(blocks), HeapFill::none),
            amp_im(static_cast<size_t>(blocks), HeapFill::none);
    HeapArray<bool> hit(static_cast<size_t>(blocks), HeapFill::none);
    if (!sum_re.data || !sum_im.data || !kept.data || !amp_re.data || !amp_im.data || !hit.data) return false;
    fill_phasor(two_pi * hz / sample_rate, count, block, z.re.data, z.im.data);

    // out x conj(phasor), summed per block over the samples kept.
    int crash = 0;
    for (int b = 0; b < blocks; ++b) {
        const int first = b * block, end = std::min(count, first + block);
        hit.data[b] = block_blanked(f, first, end);
        if (!hit.data[b]) {
            block_sum(out, z, first, end, sum_re.data[b], sum_im.data[b]);
            kept.data[b] = end - first;
            continue;
        }
        double sr = 0.0, si = 0.0;
        int n = 0;
        for (int j = first; j < end; ++j) {
            if (blanked_at(f, j, &crash)) continue;
            sr += out[j] * z.re.data[j];
            si -= out[j] * z.im.data[j];
            ++n;
        }
        sum_re.data[b] = sr;
        sum_im.data[b] = si;
        kept.data[b] = n;
    }
    for (int b = 0; b < blocks; ++b) {
        double nr = 0.0, ni = 0.0, den = 0.0;
        for (int d = -half; d <= half; ++d) {
            const int k = b + d;
            if (k < 0 || k >= blocks) continue;
            const double h = 0.5 + 0.5 * std::cos(3.141592653589793 * d / (half + 1));
            nr += h * sum_re.data[k];
            ni += h * sum_im.data[k];
            den += h * kept.data[k];
        }
        // Twice the mean of x exp(-i step j) is the amplitude A of Re(A exp(i step j)).
        amp_re.data[b] = den > 0.0 ? static_cast<float>(2.0 * nr / den) : 0.0f;
        amp_im.data[b] = den > 0.0 ? static_cast<float>(2.0 * ni / den) : 0.0f;
    }
    // Subtracted with the amplitude interpolated linearly between the blocks' centres: from the
    // centre of block b - 1 (or b, the first) to that of b, then on to that of b + 1 (or b, the last).
    crash = 0;
    const float centre = 0.5f * static_cast<float>(block) - 0.5f;
    for (int b = 0; b < blocks; ++b) {
        const int first = b * block, end = std::min(count, first + block);
        for (int side = 0; side < 2; ++side) {
            const int other = side == 0 ? std::max(0, b - 1) : std::min(blocks - 1, b + 1);
            const int lo = side == 0 ? first : std::min(end, first + static_cast<int>(std::ceil(centre)));
            const int hi = side == 0 ? std::min(end, first + static_cast<int>(std::ceil(centre))) : end;
            const float r0 = amp_re.data[b], i0 = amp_im.data[b];
            const float dr = amp_re.data[other] - r0, di = amp_im.data[other] - i0;
            const float scale = 1.0f / static_cast<float>(block);
            for (int j = lo; j < hi; ++j) {
                const float w = std::fabs(static_cast<float>(j - first) - centre) * scale;
                const float ar = r0 + w * dr, ai = i0 + w * di;
                const float v = out[j] - (ar * z.re.data[j] - ai * z.im.data[j]);
                if (!hit.data[b] || !blanked_at(f, j, &crash)) out[j] = v;
            }
        }
    }
    return true;
}

}  // namespace

Interference interference_assess(const float* audio, int count, int sample_rate, const StepGate& gate, bool* stopped) {
    Interference f;
    f.crash_runs = 0;
    f.crash_samples = 0;
    f.carriers = 0;
    f.short_of_memory = false;
    *stopped = false;
    if (!audio || count <= 0 || sample_rate <= 0) return f;
    if (!gate_open(gate)) {
        *stopped = true;
        return f;
    }
    if (!find_crashes(audio, count, sample_rate, f)) f.short_of_memory = true;
    if (!gate_open(gate)) {
        *stopped = true;
        f.crash_runs = 0;
        f.crash_samples = 0;
        return f;
    }
    if (!find_carriers(audio, count, sample_rate, f)) f.short_of_memory = true;
    return f;
}

bool interference_remove(const Interference& f, const float* audio, int count, int sample_rate, float* out) {
    int crash = 0;
    for (int j = 0; j < count; ++j) out[j] = blanked_at(f, j, &crash) ? 0.0f : audio[j];
    if (f.carriers == 0) return true;
    Phasor z(count);
    if (!z.ok()) return false;
    bool complete = true;
    for (int i = 0; i < f.carriers; ++i)
        if (!remove_carrier(f, f.carrier_hz[i], count, sample_rate, z, out)) complete = false;
    return complete;
}

}  // namespace bft8
