#include "listen_run.h"

#include <time.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "commands.h"
#include "decode_print.h"
#include "options.h"
#include "slot_decoder.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

// Blocks of a tenth of a second: Ctrl-C is noticed at once and the clock is read often.
constexpr double block_seconds = 0.1;
// Slots waiting to be decoded beyond which decoding is said to fall behind.
constexpr size_t backlog_warning = 2;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct SlotQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<SlotWindow> windows;
    bool closed = false;
};

struct Worker {
    const ListenSetup* setup;
    FILE* out;
    FILE* err;
    SlotQueue queue;
    SlotDecoder decoder;
    SpotLog log;
    SpotLogReport log_report;  // its counts over the session, lost slots among them
    ListenStats stats;
    std::atomic<bool> out_failed{false};  // standard output takes no more: listening ends
};

std::string slot_name(double boundary, bool ft4) { return utc_hhmmss(boundary, ft4); }

// Shows what the spot log did and forgets the lines shown.
void show_log_report(Worker& w) {
    for (const std::string& e : w.log_report.errors) std::fprintf(w.err, "bft8 listen: %s\n", e.c_str());
    for (const std::string& n : w.log_report.notes) std::fprintf(w.err, "bft8 listen: %s\n", n.c_str());
    w.log_report.errors.clear();
    w.log_report.notes.clear();
}

void print_decode(const Worker& w, const SlotWindow& window, const SlotDecode& d, double dial_hz) {
    const ListenSetup& s = *w.setup;
    if (s.json) {
        std::string dial = dial_hz > 0 ? std::to_string(static_cast<long long>(dial_hz)) : "null";
        std::fprintf(w.out,
                     "{\"utc\":%s,\"protocol\":\"%s\",\"dial\":%s,\"snr\":%.1f,\"dt\":%.2f,"
                     "\"freq\":%.1f,\"text\":%s,\"ap\":%d}\n",
                     json_string(utc_iso(window.boundary)).c_str(), s.ft4 ? "FT4" : "FT8", dial.c_str(), d.snr, d.dt,
                     d.freq, json_string(d.text).c_str(), d.ap);
    } else {
        std::fprintf(w.out, "%s\t%.1f\t%.2f\t%.1f\t%s", slot_name(window.boundary, s.ft4).c_str(), d.snr, d.dt, d.freq,
                     d.text.c_str());
        if (d.ap) std::fprintf(w.out, "\ta%d", d.ap);
        std::fputc('\n', w.out);
    }
}

void store_slot(Worker& w, const SlotWindow& window, const std::vector<SlotDecode>& decodes, double dial) {
    if (w.setup->db_path.empty()) return;
    std::vector<Spot> spots;
    for (const SlotDecode& d : decodes) {
        Spot spot;
        spot.time = window.boundary;
        spot.ft4 = w.setup->ft4;
        spot.dial = dial;
        spot.snr = d.snr;
        spot.dt = d.dt;
        spot.freq = d.freq;
        spot.text = d.text;
        spots.push_back(spot);
    }
    // A slot the log cannot take now waits in its queue and is tried again with a later slot.
    spot_log_store(w.log, "slot " + slot_name(window.boundary, w.setup->ft4), std::move(spots), w.log_report);
    show_log_report(w);
}

void decode_window(Worker& w, const SlotWindow& window) {
    std::vector<SlotDecode> decodes;
    std::string error;
    double cpu = thread_cpu_seconds();
    bool ok = decode_slot(w.decoder, window.samples, decodes, error);
    cpu = thread_cpu_seconds() - cpu;
    if (!ok) {
        std::fprintf(w.err, "bft8 listen: slot %s not decoded: %s\n", slot_name(window.boundary, w.setup->ft4).c_str(),
                     error.c_str());
        return;
    }
    const double dial = w.setup->read_dial ? w.setup->read_dial(w.setup->dial_context) : w.setup->dial;
    for (const SlotDecode& d : decodes) print_decode(w, window, d, dial);
    if ((std::fflush(w.out) != 0 || std::ferror(w.out)) && !w.out_failed) {
        std::fprintf(w.err, "bft8 listen: cannot write to standard output: the decodes of slot %s on are lost\n",
                     slot_name(window.boundary, w.setup->ft4).c_str());
        w.out_failed = true;
    }
    store_slot(w, window, decodes, dial);
    const SlotLayout t = slot_layout(w.setup->ft4);
    double wall = clock_now(w.setup->clock) - (window.boundary + t.length + t.after);
    ListenStats& s = w.stats;
    s.slots += 1;
    s.decodes += static_cast<int>(decodes.size());
    s.cpu_total += cpu;
    s.cpu_worst = std::max(s.cpu_worst, cpu);
    s.wall_total += wall;
    s.wall_worst = std::max(s.wall_worst, wall);
}

void worker_main(Worker* w) {
    for (;;) {
        SlotWindow window;
        {
            std::unique_lock<std::mutex> lock(w->queue.mutex);
            w->queue.ready.wait(lock, [w] { return w->queue.closed || !w->queue.windows.empty(); });
            if (w->queue.windows.empty()) return;
            window = std::move(w->queue.windows.front());
            w->queue.windows.pop_front();
        }
        decode_window(*w, window);
    }
}

