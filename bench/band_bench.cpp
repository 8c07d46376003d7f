// Realistic-band benchmark: crowded seeded slots, as a busy band sounds, through a channel model.
//
// Each slot holds N signals (fixed, or drawn per slot from a range) made with the library's own
// encoder: distinct random messages of the usual kinds at uniformly drawn frequencies (so that they
// overlap as on air), SNRs uniform over a range, clock errors of a few tenths of a second, each
// through its own draw of the channel (white, drift, moderate or disturbed fading), in white noise,
// delivered as 16-bit audio. Sample 0 of a slot is the slot boundary; a transmission sent on time
// starts 0.5 s after it.
//
// Scores: recall per 2 dB SNR bucket, for all signals and split into those with a stronger
// neighbour within one signal width (FT8 50 Hz, FT4 83.3 Hz) and those without; false decodes;
// median SNR, time and frequency errors of the decoded signals; decode time per slot. The oracle
// mode subtracts the true received waveform of every signal decoded and decodes the remainder again
// until a pass finds nothing new: the upper bound of what subtraction can gain with that decoder.
//
// A receiver's impairments (impairments.h) come on top with --impairment: steady carriers, mains
// hum, static crashes, one very strong station or a sample-clock error, each reported by what it
// hits (recall by distance from the carrier or the strong station, by clock error). --noise fills
// the slot with another kind of noise; with --signals 0 the run counts false decodes in slots
// without transmissions.
//
// The contact mode (--contact) adds to every slot --replies messages (default 1) from a worked
// station to the own call, both callsigns drawn per slot, and decodes each slot twice: with both
// callsigns (and --contact-state) set, the decoder the report is about, and without them. The
// replies' recall is reported for both, with the replies one finds and the other misses, and so are
// false decodes, those that name both callsigns apart. --neighbour puts a CQ call at that SNR within
// 50 Hz of every reply.
//
// The six exports are not re-entrant, so slots are decoded in forked worker processes.
//
// Usage: bft8_band_bench [--protocol ft8|ft4] [--decoder basic|deep] [--depth D] [--channel NAME]
//                        [--signals N|A-B] [--snr LOW:HIGH] [--slots S] [--seed S] [--jobs J]
//                        [--oracle] [--passes P] [--verbose] [--impairment KIND] [--noise KIND]
//                        [--contact] [--replies N] [--reply-snr LOW:HIGH] [--contact-state S]
//                        [--neighbour SNR]
//
// --passes: passes of the oracle (default 8) or config.passes of a bft8x decoder (default 4); a bft8x
// decoder of several passes is also timed in one pass on every slot, and the ratio printed. Under
// the oracle a bft8x decoder decodes one pass per call (config.passes 1).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "band_decoders.h"
#include "band_slots.h"
#include "worker_processes.h"
#include "channel.h"
#include "impairments.h"
#include "slot_synth.h"

