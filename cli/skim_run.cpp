#include "skim_run.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "channelizer.h"
#include "decode_print.h"
#include "options.h"
#include "slot_decoder.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

// IQ read per step: a tenth of a second keeps Ctrl-C prompt and the memory small at any rate.
constexpr double read_seconds = 0.1;
// Windows waiting per worker beyond which a recording read as fast as it goes waits for them.
constexpr size_t queue_per_worker = 2;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Segment {
    BandSegment plan;
    std::string band;
    SlotCutter cutter;
    SlotDecoder decoder;
    bool busy = false;  // a worker is decoding one of its windows
};

struct Job {
    size_t segment;
    SlotWindow window;
    double deadline;  // input UTC by which decoding must begin
};

struct Shared {
    const SkimSetup* setup;
    FILE* out;
    FILE* err;
    std::vector<std::unique_ptr<Segment>> segments;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    double input_utc = 0;    // UTC just after the last sample read
    bool deadlines = false;  // live or paced input: a window must be begun one slot after it ended
    bool closed = false;
    std::mutex out_mutex;  // printing, the spot log and the reporters
    SpotLog log;
    bool log_failed = false;
    SkimStats stats;
};

std::string segment_name(const Segment& s) {
    return std::to_string(static_cast<long long>(s.plan.dial)) + (s.plan.ft4 ? ":FT4" : ":FT8");
}

// The one place a slot is decoded: a window of the segment's audio into decodes relative to the
// slot. A streaming decoder would take the segment's audio here instead of cut windows.
bool decode_segment_slot(Segment& seg, const SlotWindow& window, std::vector<SlotDecode>& decodes, std::string& error) {
    return decode_slot(seg.decoder, window.samples, decodes, error);
}

// The spot log's rows for one slot, one batch: every field per spot, the receiver's name with them.
void log_skim_spots(SpotLog& log, const std::string& name, const std::vector<SkimSpot>& spots, SpotLogReport& report) {
    std::vector<Spot> rows;
    for (const SkimSpot& s : spots) {
        Spot row;
        row.time = s.slot;
        row.ft4 = s.ft4;
        row.dial = s.dial;
        row.snr = s.snr;
        row.dt = s.dt;
        row.freq = s.audio;
        row.text = s.text;
        row.receiver = s.receiver;
        rows.push_back(row);
    }
    spot_log_store(log, name, std::move(rows), report);
}

void print_spot(FILE* out, const SkimSpot& s, bool json) {
    if (json)
        std::fprintf(out, "%s\n", spot_json(s).c_str());
    else
        std::fprintf(out, "%s\t%s\t%s\t%.0f\t%.1f\t%.2f\t%s\n", utc_hhmmss(s.slot, s.ft4).c_str(),
                     s.band.empty() ? "-" : s.band.c_str(), s.ft4 ? "FT4" : "FT8", s.rf, s.snr, s.dt, s.text.c_str());
}

// Counts what the spot log stored and shows its notes and errors (a batch kept for later, lost).
void log_outcome(Shared& sh, const SpotLogReport& report) {
    sh.stats.stored += report.added;
    sh.stats.already += report.already;
    for (const std::string& n : report.notes) std::fprintf(sh.err, "bft8 skim: %s\n", n.c_str());
    for (const std::string& e : report.errors) std::fprintf(sh.err, "bft8 skim: %s\n", e.c_str());
    if (report.lost > 0) sh.log_failed = true;
}

