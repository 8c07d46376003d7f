// Sensitivity sweep: decode probability against SNR for every decoder configuration.
//
// Each trial synthesises one random valid message at a random frequency (200..2800 Hz) and start time
// in fresh seeded white Gaussian noise, decodes the slot, and counts a success when the exact text comes
// back; every other line is a false decode. SNR is referred to a 2500 Hz noise band. The library is not
// re-entrant, so the trials run in forked worker processes, one per core.
//
// Usage: bft8_sensitivity [--trials N] [--seed S] [--jobs J] [--config NAME]... [--csv FILE]
//                         [--noise-slots N] [--range LOW:HIGH] [--passes N] [--smoke] [--verbose]
// Prints a table per configuration with the 50 % threshold interpolated between steps. With
// --noise-slots N each configuration also decodes N slots of noise alone, where every line is false;
// --range steps every configuration through LOW..HIGH dB in place of its own steps.
// The engine configurations run the decode pass of bft8x (FT8: the deep decoder with the engine's
// passes) over the six exports' default context; with --passes N they run what a bft8x decoder
// object delivers instead: the multi-pass driver with up to N passes, whose records are tested
// against the audio (a decode the signal model cannot find above the noise is dropped).

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/default_context.h"
#include "bft8.h"
#include "slot_run.h"
#include "ft4/recipes.h"
#include "ft8/recipes.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "payload/unpack.h"
#include "channel.h"
#include "random_messages.h"
#include "slot_synth.h"
#include "worker_processes.h"

