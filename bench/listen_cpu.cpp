// CPU time per slot of `bft8 listen`: the listening loop of the tool fed minutes of continuous audio
// (seeded noise with a crowd of transmissions in every slot, each started near its slot's nominal
// start) through a source that never blocks, under a clock that follows the samples. Each slot is
// cut, queued and decoded on the loop's worker thread exactly as from a sound device; the loop
// measures the worker's CPU time per slot. Printed: slots, decodes (how many of the sent messages
// were found in their slot, and how many decodes were of no message sent there), mean and worst
// CPU per slot, and both beside the slot's length (real time).
//
//   bft8_listen_cpu [--ft4] [--minutes M] [--signals N] [--effort E] [--seed S]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "listen_run.h"
#include "random_messages.h"
#include "slot_clock.h"
#include "slot_synth.h"

namespace {

using namespace bft8_cli;

constexpr int rate = 12000;
// 2026-12-22T06:00:00Z, a boundary of both protocols' slots.
constexpr double base_utc = 1797919200.0;

struct Recording {
    std::vector<float> samples;
    std::atomic<size_t> at{0};
    double start_utc = 0;

    static ReadResult read(void* context, float* out, long frames, bool&, std::string&) {
        Recording* r = static_cast<Recording*>(context);
        const size_t at = r->at.load();
        if (at + static_cast<size_t>(frames) > r->samples.size()) return ReadResult::ended;
        std::copy(r->samples.begin() + static_cast<long>(at), r->samples.begin() + static_cast<long>(at) + frames, out);
        r->at.store(at + static_cast<size_t>(frames));
        return ReadResult::ok;
    }
    static double now(void* context) {
        const Recording* r = static_cast<const Recording*>(context);
        return r->start_utc + static_cast<double>(r->at.load()) / rate;
    }
};

// "HHMMSS[.s]\ttext" of every message sent, as listen prints its slot and text.
using SentSet = std::set<std::string>;

// Noise of sigma 1 from one second before the first boundary, with `signals` transmissions in each
// slot at -20..+5 dB, 200..2800 Hz, starting 0.3..0.9 s after their boundary.
std::vector<float> make_recording(bool ft4, double minutes, int signals, uint64_t seed, SentSet& sent) {
    const double length = ft4 ? 7.5 : 15.0;
    const int slots = static_cast<int>(minutes * 60.0 / length);
    const double lead = 1.0;
    bft8_test::Rng r(seed);
    std::vector<float> samples(static_cast<size_t>((lead + slots * length + 1.5) * rate));
    for (float& s : samples) s = static_cast<float>(r.normal());
    for (int k = 0; k < slots; ++k) {
        for (int i = 0; i < signals; ++i) {
            const float freq = static_cast<float>(200 + (2600.0 * i) / signals + r.uniform() * 40.0);
            const float start = static_cast<float>(lead + k * length + 0.3 + 0.6 * r.uniform());
            const double snr = -20.0 + 25.0 * r.uniform();
            const std::string text = bft8_test::random_crowd_text(r);
            if (bft8_test::add_signal(samples, rate, ft4 ? 1 : 0, text, freq, start,
                                      static_cast<float>(bft8_test::amplitude_for(snr, 1.0, rate))))
                sent.insert(utc_hhmmss(base_utc + k * length, ft4) + "\t" + text);
        }
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    bool ft4 = false;
    double minutes = 4;
    int signals = 20, effort = 3;
    uint64_t seed = 16;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--ft4") == 0)
            ft4 = true;
        else if (more && std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::atof(argv[++i]);
        else if (more && std::strcmp(argv[i], "--signals") == 0)
            signals = std::atoi(argv[++i]);
        else if (more && std::strcmp(argv[i], "--effort") == 0)
            effort = std::atoi(argv[++i]);
        else if (more && std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr,
                         "usage: bft8_listen_cpu [--ft4] [--minutes M] [--signals N] [--effort E] [--seed S]\n");
            return 2;
        }
    }
    if (minutes <= 0 || minutes > 60 || signals < 0 || signals > 60 || effort < 1 || effort > 3) {
        std::fprintf(stderr, "bft8_listen_cpu: minutes 0..60, signals 0..60, effort 1..3\n");
        return 2;
    }
    Recording recording;
    SentSet sent;
    recording.samples = make_recording(ft4, minutes, signals, seed, sent);
    recording.start_utc = base_utc - 1.0;

    ListenSetup setup;
    setup.ft4 = ft4;
    setup.effort = effort;
    setup.clock.read = Recording::now;
    setup.clock.context = &recording;
    CaptureSource source;
    source.read = Recording::read;
    source.context = &recording;
    source.rate = rate;
    FILE* discard = std::fopen("/dev/null", "w");
    FILE* printed = std::tmpfile();
    if (!discard || !printed) return 1;
    ListenStats stats;
    // The source never blocks, so slots queue up faster than real time: the loop's warnings about
    // that say nothing here.
    const int status = listen_loop(setup, source, printed, discard, stats);
    std::fclose(discard);
    // Each printed line: slot, SNR, dt, frequency, text (and an a-priori mark).
    int found = 0, not_sent = 0;
    std::rewind(printed);
    char line[512];
    while (std::fgets(line, sizeof line, printed)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        size_t text = 0;
        for (int tab = 0; tab < 4 && text != std::string::npos; ++tab) text = l.find('\t', text + (tab > 0));
        if (text == std::string::npos) continue;
        const std::string key =
                l.substr(0, l.find('\t')) + "\t" + l.substr(text + 1, l.find('\t', text + 1) - text - 1);
        if (sent.count(key))
            ++found;
        else
            ++not_sent;
    }
    std::fclose(printed);
    if (status != 0 || stats.slots == 0) {
        std::fprintf(stderr, "bft8_listen_cpu: listening failed (%d)\n", status);
        return 1;
    }
    const double length = slot_layout(ft4).length;
    const double mean = stats.cpu_total / stats.slots;
    std::printf(
            "%s, %.1f min, %d signals per slot, effort %d: %d slots, %d decodes (%.1f per slot): %d of the "
            "%zu messages sent found in their slot, %d decodes of no message sent there\n",
            ft4 ? "FT4" : "FT8", minutes, signals, effort, stats.slots, stats.decodes,
            static_cast<double>(stats.decodes) / stats.slots, found, sent.size(), not_sent);
    std::printf("decoding CPU per slot: mean %.3f s (%.1f%% of the %.1f s slot), worst %.3f s (%.1f%%)\n", mean,
                100.0 * mean / length, length, stats.cpu_worst, 100.0 * stats.cpu_worst / length);
    return 0;
}
