#include "skim_run.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bft8x.h"
#include "channelizer.h"
#include "decode_print.h"
#include "options.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

// IQ read per step: a tenth of a second keeps Ctrl-C prompt and the memory small at any rate.
constexpr double read_seconds = 0.1;
// The collector's nap when no stream had an item: a spot is handed on at most this long after
// its slot was decoded.
constexpr int collect_nap_ms = 10;
// Items taken from a stream at a time.
constexpr int poll_batch = 256;
// How long the end waits at a time for a stream to decode the audio it holds.
constexpr int idle_wait_ms = 1000;
// A transmission on time starts this long after its boundary; a slot whose start the input missed
// is not the skimmer's to decode (the streams skip it too).
constexpr double nominal_start = 0.5;
// Slack in comparing slot boundaries computed two ways.
constexpr double boundary_slack = 1e-3;

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wall_seconds() { return cpu_seconds(CLOCK_MONOTONIC); }

struct Segment {
    BandSegment plan;
    std::string band;
    SlotLayout layout{};
    bft8x_stream* stream = nullptr;  // decoding here; none when publishing
    bool cutting = false;            // windows are cut: to publish, or for the web page's waterfalls
    SlotCutter cutter;
    // Under Shared::mutex: the reader waits on finished, the collector moves it and takes windows.
    double finished = 0;             // boundary of the latest slot decoded or skipped by the stream
    std::deque<SlotWindow> windows;  // cut and waiting for their slot's final pass
    // The collector's alone.
    std::map<double, std::vector<bft8x_record>> pending;  // records by slot until its final pass
    std::map<double, std::vector<int>> pending_ids;       // the id of each, for the updates
    double accounted = 0;                                 // latest slot decoded or reported lost
};

struct Shared {
    const SkimSetup* setup;
    FILE* out;
    FILE* err;
    double start_utc = 0;
    std::vector<std::unique_ptr<Segment>> segments;
    std::mutex mutex;
    std::condition_variable changed;
    double input_utc = 0;   // UTC just after the last sample read
    bool throttle = false;  // a recording read as fast as it goes: stay within the streams' rings
    bool done = false;      // every stream has decoded all its audio: the collector's last round
    SpotLog log;
    bool log_failed = false;
    SkimStats stats;  // the collector's, but channel_cpu and input_seconds (the reader's)
};