void hand_over(Worker& w, std::vector<SlotWindow>& done) {
    if (done.empty()) return;
    size_t waiting;
    {
        std::lock_guard<std::mutex> lock(w.queue.mutex);
        for (auto& window : done) w.queue.windows.push_back(std::move(window));
        waiting = w.queue.windows.size();
    }
    w.queue.ready.notify_one();
    if (waiting > backlog_warning)
        std::fprintf(w.err, "bft8 listen: decoding falls behind: %zu slots waiting\n", waiting);
    done.clear();
}

void report_notes(const Worker& w, std::vector<CutterNote>& notes) {
    const bool ft4 = w.setup->ft4;
    for (const CutterNote& n : notes) {
        if (n.kind == CutterNote::lost_audio)
            std::fprintf(w.err, "bft8 listen: slot %s: %.1f s of audio lost, the rest decoded\n",
                         slot_name(n.boundary, ft4).c_str(), n.seconds);
        else
            std::fprintf(w.err, "bft8 listen: slot %s dropped: the clock stepped back %.1f s\n",
                         slot_name(n.boundary, ft4).c_str(), n.seconds);
    }
    notes.clear();
}

// Captures until stop, end or failure; returns the exit code of the capture.
int capture(Worker& w, const CaptureSource& source) {
    const ListenSetup& s = *w.setup;
    const long frames = std::max(1L, static_cast<long>(block_seconds * source.rate));
    std::vector<float> block(static_cast<size_t>(frames));
    SampleClock sample_clock;
    sample_clock.rate = source.rate;
    SlotCutter cutter;
    std::vector<SlotWindow> done;
    std::vector<CutterNote> notes;
    bool started = false;
    while ((!s.stop || !s.stop->load()) && !w.out_failed.load()) {
        bool overrun = false;
        std::string error;
        ReadResult r = source.read(source.context, block.data(), frames, overrun, error);
        if (r == ReadResult::ended) return exit_ok;
        if (r == ReadResult::failed) {
            std::fprintf(w.err, "bft8 listen: the sound device stopped delivering audio (%s); listening ended\n",
                         error.c_str());
            return exit_device;
        }
        BlockTime when = place_block(sample_clock, clock_now(s.clock), frames, source.latency);
        if (!started) {
            cutter_start(cutter, slot_layout(s.ft4), source.rate, when.utc);
            started = true;
            std::fprintf(w.err, "bft8 listen: listening from %s UTC; first slot %s\n",
                         utc_hhmmss(when.utc, true).c_str(),
                         slot_name(static_cast<double>(cutter.next_slot) * cutter.layout.length, s.ft4).c_str());
        }
        if (overrun)
            std::fprintf(w.err, "bft8 listen: input overrun in slot %s: audio lost\n",
                         slot_name(slot_boundary(when.utc, cutter.layout.length), s.ft4).c_str());
        if (when.jump > 0)
            std::fprintf(w.err, "bft8 listen: %.1f s of audio missing before %s (audio lost or the clock stepped)\n",
                         when.jump, utc_hhmmss(when.utc, true).c_str());
        cutter_add(cutter, block.data(), frames, when.utc, done, notes);
        report_notes(w, notes);
        hand_over(w, done);
    }
    return exit_ok;
}

}  // namespace

int listen_loop(const ListenSetup& setup, const CaptureSource& source, FILE* out, FILE* err, ListenStats& stats) {
    Worker w{&setup, out, err, {}, {}, {}, {}, {}, {false}};
    std::string error;
    SlotDecoderSetup ds;
    ds.ft4 = setup.ft4;
    ds.sample_rate = source.rate;
    ds.start_time = -slot_layout(setup.ft4).before;
    ds.decoder = setup.decoder;
    ds.effort = setup.effort;
    ds.my_call = setup.my_call;
    ds.his_call = setup.his_call;
    ds.contact = setup.contact;
    if (!slot_decoder_create(w.decoder, ds, error)) {
        std::fprintf(err, "bft8 listen: %s\n", error.c_str());
        return exit_usage;
    }
    std::string note;
    w.log.busy_ms = setup.log_busy_ms;
    if (!setup.db_path.empty() && !spot_log_open(w.log, setup.db_path, note, error)) {
        std::fprintf(err, "bft8 listen: cannot write the spot log '%s': %s\n", setup.db_path.c_str(), error.c_str());
        slot_decoder_destroy(w.decoder);
        return exit_file;
    }
    if (!note.empty()) std::fprintf(err, "bft8 listen: the spot log '%s' %s\n", setup.db_path.c_str(), note.c_str());
    std::thread decoding(worker_main, &w);
    int status = capture(w, source);
    {
        std::lock_guard<std::mutex> lock(w.queue.mutex);
        w.queue.closed = true;
    }
    w.queue.ready.notify_one();
    decoding.join();
    if (!setup.db_path.empty()) {
        spot_log_finish(w.log, w.log_report);
        show_log_report(w);
    }
    slot_decoder_destroy(w.decoder);
    stats = w.stats;
    if (status == exit_ok && (w.log_report.lost > 0 || w.out_failed.load())) status = exit_file;
    return status;
}

}  // namespace bft8_cli