void emit(Shared& sh, const Segment& seg, const SlotWindow& window, const std::vector<SlotDecode>& decodes,
          double heard) {
    std::vector<SkimSpot> spots;
    for (const SlotDecode& d : decodes) {
        SkimSpot s;
        s.slot = window.boundary;
        s.heard = heard;
        s.ft4 = seg.plan.ft4;
        s.dial = seg.plan.dial;
        s.audio = d.freq;
        s.rf = seg.plan.dial + d.freq;
        s.band = seg.band;
        s.snr = d.snr;
        s.dt = d.dt;
        s.text = d.text;
        s.receiver = sh.setup->receiver;
        spots.push_back(s);
    }
    std::lock_guard<std::mutex> lock(sh.out_mutex);
    for (const SkimSpot& s : spots) print_spot(sh.out, s, sh.setup->json);
    std::fflush(sh.out);
    if (sh.log.db && !spots.empty()) {
        SpotLogReport report;
        log_skim_spots(sh.log, "segment " + segment_name(seg) + " slot " + utc_iso(window.boundary), spots, report);
        log_outcome(sh, report);
    }
    if (sh.setup->on_spots) sh.setup->on_spots(spots);
    if (sh.setup->on_slot) sh.setup->on_slot(seg.plan, window, spots);
}

// The oldest job whose segment is free, or jobs.end().
std::deque<Job>::iterator next_job(Shared& sh) {
    for (auto it = sh.jobs.begin(); it != sh.jobs.end(); ++it)
        if (!sh.segments[it->segment]->busy) return it;
    return sh.jobs.end();
}

void worker_main(Shared* sh) {
    std::unique_lock<std::mutex> lock(sh->mutex);
    for (;;) {
        auto it = next_job(*sh);
        if (it == sh->jobs.end()) {
            if (sh->closed && sh->jobs.empty()) return;
            sh->changed.wait(lock);
            continue;
        }
        Job job = std::move(*it);
        sh->jobs.erase(it);
        Segment& seg = *sh->segments[job.segment];
        const bool late = sh->deadlines && sh->input_utc > job.deadline;
        const double heard = sh->input_utc;
        if (late) {
            sh->stats.late += 1;
            std::fprintf(sh->err, "bft8 skim: segment %s slot %s not decoded: decoding fell %.1f s behind\n",
                         segment_name(seg).c_str(), utc_hhmmss(job.window.boundary, seg.plan.ft4).c_str(),
                         sh->input_utc - job.deadline + slot_layout(seg.plan.ft4).length);
            if (sh->setup->on_late) sh->setup->on_late(seg.plan, job.window.boundary);
            sh->changed.notify_all();
            continue;
        }
        seg.busy = true;
        lock.unlock();
        std::vector<SlotDecode> decodes;
        std::string error;
        double cpu = thread_cpu_seconds();
        const bool publishing = static_cast<bool>(sh->setup->publish);
        bool ok = publishing || decode_segment_slot(seg, job.window, decodes, error);
        if (publishing) sh->setup->publish(seg.plan, job.window);
        cpu = thread_cpu_seconds() - cpu;
        if (ok && !publishing)
            emit(*sh, seg, job.window, decodes, heard);
        else
            std::fprintf(sh->err, "bft8 skim: segment %s slot %s not decoded: %s\n", segment_name(seg).c_str(),
                         utc_hhmmss(job.window.boundary, seg.plan.ft4).c_str(), error.c_str());
        lock.lock();
        seg.busy = false;
        sh->stats.decode_cpu += cpu;
        if (ok) {
            sh->stats.slots += 1;
            sh->stats.decodes += static_cast<long long>(decodes.size());
        }
        sh->changed.notify_all();
    }
}

void queue_windows(Shared& sh, size_t segment, std::vector<SlotWindow>& done) {
    const SlotLayout t = slot_layout(sh.segments[segment]->plan.ft4);
    for (SlotWindow& w : done) {
        Job job{segment, std::move(w), 0};
        job.deadline = job.window.boundary + t.length + t.after + t.length;
        sh.jobs.push_back(std::move(job));
    }
    done.clear();
}

void report_notes(Shared& sh, const Segment& seg, std::vector<CutterNote>& notes) {
    for (const CutterNote& n : notes)
        std::fprintf(sh.err, "bft8 skim: segment %s slot %s: %.1f s of input missing\n", segment_name(seg).c_str(),
                     utc_hhmmss(n.boundary, seg.plan.ft4).c_str(), n.seconds);
    notes.clear();
}

