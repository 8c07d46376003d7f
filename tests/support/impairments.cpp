/*
 * Draws receiver impairments at random and mixes them into a slot of float samples. The draw
 * functions turn random numbers into plain records and the matching add functions apply those in
 * place, so one impairment can be kept and applied again; add_noise instead draws what its kind
 * needs and applies it at once. Levels are relative to the noise sigma passed in, so the noise and
 * what is laid over it need the same sigma. The order of draws from the shared Rng is part of the
 * result: adding, removing or swapping one changes what later draws give.
 */
#include "impairments.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "channel.h"

namespace bft8_test {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 2.0 * pi;

double uniform(Rng& rng, double lo, double hi) { return lo + (hi - lo) * rng.uniform(); }

void add_tone(std::vector<float>& slot, int sample_rate, double amplitude, double frequency, double phase) {
    // The phase advances by a rotation, renormalised now and then so that the amplitude stays put.
    std::complex<double> step(std::cos(two_pi * frequency / sample_rate), std::sin(two_pi * frequency / sample_rate));
    // The real part is what gets added, so the tone is amplitude x cos(phase + 2 pi f i / rate): a
    // phase of 0 starts on a crest.
    std::complex<double> z(std::cos(phase), std::sin(phase));
    for (size_t i = 0; i < slot.size(); ++i) {
        slot[i] += static_cast<float>(amplitude * z.real());
        z *= step;
        if ((i & 1023) == 1023) z /= std::abs(z);
    }
}

// White noise of sigma through the amplitude response `shape` (of frequency in Hz), added to slot.
template <typename Shape>
void add_shaped_noise(std::vector<float>& slot, int sample_rate, float sigma, Rng& rng, Shape shape) {
    // The noise is drawn for all m samples, not just the slot's length, and the surplus is dropped
    // when copying back. The number of values taken from rng therefore depends on m.
    size_t m = fft_size(slot.size());
    std::vector<std::complex<float>> x(m);
    for (auto& v : x) v = static_cast<float>(sigma * rng.normal());
    fourier_transform(x, false);
    for (size_t k = 0; k < m; ++k) {
        // Bins above m / 2 hold the negative frequencies. Giving bin k and bin m - k the same gain
        // keeps the spectrum symmetric, so the inverse transform is real up to rounding. With m =
        // 180000 at 12000 Hz, bins 22500 and 157500 both count as 1500 Hz.
        double f = static_cast<double>(std::min(k, m - k)) * sample_rate / static_cast<double>(m);
        // The inverse transform is not scaled, so the division by m happens here.
        x[k] *= static_cast<float>(shape(f) / static_cast<double>(m));
    }
    fourier_transform(x, true);
    for (size_t i = 0; i < slot.size(); ++i) slot[i] += x[i].real();
}

// Pink: power as 1/f, flat below 50 Hz, 1 at 1500 Hz.
double pink_shape(double f) { return std::sqrt(1500.0 / std::max(f, 50.0)); }

// An SSB filter: flat over 300..2700 Hz, raised-cosine skirts 150 Hz wide, 40 dB down outside.
double passband_shape(double f) {
    // The response is an amplitude, so 0.01 is 40 dB down. The lower skirt runs from 150 to 300 Hz
    // and the upper from 2700 to 2850 Hz; at 225 Hz the edge is 0.5 and the response 0.01 + 0.99 x
    // 0.5 = 0.505.
    constexpr double low = 300.0, high = 2700.0, skirt = 150.0, stop = 0.01;
    double edge = 1.0;
    if (f < low) edge = f <= low - skirt ? 0.0 : 0.5 - 0.5 * std::cos(pi * (f - (low - skirt)) / skirt);
    if (f > high) edge = f >= high + skirt ? 0.0 : 0.5 + 0.5 * std::cos(pi * (f - high) / skirt);
    return stop + (1.0 - stop) * edge;
}

// The AGC's gain in dB over the slot: a slow wander and sudden drops that recover exponentially.
std::vector<float> agc_gain_db(size_t count, int sample_rate, Rng& rng) {
    std::vector<float> gain(count, 0.0f);
    struct Wave {
        double amplitude_db, frequency, phase;
    };
    Wave wander[3];
    // A braced list is evaluated from left to right, which fixes the order of the three draws;
    // arguments of a function call would not have that guarantee. With three waves of at most 2 dB
    // each, the wander stays within 6 dB either way.
    for (auto& w : wander) w = {uniform(rng, 0.5, 2.0), uniform(rng, 0.05, 0.5), uniform(rng, 0.0, two_pi)};
    struct Drop {
        double start, depth_db, release_s;
    };
    std::vector<Drop> drops(static_cast<size_t>(rng.uniform_int(0, 3)));
    double seconds = static_cast<double>(count) / sample_rate;
    for (auto& d : drops) d = {uniform(rng, 0.0, seconds), uniform(rng, 6.0, 15.0), uniform(rng, 0.1, 0.4)};
    constexpr double attack_s = 0.002;  // an AGC grabs within milliseconds
    for (size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / sample_rate;
        double g = 0.0;
        for (const auto& w : wander) g += w.amplitude_db * std::sin(two_pi * w.frequency * t + w.phase);
        for (const auto& d : drops) {
            double dt = t - d.start;
            // A drop has no effect before its start. Without this test the negative dt would make
            // grab negative and turn the drop into a gain.
            if (dt < 0.0) continue;
            double grab = std::min(1.0, dt / attack_s);
            // The drop deepens linearly in dB during the attack, then fades with its release time.
            // A 12 dB drop with a release of 0.2 s is 12 dB deep after 2 ms and 4.4 dB deep 0.2 s
            // later. Overlapping drops add up in dB.
            g -= d.depth_db * grab * std::exp(-std::max(0.0, dt - attack_s) / d.release_s);
        }
        gain[i] = static_cast<float>(g);
    }
    return gain;
}

// ---- windowed sinc ------------------------------------------------------------------------------

// Taps on each side of the interpolated point: a Blackman-windowed sinc of 2 x 32 taps is flat to
// well under 0.01 dB up to 5 kHz at 12000 Hz, where all signals live.
constexpr int half_taps = 32;
// Fractional positions tabulated; between them the kernel is interpolated linearly.
constexpr int phases = 1024;

// Interpolation kernels worked out once, so that resampling needs no sines per sample. The extra
// row for fraction 1 gives the last tabulated fraction a neighbour to interpolate towards.
struct SincTable {
    std::vector<float> taps;  // (phases + 1) x (2 half_taps), row p for fraction p / phases
    SincTable() : taps(static_cast<size_t>(phases + 1) * 2 * half_taps) {
        for (int p = 0; p <= phases; ++p) {
            double frac = static_cast<double>(p) / phases;
            for (int k = 0; k < 2 * half_taps; ++k) {
                // For k = 31 this is -frac, the sample at floor(t); for k = 32 it is 1 - frac, the
                // sample after it.
                double x = (k - half_taps + 1) - frac;  // tap k sits at input index floor(t) + k - half_taps + 1
                // At x = 0 the quotient would be 0 / 0; its limit is 1.
                double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
                double w = (x + half_taps) / (2.0 * half_taps);  // 0..1 across the kernel
                // The window is 1 at the centre and 0 at both ends, where rounding can leave a
                // tiny negative value; the clamp below removes it.
                double blackman = 0.42 - 0.5 * std::cos(two_pi * w) + 0.08 * std::cos(2.0 * two_pi * w);
                taps[static_cast<size_t>(p) * 2 * half_taps + static_cast<size_t>(k)] =
                        static_cast<float>(sinc * std::max(0.0, blackman));
            }
        }
    }
};

}  // namespace

