#include "subtract.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace bft8 {

namespace {

constexpr double two_pi = 6.283185307179586;

// Samples of an envelope block (SubtractShape).
int envelope_block(const SignalModel& model, const SubtractPlan& plan) {
    return model_symbol_samples(model.protocol) / plan.envelope_blocks_per_symbol;
}

// The largest amplitude an envelope block takes; far above any audio a sound card gives.
constexpr double max_amplitude = 1e30;

// How far the coherent alignment searches; the symbol-wise search brings coarse estimates this near.
constexpr double fine_time_radius = 0.004;

struct Span {
    int lo, hi;  // model samples [lo, hi) that lie inside the audio
};

Span inside(int start, int model_count, int audio_count) {
    Span s{std::max(0, -start), std::min(model_count, audio_count - start)};
    if (s.hi < s.lo) s.hi = s.lo;
    return s;
}

// sum over j in [lo, hi) of audio[start + j] x conj(model[j]), in eight interleaved partial sums:
// a fixed order, and sums the compiler keeps in vector registers (named, not an array it would
// keep in memory).
void correlate(const float* audio, int start, const SignalModel& m, int lo, int hi, double& re, double& im) {
    constexpr int lanes = 8;
    float r0 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0, r5 = 0, r6 = 0, r7 = 0;
    float i0 = 0, i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0, i6 = 0, i7 = 0;
    const float* x = audio + start;
    const float* mr = m.re.data;
    const float* mi = m.im.data;
    int j = lo;
    for (; j + lanes <= hi; j += lanes) {
        const float* xj = x + j;
        const float* rj = mr + j;
        const float* ij = mi + j;
        r0 += xj[0] * rj[0];
        r1 += xj[1] * rj[1];
        r2 += xj[2] * rj[2];
        r3 += xj[3] * rj[3];
        r4 += xj[4] * rj[4];
        r5 += xj[5] * rj[5];
        r6 += xj[6] * rj[6];
        r7 += xj[7] * rj[7];
        i0 += xj[0] * ij[0];
        i1 += xj[1] * ij[1];
        i2 += xj[2] * ij[2];
        i3 += xj[3] * ij[3];
        i4 += xj[4] * ij[4];
        i5 += xj[5] * ij[5];
        i6 += xj[6] * ij[6];
        i7 += xj[7] * ij[7];
    }
    float r[lanes] = {r0, r1, r2, r3, r4, r5, r6, r7}, i[lanes] = {i0, i1, i2, i3, i4, i5, i6, i7};
    for (int l = 0; j < hi; ++j, ++l) {
        r[l] += x[j] * mr[j];
        i[l] += x[j] * mi[j];
    }
    re = 0.0;
    im = 0.0;
    for (int l = 0; l < lanes; ++l) {
        re += r[l];
        im -= i[l];
    }
}

constexpr int most_starts = 9;  // whose sums are formed together

// The per-symbol sums of audio x conj(model) for a start, or for up to most_starts starts (symbol k
// of the s-th at s x symbols + k); a symbol outside the audio gives 0.
struct SymbolSums {
    int symbols;
    HeapArray<double> re, im;
    explicit SymbolSums(int count)
        : symbols(count), re(static_cast<size_t>(count) * most_starts), im(static_cast<size_t>(count) * most_starts) {}
    bool ok() const { return re.data && im.data; }
};

// Where symbol k of the model starts: the symbols are model.stretch times their length as sent.
int symbol_edge(const SignalModel& m, int k) {
    const int n = model_symbol_samples(m.protocol);
    return m.stretch == 1.0 ? k * n : static_cast<int>(std::lround(static_cast<double>(k) * n * m.stretch));
}

void symbol_sums(const float* audio, int count, int start, const SignalModel& m, SymbolSums& sums) {
    const Span span = inside(start, m.count, count);
    for (int k = 0; k < sums.symbols; ++k) {
        sums.re.data[k] = sums.im.data[k] = 0.0;
        int a = std::max(symbol_edge(m, k), span.lo), b = std::min(symbol_edge(m, k + 1), span.hi);
        if (a < b) correlate(audio, start, m, a, b, sums.re.data[k], sums.im.data[k]);
    }
}

// The symbol sums of several starts (at most most_starts), symbol by symbol: the model's symbol and
// the audio around it are read once for all of them, not once per start (the model and the audio
// of a transmission are far larger than the processor's nearer caches).
// Symbols outside [first, end) are left 0.
void symbol_sums_of_starts(const float* audio, int count, const int* starts, int n_starts, const SignalModel& m,
                           int first, int end, SymbolSums& sums) {
    Span spans[most_starts];
    for (int s = 0; s < n_starts; ++s) spans[s] = inside(starts[s], m.count, count);
    for (int k = 0; k < sums.symbols; ++k) {
        for (int s = 0; s < n_starts; ++s) {
            double& re = sums.re.data[s * sums.symbols + k];
            double& im = sums.im.data[s * sums.symbols + k];
            re = im = 0.0;
            if (k < first || k >= end) continue;
            const int a = std::max(symbol_edge(m, k), spans[s].lo), b = std::min(symbol_edge(m, k + 1), spans[s].hi);
            if (a < b) correlate(audio, starts[s], m, a, b, re, im);
        }
    }
}

// How well a start lines the model up with the audio, from its symbol sums: the energy of coherent
// sums over groups of symbols, each symbol's sum turned back by the frequency offset. Within one
// symbol a time error only turns the phase, so it takes a group of symbols with different tones to
// see it; a group short against the fading keeps the sums coherent.
double alignment(const SymbolSums& sums, int s, Protocol protocol, double offset, int group) {
    const double symbol_seconds = static_cast<double>(model_symbol_samples(protocol)) / model_sample_rate;
    const double* re = sums.re.data + s * sums.symbols;
    const double* im = sums.im.data + s * sums.symbols;
    double total = 0.0;
    for (int g = 0; g < sums.symbols; g += group) {
        double gr = 0.0, gi = 0.0;
        for (int k = g; k < std::min(sums.symbols, g + group); ++k) {
            double p = -two_pi * offset * (k + 0.5) * symbol_seconds;
            gr += re[k] * std::cos(p) - im[k] * std::sin(p);
            gi += re[k] * std::sin(p) + im[k] * std::cos(p);
        }
        total += gr * gr + gi * gi;
    }
    return total;
}

struct Aligner {
    const float* audio;
    int count;
    const SignalModel& model;
    double offset;
    int group;
    SymbolSums& sums;
    int first = 0, end = max_symbol_count;  // the symbols aligned
    // values[s] = the alignment of starts[s], for at most most_starts starts.
    void at(const int* starts, int n_starts, double* values) const {
        symbol_sums_of_starts(audio, count, starts, n_starts, model, first, end, sums);
        for (int s = 0; s < n_starts; ++s) values[s] = alignment(sums, s, model.protocol, offset, group);
    }
    double at(int start) const {
        double value;
        at(&start, 1, &value);
        return value;
    }
};

// The best start on the grid centre + k step within radius.
int grid_search(const Aligner& a, int centre, int radius, int step) {
    int best = centre;
    double best_value = -1.0;
    for (int t = centre - (radius / step) * step; t <= centre + radius; t += step) {
        double v = a.at(t);
        if (v > best_value) {
            best_value = v;
            best = t;
        }
    }
    return best;
}

// A grid search that narrows by four each round until its step is at most `last_step`.
int align_coarse(const Aligner& a, int start, int radius, int last_step) {
    int best = start;
    for (int step = std::max(1, radius / 4);; step = std::max(1, radius / 4)) {
        best = grid_search(a, best, radius, step);
        if (step <= last_step) return best;
        radius = step;
    }
}

// To the sample: one grid round of at most nine points, then the vertex of the parabola through the
// best point and its two grid neighbours (the alignment is smooth at that scale), checked one sample
// either side. Every start is evaluated once.
int align_fine(const Aligner& a, int start, int radius) {
    constexpr int most_points = most_starts;
    const int step = std::max(1, radius / 4);
    const int half = std::min(radius / step, most_points / 2);
    double values[most_points];
    int points[most_points] = {};
    for (int k = 0; k <= 2 * half; ++k) points[k] = start + (k - half) * step;
    a.at(points, 2 * half + 1, values);
    int best = 0;
    for (int k = 1; k <= 2 * half; ++k)
        if (values[k] > values[best]) best = k;
    const int grid_best = start + (best - half) * step;
    if (step == 1 || best == 0 || best == 2 * half) return grid_best;
    const double left = values[best - 1], mid = values[best], right = values[best + 1];
    const double curvature = left - 2.0 * mid + right;
    int vertex = grid_best;
    if (curvature < 0.0) vertex = grid_best + static_cast<int>(std::lround(0.5 * step * (left - right) / curvature));
    vertex = std::max(grid_best - step + 1, std::min(grid_best + step - 1, vertex));
    int checks[3];
    int n_checks = 0;
    for (int t = vertex - 1; t <= vertex + 1; ++t)
        if (t != grid_best) checks[n_checks++] = t;
    double checked[3];
    a.at(checks, n_checks, checked);
    int result = grid_best;
    double result_value = mid;
    for (int c = 0; c < n_checks; ++c) {
        if (checked[c] > result_value) {
            result_value = checked[c];
            result = checks[c];
        }
    }
    return result;
}

// Frequency offset of the audio from the model, from how the phase of the per-symbol sums turns:
// first from symbol to symbol (a wide range), then over eight symbols on what is left (finer).
double frequency_offset(const float* audio, int count, int start, const SignalModel& m, double radius,
                        SymbolSums& sums) {
    symbol_sums(audio, count, start, m, sums);
    const int symbols = sums.symbols;
    const double symbol_seconds = static_cast<double>(model_symbol_samples(m.protocol)) / model_sample_rate;
    double offset = 0.0;
    for (int lag : {1, 8}) {
        double ar = 0.0, ai = 0.0;
        for (int k = 0; k + lag < symbols; ++k) {
            // Each sum turned back by the offset found so far, then multiplied by the conjugate of
            // the one `lag` symbols earlier.
            double p0 = -two_pi * offset * k * symbol_seconds, p1 = -two_pi * offset * (k + lag) * symbol_seconds;
            double r0 = sums.re.data[k] * std::cos(p0) - sums.im.data[k] * std::sin(p0);
            double i0 = sums.re.data[k] * std::sin(p0) + sums.im.data[k] * std::cos(p0);
            double r1 = sums.re.data[k + lag] * std::cos(p1) - sums.im.data[k + lag] * std::sin(p1);
            double i1 = sums.re.data[k + lag] * std::sin(p1) + sums.im.data[k + lag] * std::cos(p1);
            ar += r1 * r0 + i1 * i0;
            ai += i1 * r0 - r1 * i0;
        }
        if (ar == 0.0 && ai == 0.0) break;
        offset += std::atan2(ai, ar) / (two_pi * lag * symbol_seconds);
    }
    return std::max(-radius, std::min(radius, offset));
}

// The envelope: per block, the sum of audio x conj(model) turned back by the frequency offset, then
// smoothed by a Hann window and divided by the model's smoothed energy. amp_re/amp_im receive twice
// that ratio (the amplitude A of Re(A model)), turned forward again at the block's centre.
struct Envelope {
    int blocks, block;
    HeapArray<float> re, im;
    double power, noise_gain;
    Envelope(int b, int size)
        : blocks(b), block(size), re(static_cast<size_t>(b)), im(static_cast<size_t>(b)), power(0.0), noise_gain(0.0) {}
};

// sum over j in [lo, hi) of |model[j]|^2, in four named partial sums (registers, not memory).
double model_energy(const SignalModel& m, int lo, int hi) {
    const float* re = m.re.data;
    const float* im = m.im.data;
    float e0 = 0, e1 = 0, e2 = 0, e3 = 0;
    int j = lo;
    for (; j + 4 <= hi; j += 4) {
        e0 += re[j] * re[j] + im[j] * im[j];
        e1 += re[j + 1] * re[j + 1] + im[j + 1] * im[j + 1];
        e2 += re[j + 2] * re[j + 2] + im[j + 2] * im[j + 2];
        e3 += re[j + 3] * re[j + 3] + im[j + 3] * im[j + 3];
    }
    for (; j < hi; ++j) e0 += re[j] * re[j] + im[j] * im[j];
    return (static_cast<double>(e0) + e1) + (static_cast<double>(e2) + e3);
}

// The per-block sums of audio x conj(model), turned back by the frequency offset, and the model's
// energy per block.
struct BlockSums {
    HeapArray<double> zr, zi, e;
    explicit BlockSums(int blocks)
        : zr(static_cast<size_t>(blocks)), zi(static_cast<size_t>(blocks)), e(static_cast<size_t>(blocks)) {}
    bool ok() const { return zr.data && zi.data && e.data; }
};

void block_sums(const float* audio, int count, int start, const SignalModel& m, double offset, int blocks, int size,
                BlockSums& sums) {
    const Span span = inside(start, m.count, count);
    const double block_seconds = static_cast<double>(size) / model_sample_rate;
    for (int b = 0; b < blocks; ++b) {
        int a = std::max(b * size, span.lo), z = std::min(std::min((b + 1) * size, m.count), span.hi);
        if (a >= z) continue;
        double re, im;
        correlate(audio, start, m, a, z, re, im);
        double p = -two_pi * offset * (b + 0.5) * block_seconds;
        sums.zr.data[b] = re * std::cos(p) - im * std::sin(p);
        sums.zi.data[b] = re * std::sin(p) + im * std::cos(p);
        sums.e.data[b] += model_energy(m, a, z);
    }
}

// The envelope from the block sums: smoothed by a Hann window of envelope_seconds and divided by the
// model's smoothed energy. env receives twice that ratio (the amplitude A of Re(A model)), turned
// forward again at the block's centre, and the power and noise gain of the estimate. With
// leave_out > 0 (blocks per symbol) each block's amplitude is predicted from the other symbols
// alone, its own symbol left out of the window.
// The widest window's half width in blocks: twice the plan's 0.7 s in FT8's 20 ms blocks is 35,
// twice 0.6 s in FT4's 8 ms blocks 75.
constexpr int max_window_half = 127;

void smooth_envelope(const BlockSums& sums, double offset, float envelope_seconds, int leave_out, Envelope& env) {
    const int blocks = env.blocks;
    const double block_seconds = static_cast<double>(env.block) / model_sample_rate;
    const int half = std::min(max_window_half, std::max(1, static_cast<int>(envelope_seconds / (2.0 * block_seconds))));
    struct {
        double data[2 * max_window_half + 1];
    } window;
    for (int d = -half; d <= half; ++d)
        window.data[d + half] = 0.5 * (1.0 + std::cos(3.141592653589793 * d / (half + 1)));
    double energy = 0.0, power = 0.0, gain = 0.0;
    for (int b = 0; b < blocks; ++b) {
        env.re.data[b] = env.im.data[b] = 0.0f;
        double nr = 0.0, ni = 0.0, den = 0.0, den2 = 0.0;
        // The window's blocks [lo, hi), less those of b's own symbol [skip_lo, skip_hi) with leave_out.
        const int lo = std::max(0, b - half), hi = std::min(blocks, b + half + 1);
        const int skip_lo = leave_out > 0 ? b - b % leave_out : hi;
        const int skip_hi = leave_out > 0 ? skip_lo + leave_out : hi;
        for (int k = lo; k < hi; ++k) {
            if (k >= skip_lo && k < skip_hi) k = skip_hi;
            if (k >= hi) break;
            const double h = window.data[k - b + half];
            nr += h * sums.zr.data[k];
            ni += h * sums.zi.data[k];
            den += h * sums.e.data[k];
            den2 += h * h * sums.e.data[k];
        }
        if (den <= 0.0) continue;
        double ar = 2.0 * nr / den, ai = 2.0 * ni / den;
        // Audio near the float range's end can make an amplitude that is no number or none a float
        // holds: that block is left as it is.
        if (!(std::fabs(ar) < max_amplitude && std::fabs(ai) < max_amplitude)) continue;
        double p = two_pi * offset * (b + 0.5) * block_seconds;
        env.re.data[b] = static_cast<float>(ar * std::cos(p) - ai * std::sin(p));
        env.im.data[b] = static_cast<float>(ar * std::sin(p) + ai * std::cos(p));
        // Re(A model) has power |A|^2 |model|^2 / 2; white noise of unit variance puts 4 den2 / den^2
        // into |A|^2.
        energy += sums.e.data[b];
        power += (ar * ar + ai * ai) * sums.e.data[b] / 2.0;
        gain += 4.0 * den2 / (den * den) * sums.e.data[b] / 2.0;
    }
    env.power = energy > 0.0 ? power / energy : 0.0;
    env.noise_gain = energy > 0.0 ? gain / energy : 0.0;
}

// How badly an envelope predicts the audio: over the symbols, |sum over the symbol's blocks of
// z - A e / 2|^2 per unit of model energy. Summed over a symbol, the tones a neighbour sends at the
// model's other tone frequencies cancel (they are orthogonal over a symbol); what is left is noise,
// what the envelope does not follow of the signal, and the tones of other signals within a hertz or
// two of the tone the decode sent.
double prediction_error(const BlockSums& sums, const Envelope& env, double offset, int per_symbol) {
    const double block_seconds = static_cast<double>(env.block) / model_sample_rate;
    double total = 0.0;
    for (int k = 0; k * per_symbol < env.blocks; ++k) {
        double rr = 0.0, ri = 0.0, e = 0.0;
        for (int b = k * per_symbol; b < std::min(env.blocks, (k + 1) * per_symbol); ++b) {
            // The envelope turned back by the offset, as the block sums are.
            const double p = -two_pi * offset * (b + 0.5) * block_seconds;
            const double ar = env.re.data[b] * std::cos(p) - env.im.data[b] * std::sin(p);
            const double ai = env.re.data[b] * std::sin(p) + env.im.data[b] * std::cos(p);
            rr += sums.zr.data[b] - 0.5 * ar * sums.e.data[b];
            ri += sums.zi.data[b] - 0.5 * ai * sums.e.data[b];
            e += sums.e.data[b];
        }
        if (e > 0.0) total += (rr * rr + ri * ri) / e;
    }
    return total;
}

// The envelope's window: plan.envelope_seconds, twice, half or a quarter of that (plan.choose_window;
// else the plan's). A longer window lets less of the noise and of the neighbours' tones that lie
// under the decode's into the estimate; a shorter one follows faster fading. Each is judged by how
// well it predicts every symbol from the other symbols (cross-validation): a window that follows the
// fading predicts it, while a neighbour's tone under one symbol, like the noise, is predicted by
// none, so that a short window gains nothing from taking it up. (A fit judged on the symbols it was
// made from, as the penalised choice of a shorter window before was, preferred the shortest window
// for nearly every FT8 decode under moderate fading in a crowded band.) A window shorter than two
// symbols predicts a symbol from the nearest blocks of the symbols beside it.
constexpr float window_scales[] = {2.0f, 1.0f, 0.5f, 0.25f};

float envelope_window(const BlockSums& sums, double offset, const SubtractPlan& plan, int per_symbol,
                      Envelope& scratch) {
    if (!plan.choose_window) return plan.envelope_seconds;
    float best = plan.envelope_seconds;
    double best_error = -1.0;
    for (float scale : window_scales) {
        const float seconds = scale * plan.envelope_seconds;
        smooth_envelope(sums, offset, seconds, per_symbol, scratch);
        const double error = prediction_error(sums, scratch, offset, per_symbol);
        if (best_error < 0.0 || error < best_error) {
            best_error = error;
            best = seconds;
        }
    }
    return best;
}

// False when the block sums' memory could not be obtained (env left 0: nothing is taken away);
// *coarsened is set when the window could not be chosen for want of memory (the plan's is taken).
bool estimate_envelope(const float* audio, int count, int start, const SignalModel& m, double offset,
                       const SubtractPlan& plan, Envelope& env, bool* coarsened) {
    BlockSums sums(env.blocks);
    if (!sums.ok()) return false;
    block_sums(audio, count, start, m, offset, env.blocks, env.block, sums);
    const int per_symbol = model_symbol_samples(m.protocol) / env.block;
    Envelope scratch(env.blocks, env.block);
    const bool choose = scratch.re.data && scratch.im.data;
    if (!choose && plan.choose_window) *coarsened = true;
    const float seconds = choose ? envelope_window(sums, offset, plan, per_symbol, scratch) : plan.envelope_seconds;
    smooth_envelope(sums, offset, seconds, 0, env);
    return true;
}

// The mean power of the audio along a transmission, from every eighth sample: enough to tell how
// far one signal dominates the rest.
constexpr int power_stride = 8;

double audio_power(const float* audio, int count, int start, int model_count) {
    const Span span = inside(start, model_count, count);
    double sum = 0.0;
    int n = 0;
    for (int j = span.lo; j < span.hi; j += power_stride, ++n)
        sum += static_cast<double>(audio[start + j]) * audio[start + j];
    return n > 0 ? sum / n : 0.0;
}

// audio[start + j] -= sign x Re(A(j) model[j]), A interpolated linearly between block centres.
void remove(float* audio, int count, int start, const SignalModel& m, const Envelope& env, float sign) {
    const Span span = inside(start, m.count, count);
    const int size = env.block, half = size / 2;  // block b's centre is at b size + half - 1/2
    auto clamp = [&](int b) { return std::max(0, std::min(env.blocks - 1, b)); };
    for (int j = span.lo; j < span.hi;) {
        // Samples between the centres of blocks b and b + 1.
        const int b = j >= half ? (j - half) / size : -1;
        const int end = std::min(span.hi, (b + 1) * size + half);
        const float r0 = env.re.data[clamp(b)], i0 = env.im.data[clamp(b)];
        const float dr = (env.re.data[clamp(b + 1)] - r0) / static_cast<float>(size);
        const float di = (env.im.data[clamp(b + 1)] - i0) / static_cast<float>(size);
        for (; j < end; ++j) {
            const float t = static_cast<float>(j - b * size - half) + 0.5f;
            const float ar = r0 + dr * t, ai = i0 + di * t;
            audio[start + j] -= sign * (ar * m.re.data[j] - ai * m.im.data[j]);
        }
    }
}

}  // namespace

