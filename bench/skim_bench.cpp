// The skimmer's figures: what the channelizer costs per million input samples per second (FFTW
// and KISS FFT side by side, 1 to 16 segments), whether 16 busy segments decode in real time on
// the cores given (run it under taskset), the recall of each segment from IQ with receiver faults
// beside decoding the same transmissions as audio directly, and a long run replaying the recording
// in a loop with memory, lost slots and spot-log rows counted.
//
//   bft8_skim_bench channelizer [--rate HZ] [--seconds S]
//   bft8_skim_bench busy [--rate HZ] [--slots N] [--threads T] [--seed S] [--paced 1] [--recall 0]
//   bft8_skim_bench long [--rate HZ] [--hours H] [--threads T] [--seed S] [--slots N]
//   (busy and long also take --ft8 N --ft4 N: signals a slot in each FT8 and FT4 segment; long
//   takes --basic 1 for the basic decoders, --depth N for their effort and --segments N for the
//   first N segments alone)
//
// The busy recording: 8 FT8 segments with 40 signals a slot and 8 FT4 segments with 20, SNRs
// spread over -24..+10 dB, 12 kHz apart; white noise; a DC offset, a 2 % / 1 degree IQ imbalance
// and a sample clock 20 ppm fast.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channelizer.h"
#include "iq_synth.h"
#include "skim_run.h"
#include "slot_decoder.h"
#include "slot_synth.h"
#include "spot_log.h"