std::string segment_name(const Segment& s) {
    return std::to_string(static_cast<long long>(s.plan.dial)) + (s.plan.ft4 ? ":FT4" : ":FT8");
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

// The window cut for the slot, for the web page: older ones (of slots lost) are let go.
SlotWindow take_window(Shared& sh, Segment& seg, double slot) {
    std::lock_guard<std::mutex> lock(sh.mutex);
    while (!seg.windows.empty() && seg.windows.front().boundary < slot - boundary_slack) seg.windows.pop_front();
    SlotWindow w;
    if (!seg.windows.empty() && std::abs(seg.windows.front().boundary - slot) < boundary_slack) {
        w = std::move(seg.windows.front());
        seg.windows.pop_front();
    }
    return w;
}

// One decoded slot's messages, as last measured, handed on as spots: printed, stored in the spot
// log, given to the reporters and the web page.
void emit(Shared& sh, Segment& seg, double slot, const std::vector<bft8x_record>& records, double heard) {
    std::vector<SkimSpot> spots;
    for (const bft8x_record& r : records) {
        SkimSpot s;
        s.slot = slot;
        s.heard = heard;
        s.ft4 = seg.plan.ft4;
        s.dial = seg.plan.dial;
        s.audio = r.freq;
        s.rf = seg.plan.dial + r.freq;
        s.band = seg.band;
        s.snr = r.snr;
        s.dt = r.time - nominal_start;
        s.text = r.text;
        s.receiver = sh.setup->receiver;
        spots.push_back(s);
    }
    for (const SkimSpot& s : spots) print_spot(sh.out, s, sh.setup->json);
    std::fflush(sh.out);
    if (sh.log.db && !spots.empty()) {
        SpotLogReport report;
        log_skim_spots(sh.log, "segment " + segment_name(seg) + " slot " + utc_iso(slot), spots, report);
        log_outcome(sh, report);
    }
    if (sh.setup->on_spots) sh.setup->on_spots(spots);
    if (sh.setup->on_slot) {
        SlotWindow window = take_window(sh, seg, slot);
        if (!window.samples.empty()) sh.setup->on_slot(seg.plan, window, spots);
    }
    sh.stats.slots += 1;
    sh.stats.decodes += static_cast<long long>(spots.size());
}

void report_lost(Shared& sh, const Segment& seg, double slot) {
    sh.stats.late += 1;
    std::fprintf(sh.err, "bft8 skim: segment %s slot %s not decoded: decoding fell behind\n", segment_name(seg).c_str(),
                 utc_hhmmss(slot, seg.plan.ft4).c_str());
    if (sh.setup->on_late) sh.setup->on_late(seg.plan, slot);
}

// Every slot of the input before `slot` not yet decoded is lost: the stream's ring overran (audio
// dropped while decoding was behind) and the slot's audio went with it.
void account_until(Shared& sh, Segment& seg, double slot) {
    const double length = seg.layout.length;
    for (double b = seg.accounted + length; b < slot - boundary_slack; b += length) report_lost(sh, seg, b);
    seg.accounted = std::max(seg.accounted, slot);
}

void slot_finished(Shared& sh, Segment& seg, double slot) {
    {
        std::lock_guard<std::mutex> lock(sh.mutex);
        seg.finished = std::max(seg.finished, slot);
    }
    sh.changed.notify_all();
}

void keep_record(Segment& seg, const bft8x_stream_item& item) {
    std::vector<bft8x_record>& records = seg.pending[item.slot_utc];
    std::vector<int>& ids = seg.pending_ids[item.slot_utc];
    for (size_t i = 0; i < ids.size(); ++i)
        if (item.improves != 0 && ids[i] == item.improves) {
            records[i] = item.record;
            ids[i] = item.id;
            return;
        }
    records.push_back(item.record);
    ids.push_back(item.id);
}

void handle_item(Shared& sh, Segment& seg, const bft8x_stream_item& item, double heard) {
    switch (item.kind) {
        case BFT8X_ITEM_RECORD: keep_record(seg, item); break;
        case BFT8X_ITEM_PASS:
            if (!item.final) break;
            account_until(sh, seg, item.slot_utc);
            emit(sh, seg, item.slot_utc, seg.pending[item.slot_utc], heard);
            seg.pending.erase(item.slot_utc);
            seg.pending_ids.erase(item.slot_utc);
            slot_finished(sh, seg, item.slot_utc);
            break;
        case BFT8X_ITEM_GAP:
        case BFT8X_ITEM_OVERRUN:
            std::fprintf(sh.err, "bft8 skim: segment %s slot %s: %.1f s of audio dropped: decoding fell behind\n",
                         segment_name(seg).c_str(), utc_hhmmss(item.slot_utc, seg.plan.ft4).c_str(), item.seconds);
            break;
        case BFT8X_ITEM_SKIPPED:
            // A slot the input began too late for was never the skimmer's; any other was lost.
            if (item.slot_utc + nominal_start >= sh.start_utc && item.slot_utc > seg.accounted + boundary_slack) {
                account_until(sh, seg, item.slot_utc);
                report_lost(sh, seg, item.slot_utc);
            }
            slot_finished(sh, seg, item.slot_utc);
            break;
        default: break;  // early passes are off
    }
}

// Takes every stream's items until the streams are done; spots are handed on from here alone.
void collector_main(Shared* sh) {
    std::vector<bft8x_stream_item> items(poll_batch);
    for (;;) {
        bool last;
        double heard;
        {
            std::lock_guard<std::mutex> lock(sh->mutex);
            last = sh->done;
            heard = sh->input_utc;
        }
        bool any = false;
        for (auto& seg : sh->segments) {
            int n;
            while ((n = bft8x_stream_poll(seg->stream, items.data(), poll_batch)) > 0) {
                any = true;
                for (int i = 0; i < n; ++i) handle_item(*sh, *seg, items[static_cast<size_t>(i)], heard);
            }
        }
        if (last && !any) return;
        if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(collect_nap_ms));
    }
}