namespace {

struct Options {
    int protocol = 0;
    std::string decoder;  // "" picks the default of the protocol
    int depth = 3;
    const bft8_test::ChannelModel* channel = nullptr;
    int signals_min = 40, signals_max = 40;
    float snr_low = -24.0f, snr_high = 10.0f;
    int slots = 100;
    uint64_t seed = 1;
    int jobs = 6;
    bool oracle = false;
    int passes = 0;  // 0: 8 for the oracle, 4 (bft8x's default) for a bft8x decoder
    bool verbose = false;
    bft8_test_band::Impairment impairment = bft8_test_band::Impairment::none;
    bft8_test::NoiseKind noise = bft8_test::NoiseKind::white;
    bool contact = false;
    int replies = -1;                                   // -1: 1 in the contact mode, else 0
    float reply_snr_low = 0.0f, reply_snr_high = 0.0f;  // equal: the signals' range
    int contact_state = BFT8X_CONTACT_NONE;
    bool neighbour = false;
    float neighbour_snr = 0.0f;
};

// ---- slots ------------------------------------------------------------------------------------

using bft8_test_band::Sent;
using bft8_test_band::signal_width;
using bft8_test_band::Slot;

Slot make_band_slot(const Options& o, int index) {
    bft8_test_band::BandSlotSetup setup{o.protocol, o.channel,  o.signals_min, o.signals_max,
                                        o.snr_low,  o.snr_high, o.seed,        o.oracle};
    setup.impairment = o.impairment;
    setup.noise = o.noise;
    setup.replies = o.replies;
    setup.reply_snr_low = o.reply_snr_low;
    setup.reply_snr_high = o.reply_snr_high;
    setup.neighbour = o.neighbour;
    setup.neighbour_snr = o.neighbour_snr;
    return bft8_test_band::make_band_slot(setup, index);
}

// ---- one slot ---------------------------------------------------------------------------------

// What became of one signal sent under one decoder; pass 0 when it was not decoded.
struct Outcome {
    float snr_db;
    uint8_t crowded;
    int8_t pass;
    float snr_error, time_error, freq_error;
    int32_t slot, index;  // the slot and the signal's place in it
    uint8_t decoder;      // 0 the decoder reported on, 1 the contact mode's decoder without callsigns
    uint8_t reply;        // a message from the worked station to the own call
    float near_hz;        // Sent::near_hz
    float rate_ppm;       // the slot's clock error
};

struct SlotSummary {
    uint8_t decoder;
    int32_t signals;
    int32_t false_decodes;
    int32_t false_contact;  // of them, naming both callsigns of the contact
    int32_t passes;
    double seconds;
    double single_seconds;  // a bft8x decoder: the same slot decoded in one pass, timed alongside
};

// Seconds one decode of audio takes.
double time_decode(const bft8_test_band::Decoder& decoder, const std::vector<float>& audio) {
    auto t0 = std::chrono::steady_clock::now();
    decoder.decode(audio);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One decoder on the slot: what became of each signal, and the false decodes; which is
// Outcome::decoder.
void score_decoder(const Options& o, int index, const Slot& slot, const bft8_test_band::Decoder& decoder, uint8_t which,
                   std::vector<Outcome>& outcomes, SlotSummary& summary) {
    std::vector<Outcome> mine(slot.sent.size());
    for (size_t i = 0; i < slot.sent.size(); ++i) {
        const Sent& s = slot.sent[i];
        mine[i] = {s.snr_db,  s.crowded,    0, 0, 0, 0, index, static_cast<int32_t>(i), which, s.reply,
                   s.near_hz, slot.rate_ppm};
    }
    const char* label = which == 0 ? "" : " (without callsigns)";
    std::set<std::string> false_texts;
    std::vector<float> audio = slot.audio;
    int max_passes = o.oracle ? o.passes : 1;  // a bft8x decoder runs its passes inside one call
    for (int pass = 1; pass <= max_passes; ++pass) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<bft8_test_band::Decode> decodes = decoder.decode(audio);
        summary.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        summary.passes = pass;
        bool anything_new = false;
        for (const auto& d : decodes) {
            int found = -1;
            for (size_t i = 0; i < slot.sent.size() && found < 0; ++i)
                if (slot.sent[i].text == d.text) found = static_cast<int>(i);
            if (found < 0) {
                if (false_texts.insert(d.text).second && o.verbose) {
                    // The sent signal nearest in frequency: a false decode on top of one is its ghost.
                    const Sent* near = nullptr;
                    for (const auto& t : slot.sent)
                        if (!near || std::fabs(t.frequency - d.freq) < std::fabs(near->frequency - d.freq)) near = &t;
                    std::fprintf(stderr, "slot %d%s: false decode '%s' at %.1f Hz, %.2f s, %+.1f dB, pass %d, ap %d",
                                 index, label, d.text.c_str(), d.freq, d.time, d.snr, d.pass, d.ap);
                    if (near)
                        std::fprintf(stderr, "; nearest sent %+.1f Hz, %+.3f s, %+.1f dB", near->frequency - d.freq,
                                     near->start - d.time, near->snr_db);
                    std::fprintf(stderr, "\n");
                }
                continue;
            }
            Outcome& out = mine[static_cast<size_t>(found)];
            if (out.pass != 0) continue;
            const Sent& s = slot.sent[static_cast<size_t>(found)];
            out.pass = static_cast<int8_t>(d.pass > 0 ? d.pass : pass);
            out.snr_error = d.snr - s.snr_db;
            out.time_error = d.time - s.start;
            out.freq_error = d.freq - s.frequency;
            anything_new = true;
            if (o.oracle) bft8_test::add_wave(audio, s.received, std::lround(s.start * 12000.0f), -s.amplitude);
        }
        if (!anything_new) break;
    }
    if (o.verbose)
        for (size_t i = 0; i < slot.sent.size(); ++i)
            if (mine[i].pass == 0)
                std::fprintf(stderr, "slot %d%s: missed %5.1f dB %7.1f Hz %s'%s'\n", index, label, slot.sent[i].snr_db,
                             slot.sent[i].frequency, slot.sent[i].crowded ? "crowded " : "", slot.sent[i].text.c_str());
    summary.false_decodes = static_cast<int32_t>(false_texts.size());
    for (const auto& t : false_texts)
        summary.false_contact +=
                t.find(slot.my_call) != std::string::npos && t.find(slot.his_call) != std::string::npos;
    outcomes.insert(outcomes.end(), mine.begin(), mine.end());
}

// single (may be null): the decoder in one pass, whose time on the same slot is set beside the
// decoder's, so that the ratio does not follow the load of the machine. plain (may be null): the
// contact mode's decoder without callsigns.
void run_slot(const Options& o, int index, const bft8_test_band::Decoder& decoder,
              const bft8_test_band::Decoder* single, const bft8_test_band::Decoder* plain,
              std::vector<Outcome>& outcomes, std::vector<SlotSummary>& summaries) {
    Slot slot = make_band_slot(o, index);
    if (o.contact && !decoder.set_contact(slot.my_call, slot.his_call, o.contact_state)) {
        std::fprintf(stderr, "the decoder refused the callsigns %s %s\n", slot.my_call.c_str(), slot.his_call.c_str());
        std::exit(1);
    }
    SlotSummary summary{0, static_cast<int32_t>(slot.sent.size()), 0, 0, 0, 0.0, 0.0};
    if (single) summary.single_seconds = time_decode(*single, slot.audio);
    score_decoder(o, index, slot, decoder, 0, outcomes, summary);
    summaries.push_back(summary);
    if (plain) {
        SlotSummary other{1, static_cast<int32_t>(slot.sent.size()), 0, 0, 0, 0.0, 0.0};
        score_decoder(o, index, slot, *plain, 1, outcomes, other);
        summaries.push_back(other);
    }
}

// ---- workers ----------------------------------------------------------------------------------

template <typename T>
bool write_vector(int fd, const std::vector<T>& v) {
    uint64_t n = v.size();
    return bft8_bench::write_all(fd, &n, sizeof n) && bft8_bench::write_all(fd, v.data(), n * sizeof(T));
}

template <typename T>
bool read_vector(int fd, std::vector<T>& v) {
    uint64_t n = 0;
    if (!bft8_bench::read_all(fd, &n, sizeof n)) return false;
    size_t old = v.size();
    v.resize(old + n);
    return bft8_bench::read_all(fd, v.data() + old, n * sizeof(T));
}

// Worker w decodes slots w, w + jobs, ...; each keeps its results until it is done, so that a full
// pipe never stalls a worker while it still has slots to decode.
void run_parallel(const Options& o, std::vector<Outcome>& outcomes, std::vector<SlotSummary>& summaries) {
    auto work = [&o](int w, int fd) {
        // Under the oracle a bft8x decoder runs one pass per call: the oracle subtracts between calls.
        bft8_test_band::Decoder decoder(o.protocol, o.decoder, o.depth, o.oracle ? 1 : o.passes);
        const bool multipass = bft8_test_band::decoder_is_multipass(o.decoder) && o.passes > 1 && !o.oracle;
        bft8_test_band::Decoder single(o.protocol, multipass ? o.decoder : "basic", o.depth, 1);
        bft8_test_band::Decoder plain(o.protocol, o.decoder, o.depth, o.passes);
        std::vector<Outcome> mine;
        std::vector<SlotSummary> sums;
        for (int s = w; s < o.slots; s += o.jobs)
            run_slot(o, s, decoder, multipass ? &single : nullptr, o.contact ? &plain : nullptr, mine, sums);
        return write_vector(fd, mine) && write_vector(fd, sums);
    };
    auto collect = [&](int, int fd) { return read_vector(fd, outcomes) && read_vector(fd, summaries); };
    bft8_bench::run_workers(o.jobs, work, collect);
}

// ---- report -----------------------------------------------------------------------------------

struct Tally {
    int sent = 0, found = 0;
    void add(const Outcome& o) {
        ++sent;
        found += o.pass > 0;
    }
    std::string text() const {
        char buf[32];
        if (sent == 0) return "      -      ";
        std::snprintf(buf, sizeof buf, "%5.3f (%4d)", static_cast<double>(found) / sent, sent);
        return buf;
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

void print_report(const Options& o, const std::vector<Outcome>& outcomes, const std::vector<SlotSummary>& summaries) {
    int buckets = static_cast<int>(std::ceil((o.snr_high - o.snr_low) / 2.0f));
    std::vector<Tally> all(buckets), crowded(buckets), alone(buckets);
    Tally total, strong, strong_crowded, strong_alone;
    std::vector<int> per_pass(o.passes + 1, 0);
    std::vector<double> snr_err, snr_abs, time_abs, freq_abs;
    for (const auto& x : outcomes) {
        int b = std::min(buckets - 1, std::max(0, static_cast<int>((x.snr_db - o.snr_low) / 2.0f)));
        all[b].add(x);
        (x.crowded ? crowded : alone)[b].add(x);
        total.add(x);
        if (x.snr_db >= -18.0f) {
            strong.add(x);
            (x.crowded ? strong_crowded : strong_alone).add(x);
        }
        if (x.pass > 0) {
            if (x.pass <= o.passes) ++per_pass[x.pass];
            snr_err.push_back(x.snr_error);
            snr_abs.push_back(std::fabs(x.snr_error));
            time_abs.push_back(std::fabs(x.time_error));
            freq_abs.push_back(std::fabs(x.freq_error));
        }
    }
    long long false_total = 0;
    std::vector<double> seconds;
    double single_total = 0.0, all_total = 0.0;
    for (const auto& s : summaries) {
        false_total += s.false_decodes;
        seconds.push_back(s.seconds);
        all_total += s.seconds;
        single_total += s.single_seconds;
    }
    double mean_seconds = 0.0;
    for (double s : seconds) mean_seconds += s / static_cast<double>(seconds.size());

    std::printf("\n  SNR bucket    all           stronger neighbour   none near\n");
    for (int b = 0; b < buckets; ++b) {
        float lo = o.snr_low + 2.0f * b;
        std::printf("  %+4.0f..%+4.0f  %s  %s        %s\n", lo, std::min(lo + 2.0f, o.snr_high), all[b].text().c_str(),
                    crowded[b].text().c_str(), alone[b].text().c_str());
    }
    std::printf("\n  recall, everything sent:                 %s\n", total.text().c_str());
    std::printf("  recall, -18 dB or stronger:              %s\n", strong.text().c_str());
    std::printf("    with a stronger neighbour within %2.0f Hz: %s\n", signal_width(o.protocol),
                strong_crowded.text().c_str());
    std::printf("    without:                               %s\n", strong_alone.text().c_str());
    std::printf("  found in pass:");
    for (int p = 1; p <= o.passes; ++p)
        if (per_pass[p]) std::printf(" %d: %d", p, per_pass[p]);
    std::printf(
            "\n  false decodes: %lld in %zu slots (%.2f per 100 slots)\n", false_total, summaries.size(),
            summaries.empty() ? 0.0 : 100.0 * static_cast<double>(false_total) / static_cast<double>(summaries.size()));
    std::printf(
            "  decoded: SNR error median %+.2f dB, median |error| %.2f dB; |time error| median %.1f ms;"
            " |frequency error| median %.2f Hz\n",
            median(snr_err), median(snr_abs), 1000.0 * median(time_abs), median(freq_abs));
    std::printf("  decode time per slot: mean %.0f ms, median %.0f ms (%d workers in parallel)\n",
                1000.0 * mean_seconds, 1000.0 * median(seconds), o.jobs);
    if (single_total > 0.0)
        std::printf("  one pass of the same decoder on the same slots: mean %.0f ms; all passes / one pass %.2f\n",
                    1000.0 * single_total / static_cast<double>(summaries.size()), all_total / single_total);
}

// Recall by what the impairment does to a signal: its distance from a carrier or the strong
// station, or the slot's clock error.
void print_impairment_report(const Options& o, const std::vector<Outcome>& outcomes) {
    using bft8_test_band::Impairment;
    if (o.impairment == Impairment::carriers || o.impairment == Impairment::strong) {
        const bool strong = o.impairment == Impairment::strong;
        const float edges[] = {0.0f, 50.0f, 100.0f, 400.0f};
        Tally inside, band[4], near_400, weak_near_400;
        for (const auto& x : outcomes) {
            if (x.near_hz < 0.0f) continue;
            if (!strong && x.near_hz == 0.0f) inside.add(x);
            int b = 3;
            while (b > 0 && x.near_hz < edges[b]) --b;
            if (!strong && x.near_hz == 0.0f) b = -1;
            if (b >= 0) band[b].add(x);
            if (strong && x.near_hz >= 50.0f && x.near_hz < 400.0f) {
                near_400.add(x);
                if (x.snr_db < -18.0f) weak_near_400.add(x);
            }
        }
        std::printf("\n  recall by distance from the %s:\n",
                    strong ? "strong station (tone 0 to tone 0)" : "nearest carrier (from the signal's band)");
        if (!strong) std::printf("    carrier inside the band:  %s\n", inside.text().c_str());
        std::printf("    %s..50 Hz:               %s\n", strong ? "0" : ">0", band[0].text().c_str());
        std::printf("    50..100 Hz:               %s\n", band[1].text().c_str());
        std::printf("    100..400 Hz:              %s\n", band[2].text().c_str());
        std::printf("    400 Hz or more:           %s\n", band[3].text().c_str());
        if (strong)
            std::printf("    50..400 Hz:               %s (below -18 dB: %s)\n", near_400.text().c_str(),
                        weak_near_400.text().c_str());
    }
    if (o.impairment == Impairment::rate) {
        Tally low, high, low_weak, high_weak;
        for (const auto& x : outcomes) {
            bool far = std::fabs(x.rate_ppm) >= 275.0f;
            (far ? high : low).add(x);
            if (x.snr_db < -18.0f) (far ? high_weak : low_weak).add(x);
        }
        std::printf("\n  recall by clock error:\n    50..275 ppm:   %s (below -18 dB: %s)\n", low.text().c_str(),
                    low_weak.text().c_str());
        std::printf("    275..500 ppm:  %s (below -18 dB: %s)\n", high.text().c_str(), high_weak.text().c_str());
    }
}

// The contact mode: the replies to the own call with and without callsigns, signal by signal.
void print_contact_report(const Options& o, const std::vector<Outcome>& outcomes,
                          const std::vector<SlotSummary>& summaries) {
    // Pair the two decoders' outcomes of each reply by slot and place.
    std::vector<const Outcome*> with, without;
    for (const auto& x : outcomes)
        if (x.reply) (x.decoder == 0 ? with : without).push_back(&x);
    auto order = [](const Outcome* a, const Outcome* b) {
        return a->slot != b->slot ? a->slot < b->slot : a->index < b->index;
    };
    std::sort(with.begin(), with.end(), order);
    std::sort(without.begin(), without.end(), order);
    int buckets = static_cast<int>(std::ceil((o.reply_snr_high - o.reply_snr_low) / 2.0f));
    buckets = std::max(1, buckets);
    std::vector<Tally> with_b(buckets), without_b(buckets);
    Tally with_all, without_all;
    int only_without = 0, only_with = 0;
    for (size_t i = 0; i < with.size() && i < without.size(); ++i) {
        int b = std::min(buckets - 1, std::max(0, static_cast<int>((with[i]->snr_db - o.reply_snr_low) / 2.0f)));
        with_b[b].add(*with[i]);
        without_b[b].add(*without[i]);
        with_all.add(*with[i]);
        without_all.add(*without[i]);
        only_without += with[i]->pass == 0 && without[i]->pass > 0;
        only_with += with[i]->pass > 0 && without[i]->pass == 0;
    }
    Tally every[2], strong[2];
    for (const auto& x : outcomes) {
        every[x.decoder].add(x);
        if (x.snr_db >= -18.0f) strong[x.decoder].add(x);
    }
    long long false_with = 0, false_without = 0, contact_with = 0, contact_without = 0;
    double seconds_with = 0.0, seconds_without = 0.0;
    for (const auto& sm : summaries) {
        (sm.decoder == 0 ? false_with : false_without) += sm.false_decodes;
        (sm.decoder == 0 ? contact_with : contact_without) += sm.false_contact;
        (sm.decoder == 0 ? seconds_with : seconds_without) += sm.seconds;
    }
    double slots = static_cast<double>(o.slots);
    std::printf("\n  contact: %d replies per slot, SNR %+.0f..%+.0f dB, contact state %d\n", o.replies, o.reply_snr_low,
                o.reply_snr_high, o.contact_state);
    if (!with.empty()) {
        std::printf("  replies to the own call   with callsigns   without\n");
        for (int b = 0; b < buckets; ++b) {
            float lo = o.reply_snr_low + 2.0f * b;
            std::printf("    %+4.0f..%+4.0f            %s     %s\n", lo, std::min(lo + 2.0f, o.reply_snr_high),
                        with_b[b].text().c_str(), without_b[b].text().c_str());
        }
        std::printf("    all                     %s     %s\n", with_all.text().c_str(), without_all.text().c_str());
        std::printf("    found only with callsigns: %d; found only without: %d\n", only_with, only_without);
    }
    std::printf("  recall, everything sent: with callsigns %s, without %s\n", every[0].text().c_str(),
                every[1].text().c_str());
    std::printf("  recall, -18 dB or stronger: with callsigns %s, without %s\n", strong[0].text().c_str(),
                strong[1].text().c_str());
    std::printf("  false decodes with callsigns: %lld (%lld naming both callsigns), %.2f per 100 slots\n", false_with,
                contact_with, 100.0 * false_with / slots);
    std::printf("  false decodes without:        %lld (%lld naming both callsigns), %.2f per 100 slots\n",
                false_without, contact_without, 100.0 * false_without / slots);
    std::printf("  decode time per slot: with callsigns mean %.0f ms, without %.0f ms\n", 1000.0 * seconds_with / slots,
                1000.0 * seconds_without / slots);
}

// ---- command line -----------------------------------------------------------------------------

void usage() {
    std::fprintf(stderr,
                 "usage: bft8_band_bench [--protocol ft8|ft4] [--decoder NAME] [--depth D] [--channel NAME]\n"
                 "                       [--signals N|A-B] [--snr LOW:HIGH] [--slots S] [--seed S] [--jobs J]\n"
                 "                       [--oracle] [--passes P] [--verbose] [--impairment KIND] [--noise KIND]\n"
                 "                       [--contact] [--replies N] [--reply-snr LOW:HIGH] [--contact-state S]\n"
                 "                       [--neighbour SNR]\n"
                 "  decoders:%s\n  channels:",
                 bft8_test_band::decoder_names().c_str());
    for (const auto& m : bft8_test::channel_models()) std::fprintf(stderr, " %s", m.name);
    std::fprintf(stderr, "\n  impairments:");
    for (const auto& m : bft8_test_band::impairment_names()) std::fprintf(stderr, " %s", m.c_str());
    std::fprintf(stderr, "\n  noise:");
    for (const auto& m : bft8_test::noise_kind_names()) std::fprintf(stderr, " %s", m.c_str());
    std::fprintf(stderr,
                 "\n  --contact needs an x- decoder and no --oracle; --contact-state is a BFT8X_CONTACT_* value\n");
}

// "A" or "A<separator>B" with A <= B.
bool parse_range(const char* text, char separator, double& lo, double& hi) {
    const char* split = std::strchr(text + 1, separator);  // text[0] may be a minus sign
    char* end = nullptr;
    lo = std::strtod(text, &end);
    if (end == text || end != (split ? split : text + std::strlen(text))) return false;
    if (!split) {
        hi = lo;
        return true;
    }
    hi = std::strtod(split + 1, &end);
    return end != split + 1 && *end == '\0' && hi >= lo;
}

bool parse_options(int argc, char** argv, Options& o) {
    std::string channel = "white";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        double lo = 0, hi = 0;
        if (a == "--oracle")
            o.oracle = true;
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--contact")
            o.contact = true;
        else if (a == "--help" || a == "-h")
            return false;
        else if (!(v = value()))
            return false;
        else if (a == "--protocol") {
            if (std::strcmp(v, "ft8") && std::strcmp(v, "ft4")) return false;
            o.protocol = std::strcmp(v, "ft4") == 0;
        } else if (a == "--decoder")
            o.decoder = v;
        else if (a == "--depth")
            o.depth = std::atoi(v);
        else if (a == "--channel")
            channel = v;
        else if (a == "--signals") {
            if (!parse_range(v, '-', lo, hi)) return false;
            o.signals_min = static_cast<int>(lo);
            o.signals_max = static_cast<int>(hi);
        } else if (a == "--snr") {
            if (!parse_range(v, ':', lo, hi) || hi <= lo) return false;
            o.snr_low = static_cast<float>(lo);
            o.snr_high = static_cast<float>(hi);
        } else if (a == "--slots")
            o.slots = std::atoi(v);
        else if (a == "--seed")
            o.seed = std::strtoull(v, nullptr, 10);
        else if (a == "--jobs")
            o.jobs = std::atoi(v);
        else if (a == "--passes")
            o.passes = std::atoi(v);
        else if (a == "--impairment") {
            if (!bft8_test_band::find_impairment(v, o.impairment)) return false;
        } else if (a == "--noise") {
            if (!bft8_test::find_noise_kind(v, o.noise)) return false;
        } else if (a == "--replies")
            o.replies = std::atoi(v);
        else if (a == "--reply-snr") {
            if (!parse_range(v, ':', lo, hi) || hi <= lo) return false;
            o.reply_snr_low = static_cast<float>(lo);
            o.reply_snr_high = static_cast<float>(hi);
        } else if (a == "--neighbour") {
            o.neighbour = true;
            o.neighbour_snr = static_cast<float>(std::atof(v));
        } else if (a == "--contact-state")
            o.contact_state = std::atoi(v);
        else
            return false;
    }
    o.channel = bft8_test::find_channel_model(channel);
    if (o.decoder.empty()) o.decoder = o.protocol == 0 ? "deep" : "basic";
    if (o.passes == 0) o.passes = o.oracle ? 8 : 4;
    if (o.replies < 0) o.replies = o.contact ? 1 : 0;
    if (o.reply_snr_low == o.reply_snr_high) {
        o.reply_snr_low = o.snr_low;
        o.reply_snr_high = o.snr_high;
    }
    if (o.contact && (o.oracle || !bft8_test_band::decoder_is_multipass(o.decoder))) return false;
    return o.channel && o.slots >= 1 && o.jobs >= 1 && o.passes >= 1 && o.passes <= 8 && o.signals_min >= 0 &&
           o.signals_max <= 100 && bft8_test_band::decoder_known(o.protocol, o.decoder);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, o)) {
        usage();
        return 2;
    }
    o.jobs = std::min(o.jobs, o.slots);
    std::vector<Outcome> outcomes;
    std::vector<SlotSummary> summaries;
    run_parallel(o, outcomes, summaries);
    std::printf(
            "band benchmark: %s, decoder %s%s, channel %s, %d..%d signals per slot, SNR %+.0f..%+.0f dB, "
            "%d slots, seed %llu%s, up to %d passes\n",
            o.protocol == 0 ? "FT8" : "FT4", o.decoder.c_str(),
            bft8_test_band::decoder_note(o.decoder, o.depth).c_str(), o.channel->name, o.signals_min, o.signals_max,
            o.snr_low, o.snr_high, o.slots, static_cast<unsigned long long>(o.seed),
            o.oracle ? ", oracle subtraction" : "",
            o.oracle || bft8_test_band::decoder_is_multipass(o.decoder) ? o.passes : 1);
    std::vector<Outcome> reported;
    std::vector<SlotSummary> reported_slots;
    for (const auto& x : outcomes)
        if (x.decoder == 0) reported.push_back(x);
    for (const auto& x : summaries)
        if (x.decoder == 0) reported_slots.push_back(x);
    print_report(o, reported, reported_slots);
    print_impairment_report(o, reported);
    if (o.contact) print_contact_report(o, outcomes, summaries);
    return 0;
}
