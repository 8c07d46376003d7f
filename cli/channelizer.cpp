#include "channelizer.h"

#include <cmath>
#include <numeric>

namespace bft8_cli {

namespace {

constexpr double pi = 3.14159265358979323846;
// Stopband attenuation of the segment filter: a 16-bit receiver's noise floor lies near 90 dB below
// full scale, but signals 70 dB above another segment's noise do not occur on one band.
constexpr double stop_db = 70;
// The filter falls from its passband to half amplitude at the dial over this much: the lower
// passband edge is then channel_pass_low.
constexpr double transition_hz = 2 * channel_pass_low;
// Transform sizes beyond which planning and memory grow impractical (a 64 Msps input fits).
constexpr long long max_transform = 1 << 23;

double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The zero-phase low-pass filter of half length half (taps -half..half) at the input rate, cutting
// at cutoff Hz (half amplitude), Kaiser-windowed, summing to 1.
std::vector<double> lowpass(long long half, double cutoff, double rate) {
    const double beta = 0.1102 * (stop_db - 8.7);
    std::vector<double> h(static_cast<size_t>(half) + 1);
    const double w = 2 * cutoff / rate;
    double sum = 0;
    for (long long t = 0; t <= half; ++t) {
        double x = pi * w * static_cast<double>(t);
        double sinc = t == 0 ? 1 : std::sin(x) / x;
        double r = static_cast<double>(t) / static_cast<double>(half + 1);
        h[t] = w * sinc * bessel_i0(beta * std::sqrt(1 - r * r)) / bessel_i0(beta);
        sum += t == 0 ? h[t] : 2 * h[t];
    }
    for (double& v : h) v /= sum;
    return h;
}

void run_block(Channelizer& c, std::vector<std::vector<float>>& audio) {
    for (int i = 0; i < c.n; ++i) c.forward.in[i] = c.history[i];
    fft_run(c.forward);
    const int k = c.k, n = c.n;
    for (size_t s = 0; s < c.segments.size(); ++s) {
        ChannelizerSegment& seg = c.segments[s];
        for (int j = -k / 2; j < k / 2; ++j) {
            int dst = (j + k) % k;
            c.inverse.in[dst] = c.forward.out[((seg.bin + j) % n + n) % n] * c.response[dst];
        }
        fft_run(c.inverse);
        // The large transform mixes by the bin from the block's own first sample; this turns it
        // into the mix from the stream's first sample, so the blocks join without a phase step.
        long long bin_mod = ((seg.bin % n) + n) % n;
        double block_turns = -static_cast<double>((bin_mod * c.block_start) % n) / n;
        const Iq rot = std::polar(1.0f, static_cast<float>(2 * pi * block_turns));
        const double step = seg.turn_hz / channel_audio_rate;
        std::vector<float>& out = audio[s];
        for (int m = c.pad_out; m < c.pad_out + c.keep_out; ++m) {
            Iq turn = std::polar(1.0f, static_cast<float>(2 * pi * seg.phase));
            out.push_back((c.inverse.out[m] * rot * turn).real());
            seg.phase += step;
            seg.phase -= std::floor(seg.phase);
        }
    }
    c.history.erase(c.history.begin(), c.history.begin() + c.hop);
    c.block_start = (c.block_start + c.hop) % n;
}

}  // namespace

bool channelizer_create(Channelizer& c, const ChannelizerSetup& setup, std::string& error) {
    const double rate = setup.rate;
    if (!(rate >= channel_audio_rate) || rate != std::floor(rate) || rate > 1e9) {
        error = "the channelizer needs a whole sample rate of at least 12000 Hz";
        return false;
    }
    const long long whole = static_cast<long long>(rate);
    const long long g = std::gcd(whole, static_cast<long long>(channel_audio_rate));
    const long long a = whole / g, b = channel_audio_rate / g;  // input : output samples = a : b
    const double taps = (stop_db - 8) * rate / (2.285 * 2 * pi * transition_hz);
    long long pad_out = static_cast<long long>(std::ceil(taps / 2 * static_cast<double>(b) / static_cast<double>(a)));
    pad_out = (pad_out + b - 1) / b * b;
    long long k = std::max<long long>(4 * pad_out, 64);
    k = (k + b - 1) / b * b;
    while (k * a / b <= max_transform && !(fft_friendly_size(k) && fft_friendly_size(k * a / b))) k += b;
    if (k * a / b > max_transform) {
        error = "no transform size fits the sample rate " + std::to_string(whole) + " Hz";
        return false;
    }
    c.rate = rate;
    c.k = static_cast<int>(k);
    c.n = static_cast<int>(k * a / b);
    c.pad_out = static_cast<int>(pad_out);
    c.keep_out = c.k - 2 * c.pad_out;
    c.hop = c.keep_out * a / b;
    c.pad_in = pad_out * a / b;
    if (!fft_plan(c.forward, c.n, false, setup.backend, error) || !fft_plan(c.inverse, c.k, true, setup.backend, error))
        return false;

    // The filter's response at the small transform's bins, from the large transform of its taps.
    const double centre_audio = (channel_pass_low + channel_pass_high) / 2;
    const double cutoff = centre_audio;
    std::vector<double> h = lowpass(c.pad_in, cutoff, rate);
    for (int i = 0; i < c.n; ++i) c.forward.in[i] = 0;
    for (long long t = 0; t <= c.pad_in; ++t) {
        c.forward.in[t] = static_cast<float>(h[t]);
        if (t > 0) c.forward.in[c.n - t] = static_cast<float>(h[t]);
    }
    fft_run(c.forward);
    c.response.assign(c.k, 0);
    for (int j = -c.k / 2; j < c.k / 2; ++j)
        c.response[(j + c.k) % c.k] = c.forward.out[(j + c.n) % c.n].real() / static_cast<float>(c.n);

    const double bin_hz = rate / c.n;
    c.segments.clear();
    for (double dial : setup.dials) {
        ChannelizerSegment seg;
        seg.dial = dial;
        const double offset = dial + centre_audio - setup.centre;
        seg.bin = static_cast<int>(std::lround(offset / bin_hz));
        seg.turn_hz = centre_audio - (offset - seg.bin * bin_hz);
        if (std::abs(seg.bin) + c.k / 2 >= c.n / 2) {
            error = "segment " + std::to_string(static_cast<long long>(dial)) + " Hz lies outside the input's band";
            return false;
        }
        c.segments.push_back(seg);
    }
    c.history.assign(static_cast<size_t>(c.pad_in), Iq(0, 0));
    c.block_start = ((-c.pad_in) % c.n + c.n) % c.n;
    return true;
}

void channelizer_push(Channelizer& c, const Iq* samples, long count, std::vector<std::vector<float>>& audio) {
    audio.resize(c.segments.size());
    c.history.insert(c.history.end(), samples, samples + count);
    while (c.history.size() >= static_cast<size_t>(c.n)) run_block(c, audio);
}

void channelizer_flush(Channelizer& c, std::vector<std::vector<float>>& audio) {
    std::vector<Iq> zeros(static_cast<size_t>(c.n), Iq(0, 0));
    channelizer_push(c, zeros.data(), static_cast<long>(zeros.size()), audio);
}

}  // namespace bft8_cli