void report_notes(Shared& sh, const Segment& seg, std::vector<CutterNote>& notes) {
    for (const CutterNote& n : notes)
        std::fprintf(sh.err, "bft8 skim: segment %s slot %s: %.1f s of input missing\n", segment_name(seg).c_str(),
                     utc_hhmmss(n.boundary, seg.plan.ft4).c_str(), n.seconds);
    notes.clear();
}

// Cuts the segment's new audio into windows: published at once, or kept for the web page.
void cut(Shared& sh, Segment& seg, const std::vector<float>& audio, double utc) {
    std::vector<SlotWindow> done;
    std::vector<CutterNote> notes;
    cutter_add(seg.cutter, audio.data(), static_cast<long>(audio.size()), utc, done, notes);
    report_notes(sh, seg, notes);
    for (SlotWindow& w : done) {
        if (sh.setup->publish) {
            sh.setup->publish(seg.plan, w);
            std::lock_guard<std::mutex> lock(sh.mutex);
            sh.stats.slots += 1;
        } else {
            std::lock_guard<std::mutex> lock(sh.mutex);
            seg.windows.push_back(std::move(w));
        }
    }
}

// Pushes the segment's new audio (from utc on) into its stream. A recording read as fast as it
// goes waits first until the stream has decoded far enough that the audio fits its ring (two
// slots): at most one slot beyond the window of the next slot due, so no slot is lost.
void push(Shared& sh, Segment& seg, const std::vector<float>& audio, double utc) {
    if (sh.throttle) {
        const double end = utc + static_cast<double>(audio.size()) / channel_audio_rate;
        const double reach = 3 * seg.layout.length + seg.layout.after;
        std::unique_lock<std::mutex> lock(sh.mutex);
        sh.changed.wait(lock, [&] { return end <= seg.finished + reach; });
    }
    bft8x_stream_push(seg.stream, audio.data(), static_cast<int>(audio.size()));
}

void hand_audio(Shared& sh, std::vector<std::vector<float>>& audio, long long& audio_done) {
    if (audio.empty() || audio[0].empty()) return;
    const double utc = sh.start_utc + static_cast<double>(audio_done) / channel_audio_rate;
    for (size_t s = 0; s < sh.segments.size(); ++s) {
        Segment& seg = *sh.segments[s];
        if (seg.cutting) cut(sh, seg, audio[s], utc);  // first: the window waits for its final pass
        if (seg.stream) push(sh, seg, audio[s], utc);
    }
    audio_done += static_cast<long long>(audio[0].size());
    for (auto& a : audio) a.clear();
}

bool open_stream(const SkimSetup& setup, Segment& seg, double start_utc, bft8x_decode_limit* limit,
                 std::string& error) {
    bft8x_config config;
    bft8x_config_init(&config, seg.plan.ft4 ? BFT8X_FT4 : BFT8X_FT8);
    config.sample_rate = channel_audio_rate;
    config.decoder = bft8x_decoder_kind(setup.decoder);
    config.effort = setup.effort;
    int rc = bft8x_stream_create(&config, &seg.stream);
    // Spots come from final passes only; early passes would triple the decoding for nothing.
    if (rc == BFT8X_OK) rc = bft8x_stream_set_options(seg.stream, 0);
    if (rc == BFT8X_OK) rc = bft8x_stream_set_decode_limit(seg.stream, limit);
    if (rc == BFT8X_OK) rc = bft8x_stream_set_time(seg.stream, start_utc);
    if (rc != BFT8X_OK) error = std::string("cannot start a decoding stream: ") + bft8x_strerror(rc);
    return rc == BFT8X_OK;
}

bool open_segments(Shared& sh, bft8x_decode_limit* limit, std::string& error) {
    const SkimSetup& setup = *sh.setup;
    for (const BandSegment& plan : setup.segments) {
        auto seg = std::make_unique<Segment>();
        seg->plan = plan;
        seg->band = band_name(plan.dial);
        seg->layout = slot_layout(plan.ft4);
        const double length = seg->layout.length;
        // The first slot the input holds from its transmissions' start on, less one.
        seg->accounted = std::ceil((sh.start_utc - nominal_start) / length - boundary_slack) * length - length;
        seg->finished = seg->accounted;
        seg->cutting = setup.publish || setup.on_slot;
        if (seg->cutting) cutter_start(seg->cutter, seg->layout, channel_audio_rate, sh.start_utc);
        Segment& s = *seg;
        sh.segments.push_back(std::move(seg));
        if (!setup.publish && !open_stream(setup, s, sh.start_utc, limit, error)) return false;
    }
    return true;
}

