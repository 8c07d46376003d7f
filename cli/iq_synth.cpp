#include "iq_synth.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "bft8x.h"
#include "channelizer.h"
#include "iq_fft.h"
#include "random_messages.h"
#include "slot_synth.h"

namespace bft8_cli {

namespace {

constexpr double pi = 3.14159265358979323846;
// A segment's baseband is centred where the channelizer centres it, so the two agree on which audio
// frequencies a segment holds.
constexpr double lane_centre_audio = (channel_pass_low + channel_pass_high) / 2;
// Transmissions are encoded as audio this much above their place in the baseband: the lane's
// centre then sits at a quarter of the 12000 Hz rate, where the shift to baseband is a sign pattern.
constexpr double encode_shift = channel_audio_rate / 4.0 - lane_centre_audio;
// Half length of the low-pass filter that removes the audio's mirror after that shift: the
// passband ends 1600 Hz from the centre and the mirror begins 4400 Hz from it, so a short filter
// rejects it by 70 dB.
constexpr int mirror_half = 15;
// Samples of baseband per block of the synthesis bank (at least; rounded to suit the rate).
constexpr long long min_lane_block = 2048;
// As the channelizer's limit: beyond it planning and memory grow impractical.
constexpr long long max_transform = 1 << 23;

struct Lane {
    double dial = 0;
    std::vector<float> audio;  // real, 12000 Hz, the segment's transmissions summed
    int bin = 0;               // of the large transform
    double residual_hz = 0;    // shifted in the baseband before the transform
};

std::vector<float> mirror_filter() {
    std::vector<float> g(2 * mirror_half + 1);
    const double w = 3000.0 / channel_audio_rate * 2;  // cutoff 3000 Hz, half amplitude
    double sum = 0;
    for (int t = -mirror_half; t <= mirror_half; ++t) {
        double x = pi * w * t;
        double r = static_cast<double>(t) / (mirror_half + 1);
        double v = (t == 0 ? 1 : std::sin(x) / x) * w * std::pow(std::cos(pi * r / 2), 2);
        g[t + mirror_half] = static_cast<float>(v);
        sum += v;
    }
    for (float& v : g) v = static_cast<float>(v / sum);
    return g;
}

// Baseband sample i of a lane: the audio shifted down by a quarter of the rate ((-j)^i), filtered.
Iq baseband(const Lane& lane, const std::vector<float>& g, long long i) {
    static const Iq quarter[4] = {Iq(1, 0), Iq(0, -1), Iq(-1, 0), Iq(0, 1)};
    Iq sum(0, 0);
    const long long size = static_cast<long long>(lane.audio.size());
    for (int t = -mirror_half; t <= mirror_half; ++t) {
        long long s = i - t;
        if (s < 0 || s >= size) continue;
        sum += g[t + mirror_half] * lane.audio[s] * quarter[s & 3];
    }
    return 2.0f * sum;  // the mirror took half the power
}

bool render_lanes(const IqSynthSetup& setup, const std::vector<SynthSignal>& signals, std::vector<Lane>& lanes,
                  std::string& error) {
    const double scale = 1 + setup.faults.rate_error_ppm * 1e-6;
    const size_t lane_samples = static_cast<size_t>(setup.seconds * channel_audio_rate) + 1;
    std::map<double, size_t> by_dial;
    std::vector<float> wave;
    for (const SynthSignal& s : signals) {
        auto it = by_dial.find(s.dial);
        if (it == by_dial.end()) {
            it = by_dial.emplace(s.dial, lanes.size()).first;
            lanes.push_back(Lane{});
            lanes.back().dial = s.dial;
            lanes.back().audio.assign(lane_samples, 0.0f);
        }
        Lane& lane = lanes[it->second];
        const int protocol = s.ft4 ? BFT8X_FT4 : BFT8X_FT8;
        wave.resize(static_cast<size_t>(bft8x_encode_size(protocol, channel_audio_rate)));
        int n = bft8x_encode(nullptr, s.text.c_str(), 0, static_cast<float>(s.audio + encode_shift), channel_audio_rate,
                             protocol, wave.data(), static_cast<int>(wave.size()), nullptr);
        if (n < 0) {
            error = "cannot encode '" + s.text + "': " + bft8x_strerror(n);
            return false;
        }
        const double amplitude = std::sqrt(std::pow(10.0, s.snr_db / 10) * 2 * setup.noise_sigma * setup.noise_sigma *
                                           2500 / setup.rate);
        // A fast sample clock counts more samples per second: the transmission starts later by the
        // count than by the true time.
        const long long at = std::llround((s.start - setup.start_utc) * scale * channel_audio_rate);
        for (int i = 0; i < n; ++i) {
            long long j = at + i;
            if (j >= 0 && j < static_cast<long long>(lane_samples))
                lane.audio[j] += static_cast<float>(amplitude * wave[i]);
        }
    }
    return true;
}

void apply_faults(const IqSynthSetup& setup, std::vector<Iq>& out) {
    const ReceiverFaults& f = setup.faults;
    const float gain = 1 + f.gain_imbalance;
    const float phi = static_cast<float>(f.phase_imbalance_deg * pi / 180);
    const float c = std::cos(phi), s = std::sin(phi);
    bft8_test::Rng rng(setup.seed ^ 0x9e3779b97f4a7c15ULL);
    for (Iq& v : out) {
        float i = v.real() + static_cast<float>(setup.noise_sigma * rng.normal());
        float q = v.imag() + static_cast<float>(setup.noise_sigma * rng.normal());
        v = Iq(i + f.dc_i, gain * (q * c - i * s) + f.dc_q);
    }
}

}  // namespace

bool iq_synthesise(const IqSynthSetup& setup, const std::vector<SynthSignal>& signals, std::vector<Iq>& out,
                   std::string& error) {
    const double rate = setup.rate;
    if (!(rate >= channel_audio_rate) || rate != std::floor(rate) || !(setup.seconds > 0)) {
        error = "the synthesiser needs a whole sample rate of at least 12000 Hz and a length";
        return false;
    }
    const long long whole = static_cast<long long>(rate);
    const long long g = std::gcd(whole, static_cast<long long>(channel_audio_rate));
    const long long a = whole / g, b = channel_audio_rate / g;
    long long k = (min_lane_block + 2 * b - 1) / (2 * b) * (2 * b);
    while (k * a / b <= max_transform &&
           !(fft_friendly_size(k) && fft_friendly_size(k * a / b) && (k * a / b) % 2 == 0))
        k += 2 * b;
    const long long n = k * a / b;
    if (n > max_transform) {
        error = "no transform size fits the sample rate " + std::to_string(whole) + " Hz";
        return false;
    }
    std::vector<Lane> lanes;
    if (!render_lanes(setup, signals, lanes, error)) return false;
    const double scale = 1 + setup.faults.rate_error_ppm * 1e-6;
    for (Lane& lane : lanes) {
        const double offset = (lane.dial + lane_centre_audio - setup.centre) / scale;
        lane.bin = static_cast<int>(std::lround(offset * static_cast<double>(n) / rate));
        lane.residual_hz = offset - lane.bin * rate / static_cast<double>(n);
    }
    FftPlan lane_fft, band_ifft;
    if (!fft_plan(lane_fft, static_cast<int>(k), false, FftBackend::fftw, error) ||
        !fft_plan(band_ifft, static_cast<int>(n), true, FftBackend::fftw, error))
        return false;
    const std::vector<float> mirror = mirror_filter();
    const long long total = static_cast<long long>(setup.seconds * rate);
    out.assign(static_cast<size_t>(total), Iq(0, 0));
    // Only bins inside the baseband's passband and its filter's skirt carry anything.
    const int reach = static_cast<int>(k * 4500 / channel_audio_rate);
    for (long long block = -1; block * (n / 2) < total; ++block) {
        for (long long i = 0; i < n; ++i) band_ifft.in[i] = 0;
        const long long lane_start = block * (k / 2), out_start = block * (n / 2);
        for (const Lane& lane : lanes) {
            for (long long m = 0; m < k; ++m) {
                long long i = lane_start + m;
                double w = std::sin(pi * static_cast<double>(m) / static_cast<double>(k));
                double turns = lane.residual_hz * static_cast<double>(i) / channel_audio_rate;
                turns -= std::floor(turns);
                lane_fft.in[m] = baseband(lane, mirror, i) * static_cast<float>(w * w) *
                                 std::polar(1.0f, static_cast<float>(2 * pi * turns));
            }
            fft_run(lane_fft);
            long long bin_mod = ((lane.bin % n) + n) % n;
            long long start_mod = ((out_start % n) + n) % n;
            double block_turns = static_cast<double>((bin_mod * start_mod) % n) / static_cast<double>(n);
            const Iq rot = std::polar(1.0f / static_cast<float>(k), static_cast<float>(2 * pi * block_turns));
            for (int j = -reach; j <= reach; ++j)
                band_ifft.in[((lane.bin + j) % n + n) % n] += lane_fft.out[(j + k) % k] * rot;
        }
        fft_run(band_ifft);
        for (long long i = 0; i < n; ++i) {
            long long o = out_start + i;
            if (o >= 0 && o < total) out[o] += band_ifft.out[i];
        }
    }
    apply_faults(setup, out);
    return true;
}

void busy_segment(double dial, bool ft4, int count, double first_boundary, int slots, double snr_low, double snr_high,
                  uint64_t seed, std::vector<SynthSignal>& out) {
    bft8_test::Rng rng(seed);
    const double length = ft4 ? 7.5 : 15.0;
    const double low = 200, high = 3000 - (ft4 ? 90 : 50);
    for (int slot = 0; slot < slots; ++slot) {
        std::vector<int> lane(count);
        std::iota(lane.begin(), lane.end(), 0);
        std::vector<int> order = lane;
        for (int i = count - 1; i > 0; --i) std::swap(lane[i], lane[rng.uniform_int(0, i)]);
        for (int i = count - 1; i > 0; --i) std::swap(order[i], order[rng.uniform_int(0, i)]);
        for (int i = 0; i < count; ++i) {
            SynthSignal s;
            std::string a = bft8_test::random_call(rng), b = bft8_test::random_call(rng);
            switch (rng.uniform_int(0, 4)) {
                case 0: s.text = "CQ " + a + " " + bft8_test::random_grid(rng); break;
                case 1: s.text = b + " " + a + " " + bft8_test::random_grid(rng); break;
                case 2: s.text = b + " " + a + " " + bft8_test::random_report(rng); break;
                case 3: s.text = b + " " + a + " RR73"; break;
                default: s.text = b + " " + a + " 73"; break;
            }
            s.ft4 = ft4;
            s.dial = dial;
            s.audio = low + (high - low) * (lane[i] + 0.5) / count;
            s.start = first_boundary + slot * length + 0.5 + rng.uniform() * 1.3 - 0.3;
            s.snr_db = count > 1 ? snr_low + (snr_high - snr_low) * order[i] / (count - 1) : snr_high;
            out.push_back(s);
        }
    }
}

}  // namespace bft8_cli