namespace {

using namespace bft8_cli;

constexpr double base_utc = 1798761600;  // 2027-01-01T00:00:00Z
constexpr double centre = 14.2e6;
constexpr int segments_total = 16;
constexpr double segment_spacing = 12000;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double rss_mib() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

struct Options {
    double rate = 240000;
    double seconds = 20;
    int slots = 4;  // FT8 slots of the busy recording
    int threads = 2;
    double hours = 1;
    uint64_t seed = 1;
    bool paced = false;             // replay at the input's own pace, deadlines applying as to live input
    int ft8_signals = 40;           // a slot's transmissions in each FT8 segment
    int ft4_signals = 20;           // and in each FT4 segment
    int segments = segments_total;  // the long run's segments: the first this many
    bool basic = false;             // the basic decoders (the fastest) instead of the default
    bool recall = true;             // busy: compare the recall with the audio decoded directly
    int effort = 3;
};

// Segment i: FT8 for even i, FT4 for odd, their passbands side by side across the band.
BandSegment segment(int i) {
    BandSegment s;
    s.dial = centre - segments_total / 2 * segment_spacing + segment_spacing / 2 + i * segment_spacing -
             (channel_pass_low + channel_pass_high) / 2;
    s.ft4 = i % 2 == 1;
    return s;
}

void channelizer_costs(const Options& o) {
    std::printf("channelizer: %.0f Hz input, %.0f s, CPU s per s of input and per Msps\n", o.rate, o.seconds);
    std::printf("%-6s %8s %10s %12s %10s\n", "fft", "segments", "cpu/s", "cores/Msps", "n / k");
    std::vector<Iq> input(static_cast<size_t>(o.rate * 0.5));
    bft8_test::Rng rng(o.seed);
    for (Iq& v : input) v = Iq(static_cast<float>(rng.normal() * 0.05), static_cast<float>(rng.normal() * 0.05));
    for (FftBackend b : {FftBackend::fftw, FftBackend::kiss})
        for (int count : {1, 2, 4, 8, 16}) {
            ChannelizerSetup cs;
            cs.rate = o.rate;
            cs.centre = centre;
            cs.backend = b;
            for (int i = 0; i < count; ++i) cs.dials.push_back(segment(i).dial);
            Channelizer ch;
            std::string error;
            if (!channelizer_create(ch, cs, error)) {
                std::printf("%s\n", error.c_str());
                return;
            }
            std::vector<std::vector<float>> audio;
            const long total = static_cast<long>(o.rate * o.seconds);
            double cpu = cpu_seconds();
            for (long done = 0; done < total; done += static_cast<long>(input.size())) {
                channelizer_push(ch, input.data(), static_cast<long>(input.size()), audio);
                for (auto& a : audio) a.clear();
            }
            cpu = cpu_seconds() - cpu;
            const double per_second = cpu / o.seconds;
            std::printf("%-6s %8d %10.4f %12.4f %5d / %d\n", b == FftBackend::fftw ? "fftw" : "kiss", count, per_second,
                        per_second / (o.rate / 1e6), ch.n, ch.k);
        }
}

struct Busy {
    std::vector<SynthSignal> signals;
    std::vector<Iq> iq;
    IqSynthSetup setup;  // what made iq
    double seconds = 0;
};

bool make_busy(const Options& o, Busy& b) {
    for (int i = 0; i < segments_total; ++i) {
        BandSegment s = segment(i);
        busy_segment(s.dial, s.ft4, s.ft4 ? o.ft4_signals : o.ft8_signals, base_utc, s.ft4 ? 2 * o.slots : o.slots, -24,
                     10, o.seed * 100 + static_cast<uint64_t>(i), b.signals);
    }
    IqSynthSetup setup;
    setup.rate = o.rate;
    setup.centre = centre;
    setup.start_utc = base_utc;
    setup.seconds = 15.0 * o.slots;
    setup.faults.dc_i = 0.02f;
    setup.faults.dc_q = -0.01f;
    setup.faults.gain_imbalance = 0.02f;
    setup.faults.phase_imbalance_deg = 1.0f;
    setup.faults.rate_error_ppm = 20;
    setup.seed = o.seed;
    b.setup = setup;
    b.seconds = setup.seconds;
    std::string error;
    double wall = wall_seconds();
    if (!iq_synthesise(setup, b.signals, b.iq, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("recording: %zu signals in %d segments, %.0f s at %.0f Hz, synthesised in %.1f s\n", b.signals.size(),
                segments_total, b.seconds, o.rate, wall_seconds() - wall);
    return true;
}

struct MemoryStream {
    const std::vector<Iq>* iq = nullptr;
    long long total = 0;  // samples to deliver, looping over iq
    long long at = 0;
    static long read(void* context, Iq* out, long max, std::string&) {
        auto* m = static_cast<MemoryStream*>(context);
        long n = 0;
        while (n < max && m->at < m->total) {
            size_t i = static_cast<size_t>(m->at % static_cast<long long>(m->iq->size()));
            long run = static_cast<long>(std::min<long long>(
                    {static_cast<long long>(max - n), static_cast<long long>(m->iq->size() - i), m->total - m->at}));
            std::copy(m->iq->begin() + static_cast<long>(i), m->iq->begin() + static_cast<long>(i) + run, out + n);
            n += run;
            m->at += run;
        }
        return n;
    }
};

// The segment of a spot or signal, by its dial.
int segment_of(double dial) {
    for (int i = 0; i < segments_total; ++i)
        if (std::abs(segment(i).dial - dial) < 1) return i;
    return -1;
}

// Recall of the same audio decoded directly: each segment's transmissions as their transmitters
// sent them (encoded at 12000 Hz at their audio frequency, the SNR convention's amplitude) plus
// the receiver's noise exactly as it reaches that segment through the channelizer (the same
// noise and faults synthesised without the signals, then channelized), cut into the same slot
// windows. The noise, DC offset and IQ imbalance enter the recording linearly, so the two paths
// differ only in what the IQ path does to the signals: the synthesis bank, the sample clock's
// error, the image of the mirror segment and the channelizer. Compared on different noise, the
// recall of a segment of 480 signals scatters by 1.5 points either way from the noise alone.
// Decoded texts of each segment with their SNR.
using Found = std::vector<std::map<std::string, double>>;

// The receiver's noise and faults alone through the channelizer: each segment's audio of them.
std::vector<std::vector<float>> noise_audio(const Options& o, const Busy& b) {
    std::vector<Iq> noise;
    std::string error;
    std::vector<std::vector<float>> audio;
    if (!iq_synthesise(b.setup, {}, noise, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return audio;
    }
    ChannelizerSetup cs;
    cs.rate = o.rate;
    cs.centre = centre;
    for (int i = 0; i < segments_total; ++i) cs.dials.push_back(segment(i).dial);
    Channelizer ch;
    if (!channelizer_create(ch, cs, error)) return audio;
    channelizer_push(ch, noise.data(), static_cast<long>(noise.size()), audio);
    channelizer_flush(ch, audio);
    return audio;
}

// The gain IQ imbalance gives the wanted sideband (the noise gets the same from both sidebands).
double imbalance_gain(const ReceiverFaults& f) {
    const double g = 1 + f.gain_imbalance, phi = f.phase_imbalance_deg * 3.14159265358979323846 / 180;
    return std::sqrt(1 + 2 * g * std::cos(phi) + g * g) / 2;
}

// shift_samples moves every transmission by that many samples: the decoders' own scatter under a
// change no receiver would notice.
// One segment of direct_decodes: its audio (the noise) with the transmissions added, decoded.
std::map<std::string, double> direct_segment(const Options& o, const Busy& b, int i, std::vector<float> a,
                                             int shift_samples) {
    const BandSegment seg = segment(i);
    const SlotLayout t = slot_layout(seg.ft4);
    const int protocol = seg.ft4 ? BFT8X_FT4 : BFT8X_FT8;
    a.resize(static_cast<size_t>((b.seconds + t.after) * channel_audio_rate), 0.0f);
    std::vector<float> wave;
    for (const SynthSignal& sig : b.signals) {
        if (sig.dial != seg.dial) continue;
        wave.resize(static_cast<size_t>(bft8x_encode_size(protocol, channel_audio_rate)));
        const int n = bft8x_encode(nullptr, sig.text.c_str(), 0, static_cast<float>(sig.audio), channel_audio_rate,
                                   protocol, wave.data(), static_cast<int>(wave.size()), nullptr);
        const double amplitude =
                imbalance_gain(b.setup.faults) * std::sqrt(std::pow(10.0, sig.snr_db / 10) * 2 * b.setup.noise_sigma *
                                                           b.setup.noise_sigma * 2500 / o.rate);
        const long at = std::lround((sig.start - base_utc) * channel_audio_rate) + shift_samples;
        for (long j = 0; j < n; ++j)
            if (at + j >= 0 && at + j < static_cast<long>(a.size()))
                a[static_cast<size_t>(at + j)] += static_cast<float>(amplitude * wave[static_cast<size_t>(j)]);
    }
    std::map<std::string, double> found;
    SlotDecoder dec;
    SlotDecoderSetup ds;
    ds.ft4 = seg.ft4;
    ds.sample_rate = channel_audio_rate;
    ds.start_time = -t.before;
    std::string error;
    slot_decoder_create(dec, ds, error);
    const int slots = seg.ft4 ? 2 * o.slots : o.slots;
    const long window = std::lround((t.before + t.length + t.after) * channel_audio_rate);
    for (int k = 0; k < slots; ++k) {
        // Before the recording's first sample the skimmer's window holds silence too.
        const long first = std::lround((k * t.length - t.before) * channel_audio_rate);
        std::vector<float> w(static_cast<size_t>(window), 0.0f);
        for (long j = 0; j < window; ++j)
            if (first + j >= 0 && first + j < static_cast<long>(a.size()))
                w[static_cast<size_t>(j)] = a[static_cast<size_t>(first + j)];
        std::vector<SlotDecode> decodes;
        decode_slot(dec, w, decodes, error);
        for (const SlotDecode& d : decodes) found[d.text] = d.snr;
    }
    slot_decoder_destroy(dec);
    return found;
}

// Every segment, on the benchmark's threads.
Found direct_decodes(const Options& o, const Busy& b, const std::vector<std::vector<float>>& audio, int shift_samples) {
    Found found(segments_total);
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, o.threads); ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < segments_total; i = next++)
                found[static_cast<size_t>(i)] = direct_segment(o, b, i, audio[static_cast<size_t>(i)], shift_samples);
        });
    for (std::thread& t : pool) t.join();
    return found;
}