void close_segments(Shared& sh) {
    for (auto& seg : sh.segments) bft8x_stream_destroy(seg->stream);
}

// Reads and channelizes until the end; the exit code.
int read_input(Shared& sh, Channelizer& ch, const IqStream& stream) {
    const SkimSetup& s = *sh.setup;
    const long step = std::max(1L, static_cast<long>(read_seconds * stream.rate));
    std::vector<Iq> block(static_cast<size_t>(step));
    std::vector<std::vector<float>> audio;
    long long read_total = 0, audio_done = 0;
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
        double cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        channelizer_push(ch, block.data(), n, audio);
        sh.stats.channel_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
        {
            std::lock_guard<std::mutex> lock(sh.mutex);
            sh.input_utc = stream.start_utc + input_time;
        }
        hand_audio(sh, audio, audio_done);
        if (enough) break;
    }
    // The last slots of a recording end with it: silence completes their windows (the slots that
    // had begun but not ended stay open and are not decoded).
    channelizer_flush(ch, audio);
    const size_t tail = static_cast<size_t>(slot_layout(false).after * channel_audio_rate);
    for (auto& a : audio) a.resize(a.size() + tail, 0.0f);
    hand_audio(sh, audio, audio_done);
    sh.stats.input_seconds = static_cast<double>(read_total) / stream.rate;
    return status;
}

// Waits for every stream to decode the audio it holds, lets the collector take the last items,
// and reports the slots of the input that no stream decoded.
void finish_streams(Shared& sh, std::thread& collector) {
    for (auto& seg : sh.segments)
        if (seg->stream)
            while (bft8x_stream_idle(seg->stream, idle_wait_ms) == 0) {}
    {
        std::lock_guard<std::mutex> lock(sh.mutex);
        sh.done = true;
    }
    if (collector.joinable()) collector.join();
    const double end = sh.start_utc + sh.stats.input_seconds;
    for (auto& seg : sh.segments) {
        if (!seg->stream) continue;
        // The slot after the last whose frames ended with the input.
        const double length = seg->layout.length;
        account_until(sh, *seg, std::floor(end / length + boundary_slack) * length);
    }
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
    sh.start_utc = stream.start_utc;
    sh.throttle = !stream.live && !setup.paced;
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
    // Decoding passes at once across all the segments' streams: one per core (or --threads).
    int workers =
            setup.threads > 0 ? setup.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::min(workers, static_cast<int>(setup.segments.size()));
    bft8x_decode_limit* limit = nullptr;
    if (!setup.publish && bft8x_decode_limit_create(workers, &limit) != BFT8X_OK) {
        std::fprintf(err, "bft8 skim: cannot share the decoders' cores: out of memory\n");
        return exit_usage;
    }
    const auto fail = [&](int code) {
        close_segments(sh);
        bft8x_decode_limit_destroy(limit);
        return code;
    };
    if (!open_segments(sh, limit, error)) {
        std::fprintf(err, "bft8 skim: %s\n", error.c_str());
        return fail(exit_usage);
    }
    std::string note;
    if (!setup.db_path.empty() && !spot_log_open(sh.log, setup.db_path, note, error)) {
        std::fprintf(err, "bft8 skim: cannot open the spot log '%s': %s\n", setup.db_path.c_str(), error.c_str());
        return fail(exit_file);
    }
    if (!note.empty()) std::fprintf(err, "bft8 skim: %s\n", note.c_str());
    const double cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread collector;
    if (!setup.publish) collector = std::thread(collector_main, &sh);
    int status = read_input(sh, ch, stream);
    finish_streams(sh, collector);
    sh.stats.decode_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start - sh.stats.channel_cpu;
    if (sh.log.db) {
        SpotLogReport report;
        spot_log_finish(sh.log, report);
        log_outcome(sh, report);
    }
    fail(0);
    stats = sh.stats;
    if (status == exit_ok && sh.log_failed) status = exit_file;
    return status;
}

}  // namespace bft8_cli