SubtractPlan subtract_plan(const SlotDecoderTraits& traits, bool coarse_estimate) {
    const int index = protocol_index(traits.protocol);
    const float spacing = 1.0f / symbol_period[index];
    SubtractPlan plan;
    plan.time_radius = coarse_estimate ? 0.3f * symbol_period[index] : 0.004f;
    plan.freq_radius = coarse_estimate ? 0.3f * spacing : 0.1f * spacing;
    plan.envelope_seconds = traits.subtract.envelope_seconds;
    plan.choose_window = true;
    plan.envelope_blocks_per_symbol = traits.subtract.envelope_blocks_per_symbol;
    plan.coherent_group_symbols = traits.subtract.coherent_group_symbols;
    return plan;
}

namespace {

// ---- the sample clock's error ------------------------------------------------------------------

// A sound card's clock off its rate stretches every transmission alike: by 500 ppm a frame of
// 12.64 s is 6.3 ms longer, its last symbols 3 ms from where a model of the nominal length puts them
// once its middle is aligned, and what a subtraction leaves of a strong signal lies in the band
// like a signal of its own. The stretch is measured on the slot's stronger transmissions, each
// aligned on the first and on the second half of its symbols, and every model built after that is
// stretched by the weighted mean of the measurements.
//
// FT4 is not measured: its halves are a third as long, so that a sample's error in their alignment
// is some 35 ppm, and its frame of 5 s drifts by 2.5 ms at 500 ppm.
//
// An FT8 transmission is measured when its power is at least this share of everything else along it
// (a signal some 4 dB above the noise in 2500 Hz in a crowded band), weighed by that share up to
// the cap; at most this many are measured in a slot.
constexpr double least_measured_share = 0.05;
constexpr double most_clock_weight = 4.0;
constexpr int most_clock_measures = 8;
// How far the halves are searched: 48 samples is the drift of 1270 ppm.
constexpr int half_radius = 48;
// Errors below this are taken for none, so that audio whose clock is right is subtracted exactly as
// by a model of the nominal length: on crowded slots without a clock error the mean of a slot's
// measurements stays within about 25 ppm of 0, and 40 ppm drifts by a quarter of a millisecond
// over a frame.
constexpr double least_clock_error = 40e-6;

// The stretch the slot's measurements give so far; 1 without any or when they say less than
// least_clock_error.
double slot_stretch(const SignalModel& m) {
    if (!(m.clock_weight > 0.0)) return 1.0;
    const double error = m.clock_sum / m.clock_weight;
    return std::fabs(error) < least_clock_error ? 1.0 : 1.0 + error;
}

// The start that aligns symbols [first, end) best near `start`, to a fraction of a sample: grids of
// most_starts points narrowing by four, then the vertex of the parabola through the best and its
// neighbours.
double half_start(Aligner a, int first, int end, int start) {
    a.first = first;
    a.end = end;
    int best = start;
    double values[most_starts];
    int points[most_starts];
    for (int step = half_radius / 4;; step = std::max(1, step / 4)) {
        for (int k = 0; k < most_starts; ++k) points[k] = best + (k - most_starts / 2) * step;
        a.at(points, most_starts, values);
        int b = 0;
        for (int k = 1; k < most_starts; ++k)
            if (values[k] > values[b]) b = k;
        best = points[b];
        if (step > 1) continue;
        if (b == 0 || b == most_starts - 1) return best;
        const double left = values[b - 1], mid = values[b], right = values[b + 1];
        const double curvature = left - 2.0 * mid + right;
        return curvature < 0.0 ? best + 0.5 * (left - right) / curvature : best;
    }
}

// The stretch of the transmission aligned at start by the model as built: its model's stretch
// times one plus the drift between its halves over their distance.
double measured_stretch(const Aligner& a, int start) {
    const int symbols = symbol_count[protocol_index(a.model.protocol)];
    const int half = symbols / 2;
    const double first = half_start(a, 0, half, start);
    const double second = half_start(a, half, symbols, start);
    const double distance = static_cast<double>(half) * model_symbol_samples(a.model.protocol) * a.model.stretch;
    return a.model.stretch * (1.0 + (second - first) / distance);
}

// ---- one estimate ---------------------------------------------------------------------------------

// Aligns the model built of `tones` (tone 0 at freq) from `start`, estimates its envelope, subtracts
// it and keeps what it took in taken (may be null). A strong transmission measures the clock's
// stretch (above), and is estimated again with the model stretched when the slot's measurements say
// so.
bool estimate_and_remove(float* audio, int count, const uint8_t tones[max_symbol_count], int start, float freq,
                         const SubtractPlan& plan, SignalModel& model, SignalEstimate* estimate, TakenSignal* taken) {
    SymbolSums sums(symbol_count[protocol_index(model.protocol)]);
    if (!sums.ok()) return false;
    const int fine_radius = static_cast<int>(std::lround(fine_time_radius * model_sample_rate));
    const int radius = static_cast<int>(std::lround(static_cast<double>(plan.time_radius) * model_sample_rate));
    // A start off by much more than the fine radius is first brought near from the symbols alone,
    // whose sums do not depend on the frequency offset.
    if (radius > fine_radius) start = align_coarse({audio, count, model, 0.0, 1, sums}, start, radius, fine_radius / 4);
    double offset = frequency_offset(audio, count, start, model, plan.freq_radius, sums);
    start = align_fine({audio, count, model, offset, plan.coherent_group_symbols, sums}, start,
                       std::min(radius, fine_radius));
    offset = frequency_offset(audio, count, start, model, plan.freq_radius, sums);
    const int size = envelope_block(model, plan);
    bool coarsened = false;
    double along = 0.0;
    for (int round = 0;; ++round) {
        Envelope env((model.count + size - 1) / size, size);
        if (!env.re.data || !env.im.data) return false;
        if (!estimate_envelope(audio, count, start, model, offset, plan, env, &coarsened)) return false;
        along = audio_power(audio, count, start, model.count);
        const double rest = along - env.power;
        const double share = rest > 0.0 ? env.power / rest : most_clock_weight;
        if (round == 0 && model.protocol == Protocol::ft8 && share >= least_measured_share &&
            model.clock_measures < most_clock_measures) {
            const double stretch =
                    measured_stretch({audio, count, model, offset, plan.coherent_group_symbols, sums}, start);
            ++model.clock_measures;
            const double weight = std::min(share, most_clock_weight);
            model.clock_sum += weight * (stretch - 1.0);
            model.clock_weight += weight;
            const double wanted = slot_stretch(model);
            if (wanted != model.stretch) {
                model.stretch = wanted;
                signal_model_build(tones, freq, model);
                start = align_fine({audio, count, model, offset, plan.coherent_group_symbols, sums}, start,
                                   fine_radius);
                offset = frequency_offset(audio, count, start, model, plan.freq_radius, sums);
                continue;
            }
        }
        remove(audio, count, start, model, env, 1.0f);
        estimate->power = static_cast<float>(std::min(env.power, max_amplitude));
        estimate->noise_gain = static_cast<float>(env.noise_gain);
        estimate->over_rest =
                static_cast<float>(rest > 0.0 ? std::min(env.power / rest, max_amplitude) : max_amplitude);
        if (taken) {
            taken->blocks = std::min(env.blocks, max_envelope_blocks);
            std::copy(env.re.data, env.re.data + taken->blocks, taken->re);
            std::copy(env.im.data, env.im.data + taken->blocks, taken->im);
        }
        break;
    }
    estimate->time = static_cast<float>(static_cast<double>(start) / model_sample_rate);
    estimate->freq = static_cast<float>(freq + offset);
    estimate->coarsened = coarsened;
    if (taken) {
        taken->model_freq = freq;
        taken->start = start;
        taken->stretch = model.stretch;
    }
    return true;
}

}  // namespace

