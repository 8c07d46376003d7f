// Sweep of a stream's predicted decodes: each trial is two FT8 slots of one continuous stream. In
// the first, station B sends station A a step of their contact (a grid, a report, a roger report,
// RRR or RR73) at -10 dB; in the second, A answers B with the step that follows, at the SNR of the
// sweep. Two streams decode the same audio, one with predictions off and one with them on (early
// passes off: they play no part); a trial succeeds when the answer is reported in its slot, and
// every other record of either slot is a false decode. The 50 % points of both settings give the
// gain in dB.
//
// Usage: bft8_stream_predictions [--trials N] [--seed S] [--jobs J] [--range LOW:HIGH] [--effort E]
// Trials per SNR step (1 dB steps from LOW to HIGH), spread over J forked workers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bft8x.h"
#include "random_messages.h"
#include "slot_synth.h"
#include "worker_processes.h"

namespace {

constexpr int rate = 12000;
constexpr double lead = 2.3;
constexpr double first_boundary = 1798675200.0;
constexpr float noise_sigma = 0.01f;
constexpr float step_snr_db = -10.0f;  // the contact step that predicts: always decoded

struct Options {
    int trials = 100;
    uint64_t seed = 1;
    int jobs = 4;
    int low = -28, high = -20;
    int effort = 3;
};

struct Counts {
    int64_t trials[2];
    int64_t found[2];
    int64_t false_decodes[2];
    int64_t false_predicted[2];  // of them labelled predicted
};

struct Exchange {
    std::string step, answer;
};

// A text as receivers show it (the packer folds some callsigns into other spellings).
std::string shown(const std::string& text) {
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    char received[BFT8X_TEXT_SIZE];
    return bft8x_pack(nullptr, text.c_str(), 0, payload, received) == BFT8X_OK ? received : text;
}

// A contact step from b to a and a's answer.
Exchange drawn_exchange(bft8_test::Rng& rng) {
    const std::string a = bft8_test::random_call(rng), b = bft8_test::random_call(rng);
    const std::string to_a = a + " " + b + " ", to_b = b + " " + a + " ";
    char report[8];
    std::snprintf(report, sizeof report, "%+03d", rng.uniform_int(-24, 20));
    std::string grid = bft8_test::random_grid(rng);
    if (grid == "RR73") grid = "FN42";  // would read as the reply
    switch (rng.uniform_int(0, 3)) {
        case 0: return {to_a + grid, to_b + report};
        case 1: return {to_a + report, to_b + "R" + report};
        case 2: {
            const char* replies[] = {"RRR", "RR73", "73"};
            return {to_a + "R" + report, to_b + replies[rng.uniform_int(0, 2)]};
        }
        default: return {to_a + (rng.uniform_int(0, 1) ? "RRR" : "RR73"), to_b + "73"};
    }
}

void add_signal(std::vector<float>& audio, const std::string& text, double start_s, float freq, float snr_db) {
    std::vector<float> wave(static_cast<size_t>(bft8x_encode_size(BFT8X_FT8, rate)));
    const int n = bft8x_encode(nullptr, text.c_str(), 0, freq, rate, BFT8X_FT8, wave.data(),
                               static_cast<int>(wave.size()), nullptr);
    const float a = static_cast<float>(bft8_test::amplitude_for(snr_db, noise_sigma, rate));
    const long first = std::lround(start_s * rate);
    for (int i = 0; i < n; ++i) {
        const long at = first + i;
        if (at >= 0 && at < static_cast<long>(audio.size()))
            audio[static_cast<size_t>(at)] += a * wave[static_cast<size_t>(i)];
    }
}

bft8x_stream* make_stream(int predictions, int effort) {
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = rate;
    config.effort = effort;
    config.predictions = predictions;
    bft8x_stream* stream = nullptr;
    if (bft8x_stream_create(&config, &stream) != BFT8X_OK) return nullptr;
    bft8x_stream_set_options(stream, 0);
    bft8x_stream_set_time(stream, first_boundary - lead);
    return stream;
}

// What a slot of the run carries: the text sent and, for an answer, its SNR step.
struct SlotSent {
    std::string text;
    int step;  // -1 for the contact step
};

// Takes the waiting items of a stream (ch: 0 off, 1 on) into counts.
void take_items(bft8x_stream* stream, int ch, const std::map<int64_t, SlotSent>& sent, std::vector<Counts>& counts,
                std::vector<bft8x_stream_item>& items) {
    for (int n; (n = bft8x_stream_poll(stream, items.data(), static_cast<int>(items.size()))) > 0;)
        for (int i = 0; i < n; ++i) {
            const bft8x_stream_item& it = items[static_cast<size_t>(i)];
            if (it.kind != BFT8X_ITEM_RECORD || it.improves != 0) continue;
            const auto slot = sent.find(std::llround((it.slot_utc - first_boundary) / 15.0));
            if (slot == sent.end()) continue;
            const int step = slot->second.step;
            if (slot->second.text == it.record.text) {
                if (step >= 0) counts[static_cast<size_t>(step)].found[ch] += 1;
                continue;
            }
            // A false decode of a contact step's slot is counted with the answer after it.
            const int at = step >= 0 ? step : sent.at(slot->first + 1).step;
            counts[static_cast<size_t>(at)].false_decodes[ch] += 1;
            if (it.record.ap == BFT8X_AP_PREDICTED) counts[static_cast<size_t>(at)].false_predicted[ch] += 1;
            std::fprintf(stderr, "%s: false '%s' (a%d) in the slot of '%s'\n", ch ? "on" : "off", it.record.text,
                         it.record.ap, slot->second.text.c_str());
        }
}

// One worker: its share of the trials of every step, one after another on its pair of streams.
bool work(const Options& o, int worker, int fd) {
    const int steps = o.high - o.low + 1;
    std::vector<Counts> counts(static_cast<size_t>(steps), Counts{});
    bft8x_stream* streams[2] = {make_stream(0, o.effort), make_stream(1, o.effort)};
    if (!streams[0] || !streams[1]) return false;
    bft8_test::Rng rng(o.seed * 1000003u + static_cast<uint64_t>(worker));
    const size_t slot_samples = static_cast<size_t>(15 * rate);
    std::vector<float> audio(static_cast<size_t>(lead * rate));
    for (float& s : audio) s = static_cast<float>(noise_sigma * rng.normal());
    for (int ch : {0, 1}) bft8x_stream_push(streams[ch], audio.data(), static_cast<int>(audio.size()));
    std::map<int64_t, SlotSent> sent;
    int64_t slot = 0;
    std::vector<bft8x_stream_item> items(4096);
    for (int step = 0; step < steps; ++step) {
        const float snr = static_cast<float>(o.low + step);
        for (int t = worker; t < o.trials; t += o.jobs) {
            const Exchange e = drawn_exchange(rng);
            std::vector<float> pair(2 * slot_samples);
            for (float& s : pair) s = static_cast<float>(noise_sigma * rng.normal());
            add_signal(pair, e.step, 0.5 + 0.2 * (rng.uniform() - 0.5), static_cast<float>(300 + 2400 * rng.uniform()),
                       step_snr_db);
            add_signal(pair, e.answer, 15.5 + 0.2 * (rng.uniform() - 0.5),
                       static_cast<float>(300 + 2400 * rng.uniform()), snr);
            sent[slot] = {shown(e.step), -1};
            sent[slot + 1] = {shown(e.answer), step};
            for (int ch : {0, 1}) counts[static_cast<size_t>(step)].trials[ch] += 1;
            for (int half : {0, 1})
                for (int ch : {0, 1}) {
                    bft8x_stream_push(streams[ch], pair.data() + half * slot_samples, static_cast<int>(slot_samples));
                    bft8x_stream_idle(streams[ch], 600000);
                    take_items(streams[ch], ch, sent, counts, items);
                }
            slot += 2;
        }
    }
    // The last answer's final pass wants the second after its slot.
    std::vector<float> tail(static_cast<size_t>(2 * rate));
    for (float& s : tail) s = static_cast<float>(noise_sigma * rng.normal());
    for (int ch : {0, 1}) {
        bft8x_stream_push(streams[ch], tail.data(), static_cast<int>(tail.size()));
        bft8x_stream_end(streams[ch]);
        bft8x_stream_idle(streams[ch], 600000);
        take_items(streams[ch], ch, sent, counts, items);
        bft8x_stream_destroy(streams[ch]);
    }
    return bft8_bench::write_all(fd, counts.data(), counts.size() * sizeof(Counts));
}

// SNR of the 50 % point, interpolated between the steps' rates.
double half_point(const std::vector<double>& rates, int low) {
    for (size_t i = 1; i < rates.size(); ++i)
        if (rates[i - 1] < 0.5 && rates[i] >= 0.5)
            return low + static_cast<double>(i - 1) + (0.5 - rates[i - 1]) / (rates[i] - rates[i - 1]);
    return NAN;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--trials")
            o.trials = std::atoi(argv[i + 1]);
        else if (a == "--seed")
            o.seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--jobs")
            o.jobs = std::atoi(argv[i + 1]);
        else if (a == "--effort")
            o.effort = std::atoi(argv[i + 1]);
        else if (a == "--range" && std::sscanf(argv[i + 1], "%d:%d", &o.low, &o.high) == 2)
            continue;
        else {
            std::fprintf(stderr,
                         "usage: bft8_stream_predictions [--trials N] [--seed S] [--jobs J] "
                         "[--range LOW:HIGH] [--effort E]\n");
            return 2;
        }
    }
    if (argc % 2 == 0 || o.trials < 1 || o.jobs < 1 || o.low > o.high) return 2;
    const int steps = o.high - o.low + 1;
    std::vector<Counts> total(static_cast<size_t>(steps), Counts{});
    bft8_bench::run_workers(
            o.jobs, [&](int w, int fd) { return work(o, w, fd); },
            [&](int, int fd) {
                std::vector<Counts> part(static_cast<size_t>(steps));
                if (!bft8_bench::read_all(fd, part.data(), part.size() * sizeof(Counts))) return false;
                for (int s = 0; s < steps; ++s)
                    for (int ch : {0, 1}) {
                        total[static_cast<size_t>(s)].trials[ch] += part[static_cast<size_t>(s)].trials[ch];
                        total[static_cast<size_t>(s)].found[ch] += part[static_cast<size_t>(s)].found[ch];
                        total[static_cast<size_t>(s)].false_decodes[ch] +=
                                part[static_cast<size_t>(s)].false_decodes[ch];
                        total[static_cast<size_t>(s)].false_predicted[ch] +=
                                part[static_cast<size_t>(s)].false_predicted[ch];
                    }
                return true;
            });
    std::printf("FT8 stream, effort %d, seed %llu: the answer to a contact step heard in the slot before\n", o.effort,
                static_cast<unsigned long long>(o.seed));
    std::printf("  SNR dB   off: rate false   on: rate false (predicted)\n");
    std::vector<double> rates[2];
    int64_t trials = 0, false_total[2] = {0, 0}, false_predicted = 0;
    for (int s = 0; s < steps; ++s) {
        const Counts& c = total[static_cast<size_t>(s)];
        double r[2];
        for (int ch : {0, 1}) {
            r[ch] = c.trials[ch] ? static_cast<double>(c.found[ch]) / static_cast<double>(c.trials[ch]) : 0.0;
            rates[ch].push_back(r[ch]);
            false_total[ch] += c.false_decodes[ch];
        }
        trials += c.trials[1];
        false_predicted += c.false_predicted[1];
        std::printf("  %6d   %9.3f %5lld   %8.3f %5lld (%lld)\n", o.low + s, r[0],
                    static_cast<long long>(c.false_decodes[0]), r[1], static_cast<long long>(c.false_decodes[1]),
                    static_cast<long long>(c.false_predicted[1]));
    }
    const double off = half_point(rates[0], o.low), on = half_point(rates[1], o.low);
    std::printf("50 %% point: off %.2f dB, on %.2f dB: gain %.2f dB\n", off, on, off - on);
    std::printf("trials %lld a setting; false decodes: off %lld, on %lld (%lld predicted)\n",
                static_cast<long long>(trials), static_cast<long long>(false_total[0]),
                static_cast<long long>(false_total[1]), static_cast<long long>(false_predicted));
    return 0;
}
