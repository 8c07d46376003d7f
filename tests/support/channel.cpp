/*
 * Simulates the path from transmitter to receiver for test audio. received_transmission encodes a
 * message and passes it through apply_channel, which adds frequency drift and two-path fading;
 * add_wave then mixes the result into a slot, to which noise and 16-bit rounding can be added.
 * Randomness is split in two: draw_channel_state picks the drift and a seed, and apply_channel
 * derives the fading from that seed alone, so one state gives the same channel each time it is
 * applied.
 */
#include "channel.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "bft8.h"

namespace bft8_test {

// The smallest length from n upwards with no prime factors but 2, 3 and 5, which kiss_fft handles
// fastest. For 11 it returns 12, and for 0 it returns 1.
size_t fft_size(size_t n) {
    for (size_t m = std::max<size_t>(n, 1);; ++m) {
        size_t r = m;
        for (size_t f : {2, 3, 5})
            while (r % f == 0) r /= f;
        if (r == 1) return m;
    }
}

// Neither direction is scaled, so a forward and an inverse transform together multiply the data by
// its length; callers divide that out.
void fourier_transform(std::vector<std::complex<float>>& data, bool inverse) {
    kiss_fft_cfg cfg = kiss_fft_alloc(static_cast<int>(data.size()), inverse ? 1 : 0, nullptr, nullptr);
    std::vector<std::complex<float>> out(data.size());
    kiss_fft(cfg, reinterpret_cast<kiss_fft_cpx*>(data.data()), reinterpret_cast<kiss_fft_cpx*>(out.data()));
    kiss_fft_free(cfg);
    data.swap(out);
}

namespace {

using Complex = std::complex<float>;
constexpr double two_pi = 6.283185307179586;
// The fading gains vary by a few hertz at most: drawn at 100 per second, interpolated in between.
constexpr int gain_rate = 100;

// The analytic signal of wave (real part the wave, imaginary part its Hilbert transform).
std::vector<Complex> analytic_signal(const std::vector<float>& wave) {
    size_t m = fft_size(wave.size() + wave.size() / 16);  // the margin keeps wrap-around small
    std::vector<Complex> x(m);
    for (size_t i = 0; i < wave.size(); ++i) x[i] = wave[i];
    fourier_transform(x, false);
    // Doubling the positive frequencies and clearing the negative ones keeps the real part equal
    // to the wave. Bin 0 and, for even m, the middle bin stay as they are: with m = 8, bins 1 to 3
    // are doubled and 5 to 7 cleared.
    for (size_t k = 1; k < (m + 1) / 2; ++k) x[k] *= 2.0f;
    for (size_t k = m / 2 + 1; k < m; ++k) x[k] = 0.0f;
    fourier_transform(x, true);
    x.resize(wave.size());
    for (auto& v : x) v /= static_cast<float>(m);
    return x;
}

// A complex Gaussian process of mean power 1/2 with a Gaussian Doppler spectrum of the given spread
// (twice its standard deviation), `count` values at gain_rate per second.
std::vector<Complex> fading_gains(size_t count, float spread_hz, Rng& rng) {
    size_t m = fft_size(count + 4 * gain_rate);  // beyond the correlation time, so no wrap-around
    std::vector<Complex> x(m);
    for (auto& v : x) {
        float re = static_cast<float>(rng.normal() * std::sqrt(0.5));
        float im = static_cast<float>(rng.normal() * std::sqrt(0.5));
        v = Complex(re, im);
    }
    fourier_transform(x, false);
    double sigma = spread_hz / 2.0;
    double power = 0.0;
    for (size_t k = 0; k < m; ++k) {
        // Bins above the middle stand for negative frequencies: with m = 1000, bin 999 is -0.1 Hz.
        // The spread must be above zero, as sigma is a divisor below.
        double f = (k <= m / 2 ? static_cast<double>(k) : static_cast<double>(k) - m) * gain_rate / m;
        double h = std::exp(-f * f / (4.0 * sigma * sigma));  // amplitude: the spectrum is h squared
        x[k] *= static_cast<float>(h);
        power += h * h;
    }
    fourier_transform(x, true);
    // The inverse leaves m x (filtered noise); its variance is sum(h^2) / m for unit-variance input.
    float scale = static_cast<float>(std::sqrt(0.5 / (power / m)) / m);
    x.resize(count);
    for (auto& v : x) v *= scale;
    return x;
}

// Linear interpolation for t >= 0: t = 0.123 is position 12.3, which gives 0.7 of value 12 plus
// 0.3 of value 13. Past the end the last value holds.
Complex gain_at(const std::vector<Complex>& gains, double t) {
    double pos = t * gain_rate;
    size_t i = static_cast<size_t>(pos);
    if (i + 1 >= gains.size()) return gains.back();
    float f = static_cast<float>(pos - static_cast<double>(i));
    return gains[i] * (1.0f - f) + gains[i + 1] * f;
}

}  // namespace

const std::vector<ChannelModel>& channel_models() {
    static const std::vector<ChannelModel> models = {
            {"white", 0.0f, 0.0f, 0.0f},
            {"drift", 1.0f, 0.0f, 0.0f},
            {"moderate", 0.0f, 0.001f, 0.5f},
            {"disturbed", 0.0f, 0.002f, 1.0f},
            {"moderate-drift", 1.0f, 0.001f, 0.5f},
            {"disturbed-drift", 1.0f, 0.002f, 1.0f},
    };
    return models;
}

// Returns null for an unknown name; otherwise the pointer stays valid, as the table is never
// changed or freed while the program runs.
const ChannelModel* find_channel_model(const std::string& name) {
    for (const auto& m : channel_models())
        if (name == m.name) return &m;
    return nullptr;
}

ChannelState draw_channel_state(const ChannelModel& model, Rng& rng) {
    ChannelState s;
    // Maps a uniform draw to plus or minus the maximum: 0.75 with a 1 Hz limit gives +0.5 Hz. Both
    // draws are made for every model, so the generator advances alike whichever is chosen.
    s.drift_hz = static_cast<float>(model.max_drift_hz * (2.0 * rng.uniform() - 1.0));
    s.fading_seed = rng.next();
    return s;
}

std::vector<float> apply_channel(const ChannelModel& model, const ChannelState& state, const std::vector<float>& wave,
                                 int sample_rate) {
    bool fading = model.doppler_spread_hz > 0.0f;
    if (!fading && state.drift_hz == 0.0f) return wave;
    size_t delay = fading ? static_cast<size_t>(std::lround(model.path_delay_s * sample_rate)) : 0;
    // The output is longer than the wave by the path delay, so the second path can finish; 1 ms at
    // 12000 Hz adds 12 samples.
    size_t count = wave.size() + delay;
    std::vector<Complex> a = analytic_signal(wave);
    auto at = [&](size_t i) { return i < a.size() ? a[i] : Complex(0.0f); };

    double seconds = static_cast<double>(count) / sample_rate;
    std::vector<Complex> g1, g2;
    if (fading) {
        Rng rng(state.fading_seed);
        // Two spare values give the last sample a right-hand neighbour to interpolate with.
        size_t gain_count = static_cast<size_t>(seconds * gain_rate) + 2;
        // Both paths draw from one generator in this order, so swapping the calls would change the
        // channel a given seed stands for.
        g1 = fading_gains(gain_count, model.doppler_spread_hz, rng);
        g2 = fading_gains(gain_count, model.doppler_spread_hz, rng);
    }
    double length = static_cast<double>(wave.size()) / sample_rate;
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / sample_rate;
        // Frequency offset drift x (t / length - 1/2), integrated to a phase.
        double phase = two_pi * state.drift_hz * (t * t / (2.0 * length) - t / 2.0);
        // Turning the analytic signal shifts its frequencies one way only; a real wave would also
        // give a mirrored shift. A drift of 1 Hz runs from -0.5 Hz to +0.5 Hz over the wave.
        Complex rotation(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
        Complex v =
                fading ? gain_at(g1, t) * at(i) + (i >= delay ? gain_at(g2, t) * at(i - delay) : Complex(0.0f)) : at(i);
        out[i] = (rotation * v).real();
    }
    return out;
}

std::vector<float> received_transmission(const ChannelModel& model, const ChannelState& state, int sample_rate,
                                         int protocol, const std::string& text, float frequency) {
    // Sixteen seconds hold the 12.64 s of an FT8 transmission and the shorter FT4 one. If encoding
    // fails the result is empty.
    std::vector<float> wave(static_cast<size_t>(sample_rate) * 16);
    int n = bft8_encode(text.c_str(), frequency, sample_rate, protocol, wave.data(), static_cast<int>(wave.size()));
    if (n <= 0) return {};
    wave.resize(static_cast<size_t>(n));
    return apply_channel(model, state, wave, sample_rate);
}

void add_wave(std::vector<float>& slot, const std::vector<float>& wave, long start, float amplitude) {
    for (size_t i = 0; i < wave.size(); ++i) {
        // Signed arithmetic lets start be negative; samples that fall outside the slot are
        // skipped.
        long j = start + static_cast<long>(i);
        if (j >= 0 && j < static_cast<long>(slot.size())) slot[static_cast<size_t>(j)] += amplitude * wave[i];
    }
}

void add_white_noise(std::vector<float>& slot, float sigma, Rng& rng) {
    for (auto& x : slot) x += static_cast<float>(sigma * rng.normal());
}

void quantise_16bit(std::vector<float>& slot, float lsb_per_unit) {
    for (auto& x : slot) {
        // Rounds to whole steps, limits to the 16-bit range and returns to the original units.
        // With 100 steps per unit, 0.126 becomes 0.13 and 400 is limited to 327.67.
        float q = std::nearbyint(x * lsb_per_unit);
        if (!(q >= -32768.0f)) q = -32768.0f;  // also a NaN
        if (q > 32767.0f) q = 32767.0f;
        x = q / lsb_per_unit;
    }
}

}  // namespace bft8_test