bool subtract_signal(float* audio, int count, const uint8_t tones[max_symbol_count], float time, float freq,
                     const SubtractPlan& plan, SignalModel& model, SignalEstimate* estimate, TakenSignal* taken) {
    model.stretch = slot_stretch(model);
    signal_model_build(tones, freq, model);
    const int start = static_cast<int>(std::lround(static_cast<double>(time) * model_sample_rate));
    return estimate_and_remove(audio, count, tones, start, freq, plan, model, estimate, taken);
}

bool reestimate_signal(float* audio, int count, const uint8_t tones[max_symbol_count], const SubtractPlan& plan,
                       SignalModel& model, TakenSignal& taken, SignalEstimate* estimate) {
    model.stretch = taken.stretch;
    signal_model_build(tones, taken.model_freq, model);
    const int size = envelope_block(model, plan);
    Envelope env(taken.blocks, size);
    if (!env.re.data || !env.im.data) return false;
    std::copy(taken.re, taken.re + taken.blocks, env.re.data);
    std::copy(taken.im, taken.im + taken.blocks, env.im.data);
    remove(audio, count, taken.start, model, env, -1.0f);
    // Estimated again with the stretch the slot's measurements give now.
    const double put_back = model.stretch;
    model.stretch = slot_stretch(model);
    if (model.stretch != put_back) signal_model_build(tones, taken.model_freq, model);
    if (estimate_and_remove(audio, count, tones, taken.start, taken.model_freq, plan, model, estimate, &taken))
        return true;
    model.stretch = put_back;
    signal_model_build(tones, taken.model_freq, model);
    remove(audio, count, taken.start, model, env, 1.0f);  // no working memory: as it was
    return false;
}

