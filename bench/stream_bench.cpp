// Stream benchmark: crowded-band slots (the band benchmark's synthesiser) replayed into a bft8x
// stream in 20 ms chunks, one slot after another as a sound card delivers them. The replay runs
// faster than real time but never past a pass point while that pass runs, so every pass sees the
// audio it would see live; latencies are measured from the push of the chunk that completes a
// pass's audio to the arrival of its records, the worker on one core.
//
// Prints: the share of the final decodes (those of bft8x_decode on the same window, transmission
// start <= +1.0 s after the boundary by the sender's clock) first reported from the audio up to the
// first early pass point (FT8 11.8 s, FT4 5.0 s), with their latency and the FFT floor of that pass;
// the final pass's latency; whether the stream's final records equal bft8x_decode's (every record,
// as measured there, within an update's margins); false decodes of all passes; the clock estimate
// against the receiver's true clock error slot by slot.
//
// Usage: bft8_stream_bench [--protocol ft8|ft4] [--signals N] [--slots S] [--seed S] [--channel NAME]
//                          [--effort E] [--offset SEC] [--correct] [--noise]
// --offset: the transmissions arrive SEC late by the receiver's clock (it runs ahead by SEC), the
// clock error the stream estimates; --correct: the stream cuts slots by its clock
// estimate; --noise: noise-only slots (counts false decodes).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "band_slots.h"
#include "bft8x.h"
#include "channel.h"
#include "deep_floor.h"
#include "slot_synth.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Options {
    int protocol = 0;
    int signals = 40;
    int slots = 8;
    uint64_t seed = 1;
    const bft8_test::ChannelModel* channel = nullptr;
    int effort = 3;
    double offset = 0;
    bool correct = false;
    bool noise = false;
};

constexpr int rate = 12000;
constexpr double first_boundary = 1798675200.0;

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

struct Arrival {
    bft8x_stream_item item;
    double latency;  // s after the push that completed its pass's audio
};

// count samples of audio from index from on, silence where the audio does not reach (a clock ahead
// of the audio's start cuts the first window before it).
std::vector<float> window_of(const std::vector<float>& audio, long long from, long long count) {
    std::vector<float> out(static_cast<size_t>(count), 0.0f);
    for (long long i = 0; i < count; ++i)
        if (from + i >= 0 && from + i < static_cast<long long>(audio.size()))
            out[static_cast<size_t>(i)] = audio[static_cast<size_t>(from + i)];
    return out;
}