// Hands each segment's new audio to its cutter and the complete windows to the workers; a recording
// read as fast as it goes waits here while the workers have enough to do.
void cut_audio(Shared& sh, std::vector<std::vector<float>>& audio, long long& audio_done, double start_utc,
               size_t workers, bool wait) {
    if (audio.empty() || audio[0].empty()) return;
    const double utc = start_utc + static_cast<double>(audio_done) / channel_audio_rate;
    std::vector<SlotWindow> done;
    std::vector<CutterNote> notes;
    for (size_t s = 0; s < sh.segments.size(); ++s) {
        Segment& seg = *sh.segments[s];
        cutter_add(seg.cutter, audio[s].data(), static_cast<long>(audio[s].size()), utc, done, notes);
        report_notes(sh, seg, notes);
        if (done.empty()) continue;
        std::unique_lock<std::mutex> lock(sh.mutex);
        if (wait) sh.changed.wait(lock, [&] { return sh.jobs.size() < workers * queue_per_worker; });
        queue_windows(sh, s, done);
        sh.changed.notify_all();
    }
    audio_done += static_cast<long long>(audio[0].size());
    for (auto& a : audio) a.clear();
}

bool open_segments(Shared& sh, const IqStream& stream, std::string& error) {
    for (const BandSegment& plan : sh.setup->segments) {
        auto seg = std::make_unique<Segment>();
        seg->plan = plan;
        seg->band = band_name(plan.dial);
        SlotDecoderSetup ds;
        ds.ft4 = plan.ft4;
        ds.sample_rate = channel_audio_rate;
        ds.start_time = -slot_layout(plan.ft4).before;
        ds.decoder = sh.setup->decoder;
        ds.effort = sh.setup->effort;
        if (!slot_decoder_create(seg->decoder, ds, error)) return false;
        cutter_start(seg->cutter, slot_layout(plan.ft4), channel_audio_rate, stream.start_utc);
        sh.segments.push_back(std::move(seg));
    }
    return true;
}

void close_segments(Shared& sh) {
    for (auto& seg : sh.segments) slot_decoder_destroy(seg->decoder);
}

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads and channelizes until the end; the exit code.
int read_input(Shared& sh, Channelizer& ch, const IqStream& stream, size_t workers) {
    const SkimSetup& s = *sh.setup;
    const long step = std::max(1L, static_cast<long>(read_seconds * stream.rate));
    std::vector<Iq> block(static_cast<size_t>(step));
    std::vector<std::vector<float>> audio;
    long long read_total = 0, audio_done = 0;
    const bool wait = !stream.live && !s.paced;
    const double wall_start = wall_seconds();
    int status = exit_ok;
    for (;;) {
        if (s.stop && s.stop->load()) break;
        std::string error;
        long n = stream.read(stream.context, block.data(), step, error);
        if (n < 0) {
            std::fprintf(sh.err, "bft8 skim: the input failed (%s); skimming ended\n", error.c_str());
            status = exit_file;
            break;
        }
        if (n == 0) break;
        read_total += n;
        const bool enough = s.duration > 0 && static_cast<double>(read_total) >= s.duration * stream.rate;
        const double input_time = static_cast<double>(read_total) / stream.rate;
        if (s.paced && !stream.live) {
            double ahead = input_time - (wall_seconds() - wall_start);
            if (ahead > 0) std::this_thread::sleep_for(std::chrono::duration<double>(ahead));
        }
        double cpu = thread_cpu_seconds();
        channelizer_push(ch, block.data(), n, audio);
        sh.stats.channel_cpu += thread_cpu_seconds() - cpu;
        {
            std::lock_guard<std::mutex> lock(sh.mutex);
            sh.input_utc = stream.start_utc + input_time;
        }
        cut_audio(sh, audio, audio_done, stream.start_utc, workers, wait);
        if (enough) break;
    }
    // The last slots of a recording end with it: silence completes their windows (the slots that
    // had begun but not ended stay open and are not decoded).
    channelizer_flush(ch, audio);
    const size_t tail = static_cast<size_t>(slot_layout(false).after * channel_audio_rate);
    for (auto& a : audio) a.resize(a.size() + tail, 0.0f);
    cut_audio(sh, audio, audio_done, stream.start_utc, workers, true);
    sh.stats.input_seconds = static_cast<double>(read_total) / stream.rate;
    return status;
}