namespace {

using bft8_test::random_call;
using bft8_test::random_grid;
using bft8_test::random_report;
using bft8_test::Rng;

enum class Decoder { basic, deep, engine };

struct Config {
    const char* name;
    Decoder decoder;
    int protocol;  // basic and engine decoders; the deep decoder is FT8
    int depth;     // deep decoder's depth, engine decoder's effort
    // Deep decoder given my_call and his_call, on messages from his_call to my_call: 0 none, 1 with a
    // grid or report (the a-priori passes force both callsigns), 2 the whole replies RRR, RR73, 73;
    // 3 the messages of 1 with my_call alone given (his_call unknown to the decoder).
    int with_calls;
    float max_start;  // latest start of the transmission, seconds after the slot boundary
    int snr_low, snr_high;
    const char* channel = nullptr;  // a channel model of tests/support/channel; null: white noise alone
    float min_start = 0.0f;         // earliest start of the transmission, seconds after the boundary
    float audio_before = 0.0f;      // s of audio before the boundary; above 0 the audio also runs on a
                                    // second past the slot, as a receiver keeping audio around it gives
    int contact_state = 0;          // engine decoder with calls: the contact state it is given (0 none)
};

// FT4's candidate search reaches start blocks up to about +0.91 s, so its starts stop at 0.85 s.
const Config all_configs[] = {
        {"basic-ft8", Decoder::basic, 0, 0, 0, 1.0f, -24, -14},
        {"basic-ft4", Decoder::basic, 1, 0, 0, 0.85f, -20, -10},
        {"deep-d1", Decoder::deep, 0, 1, 0, 1.0f, -25, -15},
        {"deep-d2", Decoder::deep, 0, 2, 0, 1.0f, -25, -15},
        {"deep-d3", Decoder::deep, 0, 3, 0, 1.0f, -25, -15},
        {"deep-d3-ap-exchange", Decoder::deep, 0, 3, 1, 1.0f, -27, -17},
        {"deep-d3-ap-replies", Decoder::deep, 0, 3, 2, 1.0f, -28, -18},
        {"x-ft8-e1", Decoder::engine, 0, 1, 0, 1.0f, -25, -15},
        {"x-ft8-e2", Decoder::engine, 0, 2, 0, 1.0f, -25, -15},
        {"x-ft8-e3", Decoder::engine, 0, 3, 0, 1.0f, -25, -15},
        {"x-ft8-e3-ap-exchange", Decoder::engine, 0, 3, 1, 1.0f, -28, -18},
        {"x-ft8-e3-ap-replies", Decoder::engine, 0, 3, 2, 1.0f, -29, -19},
        {"x-ft4-e1", Decoder::engine, 1, 1, 0, 1.0f, -22, -12},
        {"x-ft4-e2", Decoder::engine, 1, 2, 0, 1.0f, -22, -12},
        {"x-ft4-e3", Decoder::engine, 1, 3, 0, 1.0f, -22, -12},
        {"x-ft4-e3-ap-exchange", Decoder::engine, 1, 3, 1, 1.0f, -25, -15},
        {"x-ft4-e3-ap-replies", Decoder::engine, 1, 3, 2, 1.0f, -26, -16},
        {"deep-d3-moderate", Decoder::deep, 0, 3, 0, 1.0f, -23, -13, "moderate"},
        {"x-ft8-e3-moderate", Decoder::engine, 0, 3, 0, 1.0f, -24, -14, "moderate"},
        {"x-ft4-e3-moderate", Decoder::engine, 1, 3, 0, 1.0f, -21, -9, "moderate"},
        {"x-ft4-e3-ap-exchange-moderate", Decoder::engine, 1, 3, 1, 1.0f, -24, -12, "moderate"},
        // Clocks off by up to 2.5 s either way: starts on time (0.5 s) +-2.5 s, in the audio bft8x keeps
        // from 2.3 s before the boundary.
        {"x-ft8-e3-wide-clock", Decoder::engine, 0, 3, 0, 3.0f, -25, -15, nullptr, -2.0f, 2.3f},
        // The whole replies with the contact state "sent R and a report" (4): RRR, RR73 or 73 expected.
        {"x-ft8-e3-ap-replies-state", Decoder::engine, 0, 3, 2, 1.0f, -29, -19, nullptr, 0.0f, 0.0f, 4},
        // Grids and reports to my_call from stations the decoder is not told of.
        {"x-ft8-e3-ap-my-call", Decoder::engine, 0, 3, 3, 1.0f, -27, -17},
};

struct Counts {
    int64_t trials = 0;
    int64_t successes = 0;
    int64_t false_decodes = 0;
};

// ---- random valid messages -------------------------------------------------------------------

// The third word of a reply between two stations.
std::string random_exchange(Rng& r) {
    switch (r.uniform_int(0, 5)) {
        case 0: return random_grid(r);
        case 1: return random_report(r);
        case 2: return "RRR";
        case 3: return "RR73";
        case 4: return "73";
        default: return random_report(r);
    }
}

std::string random_message(Rng& r) {
    int kind = r.uniform_int(0, 9);
    if (kind < 3) return "CQ " + random_call(r) + " " + random_grid(r);
    if (kind < 9) return random_call(r) + " " + random_call(r) + " " + random_exchange(r);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 +-./?";
    std::string t;
    int len = r.uniform_int(4, 13);
    for (int i = 0; i < len; ++i) t += alphabet[r.uniform_int(0, 41)];
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    return t.empty() ? "TNX 73 GL" : t;
}

// The text a decoder shows for `text`: unpacking its payload, with the callsigns it carries known.
// Empty when the text cannot be sent.
std::string canonical_text(const std::string& text) {
    uint8_t payload[10];
    if (bft8::payload_pack(text.c_str(), &bft8::library_hash_ops, payload) != 0) return "";
    char shown[bft8::unpack_text_bytes];
    bft8::UnpackInfo info;
    if (bft8::payload_unpack(payload, &bft8::library_hash_ops, shown, &info) != 0) return "";
    return shown;
}

bool verbose = false;
int driver_passes = 0;  // 0: the decode pass alone

// Lines in the text exports' layout, so that one scorer serves every decoder.
bool take_line(void* state, const bft8::DecodeRecord& record) {
    std::string& lines = *static_cast<std::string*>(state);
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%.1f\t%.3f\t%.1f\t%s\n", static_cast<double>(record.snr),
                                static_cast<double>(record.time), static_cast<double>(record.freq), record.text);
    if (n > 0) lines.append(line, static_cast<size_t>(std::min(n, static_cast<int>(sizeof line) - 1)));
    return true;
}

void engine_decode(const Config& cfg, const std::vector<float>& slot, const std::string& my_call,
                   const std::string& his_call, std::vector<char>& out) {
    bft8_test::TableRun run;
    run.own = cfg.with_calls ? my_call.c_str() : nullptr;
    run.worked = cfg.with_calls && cfg.with_calls != 3 ? his_call.c_str() : nullptr;
    run.effort = cfg.depth;
    run.contact_state = cfg.contact_state;
    run.pass.start_time = -cfg.audio_before;
    run.passes = driver_passes;
    std::string lines;
    const bft8::RecordSink sink = {take_line, nullptr, &lines};
    const bft8::SlotDecoder& decoder = cfg.protocol == 0 ? bft8::ft8_best_decoder : bft8::ft4_deep_decoder;
    bft8_test::decode_through(bft8::default_context(), decoder, run, slot.data(), static_cast<int>(slot.size()), sink);
    // out keeps its size: the text exports' rows write into the same buffer.
    std::snprintf(out.data(), out.size(), "%s", lines.c_str());
}