NoiseMap::NoiseMap(Protocol p, int count)
    : protocol(p),
      frames(std::max(0, count / model_symbol_samples(p))),
      bins(model_symbol_samples(p) / 2 + 1),
      frame_samples(model_symbol_samples(p)),
      power(static_cast<size_t>(frames) * static_cast<size_t>(bins) + 1) {}

bool noise_map_build(const float* audio, int count, NoiseMap& map) {
    const int n = map.frame_samples;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    HeapArray<float> in(static_cast<size_t>(n));
    HeapArray<kiss_fft_cpx> out(static_cast<size_t>(map.bins));
    HeapArray<float> window(static_cast<size_t>(n));
    if (!cfg || !in.data || !out.data || !window.data) {
        kiss_fftr_free(cfg);
        map.frames = 0;
        return false;
    }
    double window_energy = 0.0;
    for (int j = 0; j < n; ++j) {
        window.data[j] = static_cast<float>(0.5 - 0.5 * std::cos(two_pi * j / n));
        window_energy += static_cast<double>(window.data[j]) * window.data[j];
    }
    for (int f = 0; f < map.frames && (f + 1) * n <= count; ++f) {
        for (int j = 0; j < n; ++j) {
            float x = audio[f * n + j];
            in.data[j] = std::isfinite(x) ? x * window.data[j] : 0.0f;
        }
        kiss_fftr(cfg, in.data, out.data);
        float* row = map.power.data + static_cast<size_t>(f) * map.bins;
        for (int k = 0; k < map.bins; ++k) {
            // A transform that overflowed keeps the median's order well defined.
            double p = (static_cast<double>(out.data[k].r) * out.data[k].r +
                        static_cast<double>(out.data[k].i) * out.data[k].i) /
                       window_energy;
            row[k] = p < FLT_MAX ? static_cast<float>(p) : FLT_MAX;
        }
    }
    kiss_fftr_free(cfg);
    return true;
}