std::vector<Carrier> draw_carriers(Rng& rng, float low_hz, float high_hz) {
    std::vector<Carrier> carriers(static_cast<size_t>(rng.uniform_int(1, 2)));
    for (auto& c : carriers)
        c = {static_cast<float>(uniform(rng, low_hz, high_hz)), static_cast<float>(uniform(rng, 10.0, 30.0)),
             static_cast<float>(uniform(rng, 0.0, two_pi))};
    return carriers;
}

void add_carriers(std::vector<float>& slot, int sample_rate, float noise_sigma, const std::vector<Carrier>& carriers) {
    for (const auto& c : carriers)
        add_tone(slot, sample_rate, amplitude_for(c.level_db, noise_sigma, sample_rate), c.frequency_hz, c.phase);
}

Hum draw_hum(Rng& rng) {
    Hum hum;
    double nominal = rng.uniform_int(0, 1) ? 60.0 : 50.0;
    hum.mains_hz = static_cast<float>(nominal + uniform(rng, -0.1, 0.1));
    constexpr double top_hz = 2300.0;
    constexpr double fall_at_1khz_db = 20.0;  // harmonic levels fall with log frequency
    double fundamental_db = uniform(rng, 20.0, 30.0);
    // Counted from the nominal frequency, so the small offset of mains_hz does not change the
    // number of harmonics: 46 at 50 Hz, 38 at 60 Hz.
    int count = static_cast<int>(top_hz / nominal);
    for (int k = 1; k <= count; ++k) {
        // Zero for the fundamental and 20 dB where k x nominal reaches 1000 Hz. At 50 Hz, harmonic
        // 3 falls by 20 x 0.477 / 1.301 = 7.3 dB, and harmonic 2 by 4.6 dB plus the 6 dB for even
        // ones.
        double fall = fall_at_1khz_db * std::log10(static_cast<double>(k)) / std::log10(1000.0 / nominal);
        double even = k % 2 == 0 ? 6.0 : 0.0;  // a rectifier's buzz is odd-heavy
        hum.level_db.push_back(static_cast<float>(fundamental_db - fall - even + uniform(rng, -3.0, 3.0)));
        hum.phase.push_back(static_cast<float>(uniform(rng, 0.0, two_pi)));
    }
    return hum;
}