// ---- one trial --------------------------------------------------------------------------------

uint64_t trial_seed(uint64_t base, size_t config, int snr, int trial) {
    uint64_t x = base;
    x = x * 0x9E3779B97F4A7C15ull + config;
    x = x * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(snr + 1000);
    x = x * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(trial);
    return x;
}

// Splits `out` into lines and compares each line's text field with `sent`.
void score_lines(const char* out, const std::string& sent, Counts& c) {
    bool found = false;
    const char* line = out;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        if (!end) break;
        // Fields: snr, time, frequency, text[, marker].
        const char* p = line;
        for (int tabs = 0; tabs < 3 && p < end; ++p)
            if (*p == '\t') ++tabs;
        const char* text_end = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
        if (!text_end) text_end = end;
        std::string text(p, static_cast<size_t>(text_end - p));
        if (text == sent && !found) {
            found = true;
        } else {
            ++c.false_decodes;
            if (verbose) std::fprintf(stderr, "false decode: sent '%s', got '%s'\n", sent.c_str(), text.c_str());
        }
        line = end + 1;
    }
    if (found)
        ++c.successes;
    else if (verbose)
        std::fprintf(stderr, "missed: '%s'\n", sent.c_str());
}

// The slot of one transmission through a channel model, at the signal's mean SNR.
std::vector<float> faded_slot(const bft8_test::SlotSetup& setup, const bft8_test::SlotSignal& sig,
                              const bft8_test::ChannelModel& model, Rng& r) {
    std::vector<float> slot = bft8_test::make_slot(setup, {});
    const bft8_test::ChannelState state = bft8_test::draw_channel_state(model, r);
    const std::vector<float> wave =
            bft8_test::received_transmission(model, state, setup.sample_rate, setup.protocol, sig.text, sig.frequency);
    const double amplitude = bft8_test::amplitude_for(sig.snr_db, setup.noise_sigma, setup.sample_rate);
    bft8_test::add_wave(slot, wave, std::lround(sig.start_seconds * static_cast<float>(setup.sample_rate)),
                        static_cast<float>(amplitude));
    return slot;
}

void run_trial(const Config& cfg, size_t config_index, int snr, bool noise_only, int trial, uint64_t base_seed,
               Counts& c, std::vector<char>& out) {
    Rng r(trial_seed(base_seed, config_index, snr, trial));
    std::string my_call, his_call, text;
    if (cfg.with_calls) {
        my_call = random_call(r);
        do his_call = random_call(r);
        while (his_call == my_call);
        static const char* replies[] = {"RRR", "RR73", "73"};
        std::string third = cfg.with_calls == 2 ? replies[r.uniform_int(0, 2)]
                                                : (r.uniform() < 0.5 ? random_grid(r) : random_report(r));
        text = my_call + " " + his_call + " " + third;
    } else {
        do text = random_message(r);
        while (canonical_text(text).empty());
    }
    // Noise alone: the message drawn is not sent and nothing can match it.
    std::string expected = noise_only ? std::string("\n") : canonical_text(text);
    int protocol = cfg.decoder == Decoder::deep ? 0 : cfg.protocol;
    bft8_test::SlotSetup setup;
    setup.sample_rate = 12000;
    setup.protocol = protocol;
    setup.seconds = (protocol == 0 ? 15.0f : 7.5f) + (cfg.audio_before > 0.0f ? cfg.audio_before + 1.0f : 0.0f);
    setup.noise_sigma = 1.0f;
    setup.seed = r.next();
    bft8_test::SlotSignal sig;
    sig.text = text;
    sig.frequency = static_cast<float>(200.0 + 2600.0 * r.uniform());
    sig.start_seconds =
            static_cast<float>(cfg.min_start + (cfg.max_start - cfg.min_start) * r.uniform()) + cfg.audio_before;
    sig.snr_db = static_cast<float>(snr);
    std::vector<float> slot;
    if (noise_only)
        slot = bft8_test::make_slot(setup, {});
    else if (cfg.channel)
        slot = faded_slot(setup, sig, *bft8_test::find_channel_model(cfg.channel), r);
    else
        slot = bft8_test::make_slot(setup, {sig});

    int n = static_cast<int>(slot.size());
    int lines;
    if (cfg.decoder == Decoder::engine) {
        engine_decode(cfg, slot, my_call, his_call, out);
        lines = 0;
    } else if (cfg.decoder == Decoder::basic)
        lines = bft8_decode(slot.data(), n, 12000, protocol, out.data(), static_cast<int>(out.size()));
    else
        lines = bft8_decode2(slot.data(), n, cfg.with_calls ? my_call.c_str() : nullptr,
                             cfg.with_calls ? his_call.c_str() : nullptr, cfg.depth, out.data(),
                             static_cast<int>(out.size()));
    (void)lines;
    ++c.trials;
    score_lines(out.data(), expected, c);
}