int busy(const Options& o) {
    Busy b;
    if (!make_busy(o, b)) return 1;
    MemoryStream m{&b.iq, static_cast<long long>(b.iq.size()), 0};
    IqStream stream{MemoryStream::read, &m, o.rate, centre, base_utc, false};
    SkimSetup setup;
    for (int i = 0; i < segments_total; ++i) setup.segments.push_back(segment(i));
    setup.threads = o.threads;
    setup.paced = o.paced;
    Found from_iq(segments_total);
    setup.on_spots = [&](const std::vector<SkimSpot>& spots) {
        for (const SkimSpot& s : spots) from_iq[segment_of(s.dial)][s.text] = s.snr;
    };
    FILE* out = std::fopen("/dev/null", "w");
    SkimStats stats;
    double wall = wall_seconds(), cpu = cpu_seconds();
    skim_loop(setup, stream, out, stderr, stats);
    wall = wall_seconds() - wall;
    cpu = cpu_seconds() - cpu;
    std::fclose(out);
    std::printf(
            "skim: %.0f s of IQ in %.1f s wall (%.2f x real time) on %d threads; CPU %.1f s = %.2f cores while "
            "running; per second of input %.3f s (channelizer %.3f s, decoders %.3f s)\n",
            b.seconds, wall, b.seconds / wall, o.threads, cpu, cpu / wall, cpu / b.seconds,
            stats.channel_cpu / b.seconds, stats.decode_cpu / b.seconds);
    std::printf("cores per segment: %.4f (decoders alone, mean of 16); slots %lld, late %lld, decodes %lld\n",
                stats.decode_cpu / b.seconds / segments_total, stats.slots, stats.late, stats.decodes);

    if (!o.recall) return 0;
    b.iq = std::vector<Iq>();  // room for the noise alone
    const std::vector<std::vector<float>> noise = noise_audio(o, b);
    if (noise.empty()) return 1;
    Found direct = direct_decodes(o, b, noise, 0), moved = direct_decodes(o, b, noise, 1);
    std::printf("%-4s %-4s %12s %6s %9s %9s %7s %9s\n", "seg", "mode", "dial", "sent", "IQ", "audio", "points",
                "moved");
    double worst = 0, scatter = 0;
    int sent_mode[2] = {0, 0}, iq_mode[2] = {0, 0}, direct_mode[2] = {0, 0};
    for (int i = 0; i < segments_total; ++i) {
        std::set<std::string> sent;
        for (const SynthSignal& s : b.signals)
            if (segment_of(s.dial) == i) sent.insert(s.text);
        int hit_iq = 0, hit_direct = 0, hit_moved = 0;
        for (const std::string& t : sent) {
            hit_iq += from_iq[i].count(t) > 0;
            hit_direct += direct[i].count(t) > 0;
            hit_moved += moved[i].count(t) > 0;
        }
        const double r_moved = 100.0 * hit_moved / static_cast<double>(sent.size());
        scatter = std::max(scatter, std::abs(r_moved - 100.0 * hit_direct / static_cast<double>(sent.size())));
        double r_iq = 100.0 * hit_iq / static_cast<double>(sent.size());
        double r_direct = 100.0 * hit_direct / static_cast<double>(sent.size());
        worst = std::max(worst, r_direct - r_iq);
        const int mode = segment(i).ft4 ? 1 : 0;
        sent_mode[mode] += static_cast<int>(sent.size());
        iq_mode[mode] += hit_iq;
        direct_mode[mode] += hit_direct;
        std::printf("%-4d %-4s %12.0f %6zu %8.1f%% %8.1f%% %+7.1f %+9.1f\n", i, segment(i).ft4 ? "FT4" : "FT8",
                    segment(i).dial, sent.size(), r_iq, r_direct, r_iq - r_direct, r_moved - r_direct);
    }
    std::printf("largest shortfall of IQ against audio in one segment: %.1f points (one signal = %.1f)\n", worst,
                100.0 / (sent_mode[0] / (segments_total / 2)));
    std::printf("the same audio moved by one sample (83 us) against itself: up to %.1f points in one segment\n",
                scatter);
    for (int mode = 0; mode < 2; ++mode)
        std::printf("all %s segments: %d sent, IQ %.2f%%, audio %.2f%%, %+.2f points\n", mode ? "FT4" : "FT8",
                    sent_mode[mode], 100.0 * iq_mode[mode] / sent_mode[mode],
                    100.0 * direct_mode[mode] / sent_mode[mode],
                    100.0 * (iq_mode[mode] - direct_mode[mode]) / sent_mode[mode]);
    // The SNR each path measured for the texts both decoded, by mode and by thirds of the audio band:
    // far more sensitive to a loss in the IQ path than the recall.
    double sum[2][3] = {}, count[2][3] = {};
    for (const SynthSignal& sig : b.signals) {
        const int i = segment_of(sig.dial);
        auto a = from_iq[i].find(sig.text), d = direct[i].find(sig.text);
        if (a == from_iq[i].end() || d == direct[i].end()) continue;
        const int third = std::min(2, static_cast<int>((sig.audio - 200) / (2800 / 3.0)));
        sum[sig.ft4][third] += a->second - d->second;
        count[sig.ft4][third] += 1;
    }
    for (int mode = 0; mode < 2; ++mode)
        std::printf(
                "%s SNR from IQ less from audio, same decodes, audio 200-1133 / -2067 / -3000 Hz: %+.2f / %+.2f / "
                "%+.2f dB\n",
                mode ? "FT4" : "FT8", sum[mode][0] / count[mode][0], sum[mode][1] / count[mode][1],
                sum[mode][2] / count[mode][2]);
    return 0;
}