long read_iq_source(void* context, Iq* samples, long max, std::string& error) {
    return iq_read(*static_cast<IqSource*>(context), samples, max, error);
}

}  // namespace

std::string spot_json(const SkimSpot& s) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "\"rf\":%.0f,\"dial\":%.0f,\"snr\":%.1f,\"dt\":%.2f", s.rf, s.dial, s.snr,
                  s.dt);
    return "{\"utc\":" + json_string(utc_iso(s.slot)) + ",\"band\":" + json_string(s.band) + ",\"mode\":\"" +
           (s.ft4 ? "FT4" : "FT8") + "\"," + numbers + ",\"text\":" + json_string(s.text) +
           ",\"receiver\":" + json_string(s.receiver) + "}";
}

IqStream iq_source_stream(IqSource& source) {
    IqStream s;
    s.read = read_iq_source;
    s.context = &source;
    s.rate = source.rate;
    s.centre = source.centre;
    s.start_utc = source.start_utc;
    return s;
}

int skim_loop(const SkimSetup& setup, const IqStream& stream, FILE* out, FILE* err, SkimStats& stats) {
    Shared sh;
    sh.setup = &setup;
    sh.out = out;
    sh.err = err;
    sh.deadlines = stream.live || setup.paced;
    std::string error;
    ChannelizerSetup cs;
    cs.rate = stream.rate;
    cs.centre = stream.centre;
    cs.backend = setup.backend;
    for (const BandSegment& s : setup.segments) cs.dials.push_back(s.dial);
    Channelizer ch;
    if (setup.segments.empty()) {
        std::fprintf(err, "bft8 skim: no FT8 or FT4 segment lies inside the input's band; give --segment\n");
        return exit_usage;
    }
    if (!channelizer_create(ch, cs, error)) {
        std::fprintf(err, "bft8 skim: %s\n", error.c_str());
        return exit_usage;
    }
    if (!open_segments(sh, stream, error)) {
        std::fprintf(err, "bft8 skim: %s\n", error.c_str());
        close_segments(sh);
        return exit_usage;
    }
    std::string note;
    if (!setup.db_path.empty() && !spot_log_open(sh.log, setup.db_path, note, error)) {
        std::fprintf(err, "bft8 skim: cannot open the spot log '%s': %s\n", setup.db_path.c_str(), error.c_str());
        close_segments(sh);
        return exit_file;
    }
    if (!note.empty()) std::fprintf(err, "bft8 skim: %s\n", note.c_str());
    size_t workers =
            setup.threads > 0 ? static_cast<size_t>(setup.threads) : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min(workers, sh.segments.size());
    std::vector<std::thread> pool;
    for (size_t i = 0; i < workers; ++i) pool.emplace_back(worker_main, &sh);
    int status = read_input(sh, ch, stream, workers);
    {
        std::lock_guard<std::mutex> lock(sh.mutex);
        sh.closed = true;
    }
    sh.changed.notify_all();
    for (std::thread& t : pool) t.join();
    if (sh.log.db) {
        SpotLogReport report;
        spot_log_finish(sh.log, report);
        log_outcome(sh, report);
    }
    close_segments(sh);
    stats = sh.stats;
    if (status == exit_ok && sh.log_failed) status = exit_file;
    return status;
}

}  // namespace bft8_cli