// ---- workers ---------------------------------------------------------------------------------

struct Job {
    size_t config;
    int snr;
    bool noise_only;
};

// Worker w runs trials w, w + jobs, w + 2 jobs, ... of every job and sends its counts back.
std::vector<Counts> run_parallel(const std::vector<Config>& configs, const std::vector<size_t>& indices,
                                 const std::vector<Job>& jobs_list, int trials, int noise_slots, uint64_t seed,
                                 int workers) {
    std::vector<Counts> total(jobs_list.size());
    auto work = [&](int w, int fd) {
        std::vector<char> out(16384);
        std::vector<Counts> mine(jobs_list.size());
        for (size_t j = 0; j < jobs_list.size(); ++j) {
            const Job& job = jobs_list[j];
            const int count = job.noise_only ? noise_slots : trials;
            for (int t = w; t < count; t += workers)
                run_trial(configs[job.config], indices[job.config], job.snr, job.noise_only, t, seed, mine[j], out);
        }
        return bft8_bench::write_all(fd, mine.data(), mine.size() * sizeof(Counts));
    };
    auto collect = [&](int, int fd) {
        std::vector<Counts> part(jobs_list.size());
        if (!bft8_bench::read_all(fd, part.data(), part.size() * sizeof(Counts))) return false;
        for (size_t j = 0; j < part.size(); ++j) {
            total[j].trials += part[j].trials;
            total[j].successes += part[j].successes;
            total[j].false_decodes += part[j].false_decodes;
        }
        return true;
    };
    bft8_bench::run_workers(workers, work, collect);
    return total;
}

// The SNR at which the rate first reaches 50 %, interpolated linearly between neighbouring steps.
double threshold_50(const std::vector<int>& snrs, const std::vector<double>& rates) {
    for (size_t i = 0; i < rates.size(); ++i) {
        if (rates[i] >= 0.5) {
            if (i == 0) return NAN;  // already above 50 % at the lowest step
            double f = (0.5 - rates[i - 1]) / (rates[i] - rates[i - 1]);
            return snrs[i - 1] + f * (snrs[i] - snrs[i - 1]);
        }
    }
    return NAN;
}