int long_run(const Options& o) {
    Busy b;
    if (!make_busy(o, b)) return 1;
    const long long total = static_cast<long long>(o.hours * 3600 * o.rate);
    MemoryStream m{&b.iq, total, 0};
    IqStream stream{MemoryStream::read, &m, o.rate, centre, base_utc, false};
    SkimSetup setup;
    for (int i = 0; i < o.segments; ++i) setup.segments.push_back(segment(i));
    setup.threads = o.threads;
    setup.decoder = o.basic ? DecoderChoice::basic : DecoderChoice::best;
    setup.effort = o.effort;
    char db[] = "/tmp/bft8-skim-bench-XXXXXX";
    if (!mkdtemp(db)) return 1;
    setup.db_path = std::string(db) + "/spots.db";
    long long spots_seen = 0;
    double next_report = 0;
    // Ten-minute marks for a run of hours, hourly ones for a day.
    const double report_every = o.hours > 4 ? 3600 : 600;
    const double wall_start = wall_seconds();
    setup.on_spots = [&](const std::vector<SkimSpot>& spots) {
        spots_seen += static_cast<long long>(spots.size());
        const double input = static_cast<double>(m.at) / o.rate;
        if (input >= next_report) {
            std::printf("  input %6.0f s  wall %6.0f s  RSS %7.1f MiB  spots %lld\n", input,
                        wall_seconds() - wall_start, rss_mib(), spots_seen);
            std::fflush(stdout);
            next_report += report_every;
        }
    };
    FILE* out = std::fopen("/dev/null", "w");
    SkimStats stats;
    skim_loop(setup, stream, out, stderr, stats);
    std::fclose(out);
    std::vector<SpotRow> rows;
    std::string error;
    spot_log_query(setup.db_path, SpotQuery{}, rows, error);
    long long expected = 0;  // every slot the input holds whole, in every segment
    for (int i = 0; i < o.segments; ++i)
        expected += static_cast<long long>(std::floor(stats.input_seconds / slot_layout(segment(i).ft4).length + 1e-9));
    std::printf(
            "long run: %.0f s of IQ in %.0f s wall on %d threads; slots %lld of %lld, late %lld, decodes %lld, spots "
            "reported %lld, rows in the spot log %zu; RSS at the end %.1f MiB\n",
            stats.input_seconds, wall_seconds() - wall_start, o.threads, stats.slots, expected, stats.late,
            stats.decodes, spots_seen, rows.size(), rss_mib());
    for (const char* tail : {"", "-wal", "-shm"}) std::remove((setup.db_path + tail).c_str());
    rmdir(db);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bft8_skim_bench channelizer|busy|long [options]\n");
        return 2;
    }
    Options o;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (k == "--rate")
            o.rate = v;
        else if (k == "--seconds")
            o.seconds = v;
        else if (k == "--slots")
            o.slots = static_cast<int>(v);
        else if (k == "--threads")
            o.threads = static_cast<int>(v);
        else if (k == "--hours")
            o.hours = v;
        else if (k == "--seed")
            o.seed = static_cast<uint64_t>(v);
        else if (k == "--paced")
            o.paced = v != 0;
        else if (k == "--ft8")
            o.ft8_signals = static_cast<int>(v);
        else if (k == "--ft4")
            o.ft4_signals = static_cast<int>(v);
        else if (k == "--basic")
            o.basic = v != 0;
        else if (k == "--recall")
            o.recall = v != 0;
        else if (k == "--segments")
            o.segments = std::max(1, std::min(segments_total, static_cast<int>(v)));
        else if (k == "--depth")
            o.effort = static_cast<int>(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    const std::string what = argv[1];
    if (what == "channelizer") {
        channelizer_costs(o);
        return 0;
    }
    if (what == "busy") return busy(o);
    if (what == "long") return long_run(o);
    std::fprintf(stderr, "unknown benchmark %s\n", what.c_str());
    return 2;
}