bool parse(int argc, char** argv, Options& o) {
    o.channel = bft8_test::find_channel_model("white");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--protocol" && v) {
            o.protocol = std::string(v) == "ft4" ? 1 : 0;
            ++i;
        } else if (a == "--signals" && v) {
            o.signals = std::atoi(v), ++i;
        } else if (a == "--slots" && v) {
            o.slots = std::atoi(v), ++i;
        } else if (a == "--seed" && v) {
            o.seed = std::strtoull(v, nullptr, 10), ++i;
        } else if (a == "--effort" && v) {
            o.effort = std::atoi(v), ++i;
        } else if (a == "--offset" && v) {
            o.offset = std::atof(v), ++i;
        } else if (a == "--channel" && v) {
            o.channel = bft8_test::find_channel_model(v), ++i;
            if (!o.channel) return false;
        } else if (a == "--correct") {
            o.correct = true;
        } else if (a == "--noise") {
            o.noise = true;
        } else {
            return false;
        }
    }
    return o.slots > 0 && o.signals >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: bft8_stream_bench [--protocol ft8|ft4] [--signals N] [--slots S] [--seed S] "
                     "[--channel NAME] [--effort E] [--offset SEC] [--correct] [--noise]\n");
        return 2;
    }
    const double length = o.protocol == 0 ? 15.0 : 7.5;
    const double lead = o.protocol == 0 ? 2.3 : 2.1;
    const double early_point = o.protocol == 0 ? 11.8 : 5.0;
    const double pass_points[3] = {early_point, o.protocol == 0 ? 13.5 : 6.0, o.protocol == 0 ? 16.0 : 8.0};

    // The audio: noise before the first slot, the slots, noise after; in units of full scale.
    std::vector<bft8_test_band::Slot> slots;
    const bft8_test_band::BandSlotSetup setup = {
            o.protocol, o.channel, o.noise ? 0 : o.signals, o.noise ? 0 : o.signals, -24.0f, 10.0f, o.seed, false};
    const size_t slot_samples = static_cast<size_t>(length * rate);
    std::vector<float> audio;
    bft8_test_band::Slot before =
            bft8_test_band::make_band_slot({o.protocol, o.channel, 0, 0, 0, 0, o.seed + 99, false}, 0);
    audio.insert(audio.end(), before.audio.end() - static_cast<long>(lead * rate), before.audio.end());
    for (int k = 0; k < o.slots; ++k) {
        slots.push_back(bft8_test_band::make_band_slot(setup, k));
        audio.insert(audio.end(), slots.back().audio.begin(),
                     slots.back().audio.begin() + static_cast<long>(slot_samples));
    }
    audio.insert(audio.end(), before.audio.begin(), before.audio.begin() + static_cast<long>(3.0 * rate));
    for (float& s : audio) s /= bft8_test_band::band_full_scale;
    // The receiver's clock runs ahead by offset: it names each sample offset s later than it is, so
    // the transmissions arrive offset s late by it.
    const double first_utc = first_boundary - lead + o.offset;

    bft8x_config config;
    bft8x_config_init(&config, o.protocol == 0 ? BFT8X_FT8 : BFT8X_FT4);
    config.sample_rate = rate;
    config.effort = o.effort;
    bft8x_stream* stream = nullptr;
    if (bft8x_stream_create(&config, &stream) != BFT8X_OK) return 1;
    if (o.correct) bft8x_stream_set_options(stream, BFT8X_STREAM_EARLY | BFT8X_STREAM_CLOCK_CORRECTION);
    bft8x_stream_set_time(stream, first_utc);

    // Replay, waiting at each pass point of each slot for that pass.
    std::vector<Arrival> arrivals;
    std::vector<double> early_pass_latency, final_latency, final_decode;
    const int chunk = rate / 50;
    size_t at = 0;
    std::vector<double> estimates;  // after each slot's final pass; NAN without one
    for (int k = 0; k < o.slots; ++k) {
        const double boundary = first_boundary + length * k;  // by the receiver's clock
        // With the correction the stream cuts slot k by the estimate it had when k's window opened,
        // which is the one after slot k - 2 (slot k - 1 ends after k's window begins).
        double shift = 0;
        if (o.correct && k >= 2 && !std::isnan(estimates[static_cast<size_t>(k - 2)]))
            shift = std::max(-2.5, std::min(2.5, estimates[static_cast<size_t>(k - 2)]));
        for (int p = 0; p < 3; ++p) {
            const size_t until =
                    static_cast<size_t>(std::llround((boundary + shift + pass_points[p] - first_utc) * rate));
            clock_type::time_point pushed = clock_type::now();
            while (at < until && at < audio.size()) {
                const int n = static_cast<int>(std::min({static_cast<size_t>(chunk), until - at, audio.size() - at}));
                pushed = clock_type::now();
                bft8x_stream_push(stream, audio.data() + at, n);
                at += static_cast<size_t>(n);
            }
            const size_t before_count = arrivals.size();
            bft8x_stream_idle(stream, 600000);
            bft8x_stream_item items[256];
            for (int n; (n = bft8x_stream_poll(stream, items, 256)) > 0;)
                for (int i = 0; i < n; ++i) arrivals.push_back({items[i], seconds_since(pushed)});
            for (size_t i = before_count; i < arrivals.size(); ++i) {
                const bft8x_stream_item& it = arrivals[i].item;
                if (it.kind != BFT8X_ITEM_PASS) continue;
                if (it.final) {
                    final_latency.push_back(arrivals[i].latency);
                    final_decode.push_back(it.seconds);
                    estimates.push_back(it.clock_uncertainty >= 0 ? it.clock_offset : NAN);
                } else if (it.audio_end == static_cast<float>(early_point))
                    early_pass_latency.push_back(arrivals[i].latency);
            }
        }
    }

    // Per slot: the reference (bft8x_decode on the window), what the stream reported.
    bft8x_decoder* reference = nullptr;
    bft8x_config rc = config;
    rc.start_time = static_cast<float>(-lead);
    bft8x_decoder_create(&rc, &reference);
    int finals_counted = 0, early_counted = 0, mismatches = 0, early_only = 0, false_decodes = 0, false_early = 0;
    std::vector<double> early_latency;
    double floor_ms = 0;
    std::printf("slot  signals  final  early@%.1f  clock estimate (true %+.3f s)\n", early_point, o.offset);
    for (int k = 0; k < o.slots; ++k) {
        const double boundary = first_boundary + length * k;
        std::set<std::string> sent;
        std::map<std::string, float> sent_start;
        for (const auto& s : slots[static_cast<size_t>(k)].sent) {
            sent.insert(s.text);
            sent_start[s.text] = s.start;
        }
        std::map<std::string, bft8x_stream_item> latest;
        std::map<std::string, const Arrival*> first;
        float clock_estimate = 0, clock_error = -1;
        double shift = 0;
        for (const Arrival& a : arrivals) {
            const bft8x_stream_item& it = a.item;
            if (it.slot_utc != boundary) continue;
            if (it.kind == BFT8X_ITEM_PASS && it.final) {
                clock_estimate = it.clock_offset;
                clock_error = it.clock_uncertainty;
                shift = it.clock_applied;
            }
            if (it.kind != BFT8X_ITEM_RECORD) continue;
            latest[it.record.text] = it;
            if (!first.count(it.record.text)) first[it.record.text] = &a;
            if (it.improves == 0 && !sent.count(it.record.text)) {
                ++false_decodes;
                false_early += !it.final;
                std::fprintf(stderr,
                             "slot %d: false decode from the %s pass at %.1f s: %.1f dB %.2f s %.1f Hz a%d '%s'\n", k,
                             it.final ? "final" : "early", it.audio_end, it.record.snr, it.record.time, it.record.freq,
                             it.record.ap, it.record.text);
            }
        }
        // The window the stream decoded: lead before its cut, to the final pass's end.
        const double cut = boundary + shift;
        const long long from = std::llround((cut - lead - first_utc) * rate);
        const std::vector<float> window = window_of(audio, from, std::llround((lead + pass_points[2]) * rate));
        std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
        const int n = bft8x_decode(reference, window.data(), static_cast<int>(window.size()), records.data(),
                                   BFT8X_MAX_RECORDS, nullptr);
        int slot_final = 0, slot_early = 0;
        for (int i = 0; i < n; ++i) {
            const bft8x_record& r = records[static_cast<size_t>(i)];
            auto l = latest.find(r.text);
            const float t = static_cast<float>(r.time + shift);
            if (l == latest.end() || std::fabs(l->second.record.snr - r.snr) >= 1.0f ||
                std::fabs(l->second.record.time - t) >= 0.05f || std::fabs(l->second.record.freq - r.freq) >= 1.0f)
                ++mismatches;
            if (!sent.count(r.text) || sent_start[r.text] > 1.0f) continue;
            ++slot_final;
            auto f = first.find(r.text);
            if (f != first.end() && !f->second->item.final &&
                f->second->item.audio_end == static_cast<float>(early_point)) {
                ++slot_early;
                early_latency.push_back(f->second->latency);
            }
        }
        for (const auto& l : latest) {
            bool in_final = false;
            for (int i = 0; i < n; ++i) in_final = in_final || l.first == records[static_cast<size_t>(i)].text;
            early_only += !in_final;
        }
        finals_counted += slot_final;
        early_counted += slot_early;
        std::printf("%4d  %7zu  %5d  %9d  %+.3f +- %.3f s (error %+.3f s)\n", k, sent.size(), slot_final, slot_early,
                    clock_estimate, clock_error, clock_estimate - o.offset);
        if (k == 0) {
            // The FFT floor of the first early pass: the transforms of a deep decode of that audio.
            bft8x_decode_info info;
            info.size = sizeof info;
            const std::vector<float> early_audio = window_of(audio, from, std::llround((lead + early_point) * rate));
            bft8x_decode(reference, early_audio.data(), static_cast<int>(early_audio.size()), records.data(),
                         BFT8X_MAX_RECORDS, &info);
            bft8_bench::DeepFloor floor(early_audio, info.candidates);
            const clock_type::time_point t = clock_type::now();
            for (int r = 0; r < 5; ++r) floor.run();
            floor_ms = 1e3 * seconds_since(t) / 5;
        }
    }
    bft8x_decoder_destroy(reference);
    bft8x_stream_destroy(stream);

    std::printf("\n%s, %d slots of %d signals, %s, effort %d%s\n", o.protocol == 0 ? "FT8" : "FT4", o.slots,
                o.noise ? 0 : o.signals, o.channel->name, o.effort, o.correct ? ", clock correction on" : "");
    std::printf("final decodes (start <= +1.0 s): %d; reported from the audio up to %.1f s: %d (%.1f %%)\n",
                finals_counted, early_point, early_counted,
                finals_counted ? 100.0 * early_counted / finals_counted : 0.0);
    std::printf(
            "latency of those records after that audio: median %.3f s, worst %.3f s; the pass's FFT floor %.1f ms\n",
            median(early_latency), worst(early_latency), floor_ms);
    std::printf("early pass at %.1f s: median %.3f s, worst %.3f s\n", early_point, median(early_pass_latency),
                worst(early_pass_latency));
    std::printf(
            "final pass latency after the slot's last audio: median %.3f s, worst %.3f s; its decode alone: "
            "median %.3f s, worst %.3f s\n",
            median(final_latency), worst(final_latency), median(final_decode), worst(final_decode));
    std::printf(
            "final records equal bft8x_decode's: %s (%d records differ); messages only the early passes reported: %d\n",
            mismatches == 0 ? "yes" : "no", mismatches, early_only);
    std::printf("false decodes: %d over all passes (%d first reported by an early pass) in %d slots\n", false_decodes,
                false_early, o.slots);
    return 0;
}