void add_hum(std::vector<float>& slot, int sample_rate, float noise_sigma, const Hum& hum) {
    for (size_t k = 0; k < hum.level_db.size() && k < hum.phase.size(); ++k) {
        double f = hum.mains_hz * static_cast<double>(k + 1);
        // Frequencies rise with k, so the remaining harmonics would also lie at or above half the
        // sample rate and alias back into the band.
        if (f >= sample_rate / 2.0) break;
        add_tone(slot, sample_rate, amplitude_for(hum.level_db[k], noise_sigma, sample_rate), f, hum.phase[k]);
    }
}

// Each burst carries a seed of its own, so add_crashes needs no Rng and gives the same burst each
// time it is applied. A burst that starts near the end may run past it.
std::vector<Crash> draw_crashes(Rng& rng, float seconds) {
    std::vector<Crash> crashes(static_cast<size_t>(rng.uniform_int(2, 6)));
    for (auto& c : crashes)
        c = {static_cast<float>(uniform(rng, 0.0, seconds)), static_cast<float>(uniform(rng, 0.001, 0.020)),
             static_cast<float>(uniform(rng, 20.0, 40.0)), rng.next()};
    return crashes;
}

void add_crashes(std::vector<float>& slot, int sample_rate, float noise_sigma, const std::vector<Crash>& crashes) {
    constexpr double attack_s = 0.0002;  // a lightning crash rises within a fraction of a millisecond
    for (const auto& c : crashes) {
        long first = std::lround(c.start_s * sample_rate);
        long count = std::max(1L, std::lround(c.duration_s * sample_rate));
        double decay = c.duration_s / 3.0;  // down by 26 dB at the burst's end
        std::vector<double> envelope(static_cast<size_t>(count));
        // The sum of squares lets the scale below bring the burst to its rms whatever the
        // envelope's shape. The floor of 1e-30 there keeps the division finite when the sum is 0.
        double energy = 0.0;
        for (long i = 0; i < count; ++i) {
            double t = static_cast<double>(i) / sample_rate;
            double e = std::min(1.0, t / attack_s) * std::exp(-t / decay);
            envelope[static_cast<size_t>(i)] = e;
            energy += e * e;
        }
        // The burst's rms over its duration is level_db above the noise's standard deviation.
        double scale = noise_sigma * std::pow(10.0, c.level_db / 20.0) * std::sqrt(count / std::max(energy, 1e-30));
        Rng burst(c.seed);
        for (long i = 0; i < count; ++i) {
            long j = first + i;
            // The value is drawn before the range check, so samples that fall outside the slot
            // still use up their random numbers and the part inside does not depend on where the
            // burst is cut.
            double v = scale * envelope[static_cast<size_t>(i)] * burst.normal();
            if (j >= 0 && j < static_cast<long>(slot.size())) slot[static_cast<size_t>(j)] += static_cast<float>(v);
        }
    }
}