// The powers whose median gives the noise near a transmission, held on the stack (16 KB).
constexpr int max_noise_values = 4096;

float noise_variance_near(const NoiseMap& map, float time, float freq) {
    const int index = protocol_index(map.protocol);
    const double frame_seconds = static_cast<double>(map.frame_samples) / model_sample_rate;
    const double width = static_cast<double>(tone_count[index]) / symbol_period[index];
    const double duration = static_cast<double>(symbol_count[index]) * symbol_period[index];
    const double bin_hz = 1.0 / frame_seconds;
    int f0 = std::max(0, static_cast<int>(std::floor(time / frame_seconds)));
    int f1 = std::min(map.frames, static_cast<int>(std::ceil((time + duration) / frame_seconds)));
    int k0 = std::max(1, static_cast<int>(std::floor((freq - width) / bin_hz)));
    int k1 = std::min(map.bins - 1, static_cast<int>(std::ceil((freq + 2.0 * width) / bin_hz)));
    if (f1 <= f0 || k1 <= k0) return 0.0f;
    // Every frame's bins, or every second, third, ... frame's when there are more than the buffer
    // holds (FT8 takes about 2000, FT4 about 1300).
    struct {
        float data[max_noise_values];
    } values;
    const int per_frame = k1 - k0;
    const int frame_step = ((f1 - f0) * per_frame + max_noise_values - 1) / max_noise_values;
    int used = 0;
    for (int f = f0; f < f1 && used + per_frame <= max_noise_values; f += std::max(1, frame_step))
        for (int k = k0; k < k1; ++k) values.data[used++] = map.power.data[static_cast<size_t>(f) * map.bins + k];
    if (used == 0) return 0.0f;
    std::nth_element(values.data, values.data + used / 2, values.data + used);
    // |X|^2 of white noise is exponential: its median is ln 2 times its mean.
    return static_cast<float>(values.data[used / 2] / 0.6931471805599453);
}

float estimate_snr_db(const SignalEstimate& estimate, float noise_variance) {
    double signal = estimate.power - static_cast<double>(noise_variance) * estimate.noise_gain;
    double noise = static_cast<double>(noise_variance) * 2500.0 / (model_sample_rate / 2.0);
    if (!(signal > 0.0) || !(noise > 0.0)) return snr_floor_db;
    const double snr = 10.0 * std::log10(signal / noise);
    return static_cast<float>(std::max<double>(snr_floor_db, std::min<double>(snr_ceiling_db, snr)));
}

}  // namespace bft8