void usage() {
    std::fprintf(stderr,
                 "usage: bft8_sensitivity [--trials N] [--seed S] [--jobs J] [--config NAME]... "
                 "[--csv FILE] [--noise-slots N] [--range LOW:HIGH] [--passes N] [--smoke] [--verbose]\n  configs:");
    for (const auto& c : all_configs) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    int trials = 200;
    uint64_t seed = 1;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    int workers = cores > 0 ? static_cast<int>(cores) : 1;
    bool smoke = false;
    int noise_slots = 0;
    int range_low = 0, range_high = -1;  // empty: each configuration's own steps
    std::string csv_path;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", name);
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--trials")
            trials = std::atoi(value("--trials"));
        else if (a == "--seed")
            seed = std::strtoull(value("--seed"), nullptr, 10);
        else if (a == "--jobs")
            workers = std::atoi(value("--jobs"));
        else if (a == "--config")
            wanted.push_back(value("--config"));
        else if (a == "--csv")
            csv_path = value("--csv");
        else if (a == "--noise-slots")
            noise_slots = std::atoi(value("--noise-slots"));
        else if (a == "--range") {
            if (std::sscanf(value("--range"), "%d:%d", &range_low, &range_high) != 2) {
                usage();
                return 2;
            }
        } else if (a == "--passes")
            driver_passes = std::atoi(value("--passes"));
        else if (a == "--smoke")
            smoke = true;
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    if (trials < 1 || workers < 1 || driver_passes < 0 || driver_passes > bft8::multipass_max_passes) {
        usage();
        return 2;
    }

    std::vector<Config> configs;
    std::vector<size_t> indices;
    for (size_t i = 0; i < sizeof all_configs / sizeof all_configs[0]; ++i) {
        bool take = wanted.empty();
        for (const auto& w : wanted) take = take || w == all_configs[i].name;
        if (take) {
            configs.push_back(all_configs[i]);
            indices.push_back(i);
        }
    }
    if (configs.empty()) {
        std::fprintf(stderr, "no such configuration\n");
        usage();
        return 2;
    }

    // The smoke run takes a few trials at a strong and at a hopeless SNR per configuration.
    std::vector<Job> jobs_list;
    for (size_t c = 0; c < configs.size(); ++c) {
        if (smoke) {
            jobs_list.push_back({c, configs[c].snr_low - 6, false});
            jobs_list.push_back({c, configs[c].snr_high + 6, false});
        } else {
            const bool own = range_low > range_high;
            const int low = own ? configs[c].snr_low : range_low;
            const int high = own ? configs[c].snr_high : range_high;
            for (int s = low; s <= high; ++s) jobs_list.push_back({c, s, false});
        }
        if (noise_slots > 0) jobs_list.push_back({c, 0, true});
    }
    if (smoke) trials = std::min(trials, 4);
    if (workers > trials) workers = trials;

    std::vector<Counts> counts = run_parallel(configs, indices, jobs_list, trials, noise_slots, seed, workers);

    FILE* csv = csv_path.empty() ? nullptr : std::fopen(csv_path.c_str(), "w");
    if (!csv_path.empty() && !csv) {
        std::perror(csv_path.c_str());
        return 3;
    }
    if (csv) std::fprintf(csv, "config,snr_db,trials,successes,rate,false_decodes\n");

    bool smoke_ok = true;
    std::printf("sensitivity sweep: %d trials per step, seed %llu, %d workers\n", trials,
                static_cast<unsigned long long>(seed), workers);
    for (size_t c = 0; c < configs.size(); ++c) {
        std::vector<int> snrs;
        std::vector<double> rates;
        int64_t false_total = 0;
        std::string noise_line;
        std::printf("\n%s\n  SNR dB   rate    false\n", configs[c].name);
        for (size_t j = 0; j < jobs_list.size(); ++j) {
            if (jobs_list[j].config != c) continue;
            const Counts& k = counts[j];
            if (jobs_list[j].noise_only) {
                noise_line = "  noise alone: " + std::to_string(k.false_decodes) + " false decodes in " +
                             std::to_string(k.trials) + " slots\n";
                if (csv)
                    std::fprintf(csv, "%s,noise,%lld,0,0.0000,%lld\n", configs[c].name,
                                 static_cast<long long>(k.trials), static_cast<long long>(k.false_decodes));
                continue;
            }
            double rate = k.trials ? static_cast<double>(k.successes) / static_cast<double>(k.trials) : 0.0;
            snrs.push_back(jobs_list[j].snr);
            rates.push_back(rate);
            false_total += k.false_decodes;
            std::printf("  %6d  %5.1f%%  %5lld\n", jobs_list[j].snr, 100.0 * rate,
                        static_cast<long long>(k.false_decodes));
            if (csv)
                std::fprintf(csv, "%s,%d,%lld,%lld,%.4f,%lld\n", configs[c].name, jobs_list[j].snr,
                             static_cast<long long>(k.trials), static_cast<long long>(k.successes), rate,
                             static_cast<long long>(k.false_decodes));
        }
        if (smoke) {
            // A strong signal must decode every time; nothing may decode from hopeless noise.
            if (rates.back() < 1.0 || rates.front() > 0.0) smoke_ok = false;
        } else {
            double t = threshold_50(snrs, rates);
            if (std::isnan(t))
                std::printf("  50%% threshold: outside the swept range\n");
            else
                std::printf("  50%% threshold: %.2f dB\n", t);
        }
        std::printf("  false decodes: %lld in %lld trials\n", static_cast<long long>(false_total),
                    static_cast<long long>(static_cast<int64_t>(trials) * static_cast<int64_t>(snrs.size())));
        std::printf("%s", noise_line.c_str());
    }
    if (csv) std::fclose(csv);
    if (smoke) {
        std::printf("\nsmoke: %s\n", smoke_ok ? "ok" : "FAILED");
        return smoke_ok ? 0 : 1;
    }
    return 0;
}