float draw_strong_snr(Rng& rng) { return static_cast<float>(uniform(rng, 30.0, 40.0)); }

// Magnitude and sign are drawn separately, so errors smaller than 50 ppm do not occur.
float draw_rate_error_ppm(Rng& rng) {
    double magnitude = uniform(rng, 50.0, 500.0);
    return static_cast<float>(rng.uniform_int(0, 1) ? magnitude : -magnitude);
}

std::vector<float> resample_by_ppm(const std::vector<float>& slot, double ppm) {
    // Built on the first call and shared by later ones; it is only read after that.
    static const SincTable table;
    // At +100 ppm a slot of 180000 samples is read only up to about input index 179981, so its
    // last 18 or so samples are lost. With a negative ppm the reading runs past the end, where the
    // input counts as zero.
    const double step = 1.0 / (1.0 + ppm * 1e-6);  // input samples per output sample
    const long n = static_cast<long>(slot.size());
    std::vector<float> out(slot.size(), 0.0f);
    for (long i = 0; i < n; ++i) {
        double t = static_cast<double>(i) * step;
        long base = static_cast<long>(std::floor(t));
        double pos = (t - static_cast<double>(base)) * phases;
        // Keeping p at 1023 or less means that row1 is at most row 1024, the last of the table.
        // For t = 10.25, base is 10, p is 256 and mix is 0.
        int p = std::min(phases - 1, static_cast<int>(pos));
        float mix = static_cast<float>(pos - p);
        const float* row0 = &table.taps[static_cast<size_t>(p) * 2 * half_taps];
        const float* row1 = row0 + 2 * half_taps;
        double sum = 0.0;
        for (int k = 0; k < 2 * half_taps; ++k) {
            long j = base + k - half_taps + 1;
            // Taps beyond either end of the slot count as silence.
            if (j < 0 || j >= n) continue;
            sum += static_cast<double>(slot[static_cast<size_t>(j)]) * (row0[k] + mix * (row1[k] - row0[k]));
        }
        out[static_cast<size_t>(i)] = static_cast<float>(sum);
    }
    return out;
}

const std::vector<std::string>& noise_kind_names() {
    // The order must match the enumerators of NoiseKind, because find_noise_kind casts the index
    // of the name to the enum.
    static const std::vector<std::string> names = {"white", "pink", "passband", "hum", "agc"};
    return names;
}

// Leaves kind as it was when the name is unknown.
bool find_noise_kind(const std::string& name, NoiseKind& kind) {
    const auto& names = noise_kind_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) {
            kind = static_cast<NoiseKind>(i);
            return true;
        }
    return false;
}

void add_noise(std::vector<float>& slot, NoiseKind kind, int sample_rate, float sigma, Rng& rng) {
    switch (kind) {
        case NoiseKind::white: add_white_noise(slot, sigma, rng); return;
        case NoiseKind::pink: add_shaped_noise(slot, sample_rate, sigma, rng, pink_shape); return;
        case NoiseKind::passband: add_shaped_noise(slot, sample_rate, sigma, rng, passband_shape); return;
        case NoiseKind::hum:
            add_white_noise(slot, sigma, rng);
            add_hum(slot, sample_rate, sigma, draw_hum(rng));
            return;
        case NoiseKind::agc: {
            // The gain is drawn before the noise it acts on, while the hum case draws its noise
            // first. Changing either order changes the slots that a seed gives.
            std::vector<float> gain = agc_gain_db(slot.size(), sample_rate, rng);
            for (size_t i = 0; i < slot.size(); ++i)
                slot[i] += static_cast<float>(sigma * rng.normal() * std::pow(10.0, gain[i] / 20.0));
            return;
        }
    }
}

}  // namespace bft8_test
