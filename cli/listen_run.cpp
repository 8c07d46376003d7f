#include "listen_run.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "commands.h"
#include "decode_print.h"
#include "options.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

// Blocks of a tenth of a second: Ctrl-C is noticed at once and the clock is read often.
constexpr double block_seconds = 0.1;
// How long the printing thread waits for items before it looks at the stop flag again.
constexpr int print_wait_ms = 100;
// Lost audio below this is the gap a forward drift correction leaves.
constexpr double least_reported_loss = 0.05;
// A recording read faster than real time is pushed in runs of this much audio, each followed by a
// wait until the stream has decoded it: far less than the two slots its ring holds, and long enough
// that the worker's naps between reads of the ring cost little (waiting after every block made a
// slot take 0.8 s longer).
constexpr double replay_run_seconds = 2.0;
// How long that wait lasts before it looks at the stop flag again.
constexpr int decoder_wait_ms = 200;
// How long the end of listening waits for the last slots' passes.
constexpr int final_wait_ms = 120000;

// Terminal colours for lines that must catch the eye.
const char* const own_call_colour = "\033[1;31m";  // bold red: a call to or from the own station
const char* const cq_colour = "\033[1;32m";        // bold green: a CQ call
const char* const colour_off = "\033[0m";

std::string slot_name(double boundary, bool ft4) { return utc_hhmmss(boundary, ft4); }

struct Printer {
    const ListenSetup* setup = nullptr;
    bft8x_stream* stream = nullptr;
    FILE* out = nullptr;
    FILE* err = nullptr;
    bool colour = false;  // out is a terminal and the lines are text
    SpotLog log;
    SpotLogReport log_report;  // its counts over the session, lost slots among them
    std::string calls_path;
    ListenStats stats;
    std::map<double, std::map<std::string, bft8x_record>> slots;  // latest record of each message
    std::map<double, double> pass_seconds;                        // per slot, summed
    std::map<double, double> dials;                               // Hz of each slot's dial, once read
    const std::atomic<bool>* capture_done = nullptr;
    bool heard_any = false;               // an item has come
    std::atomic<bool> out_failed{false};  // standard output takes no more: listening ends
};

// The dial of a slot: read from the radio when the slot's first item comes, else as given.
double slot_dial(Printer& p, double slot) {
    auto known = p.dials.find(slot);
    if (known != p.dials.end()) return known->second;
    const ListenSetup& s = *p.setup;
    const double dial = s.read_dial ? s.read_dial(s.dial_context) : s.dial;
    p.dials[slot] = dial;
    return dial;
}

bool has_word(const std::string& text, const std::string& word) {
    if (word.empty()) return false;
    std::istringstream words(text);
    for (std::string w; words >> w;)
        if (w == word || w == "<" + word + ">") return true;
    return false;
}

void print_record(Printer& p, const bft8x_stream_item& item) {
    const ListenSetup& s = *p.setup;
    const bft8x_record& r = item.record;
    const double dt = r.time - 0.5;  // records give the start after the slot boundary; on time is 0.5 s
    if (s.json) {
        const double dial_hz = slot_dial(p, item.slot_utc);
        std::string dial = dial_hz > 0 ? std::to_string(static_cast<long long>(dial_hz)) : "null";
        std::fprintf(p.out,
                     "{\"utc\":%s,\"protocol\":\"%s\",\"dial\":%s,\"snr\":%.1f,\"dt\":%.2f,"
                     "\"freq\":%.1f,\"text\":%s,\"ap\":%d,\"final\":%s,\"id\":%d,\"amends\":%d}\n",
                     json_string(utc_iso(item.slot_utc)).c_str(), s.ft4 ? "FT4" : "FT8", dial.c_str(), r.snr, dt,
                     r.freq, json_string(r.text).c_str(), r.ap, item.final ? "true" : "false", item.id, item.improves);
        return;
    }
    const char* colour = nullptr;
    if (p.colour) {
        if (has_word(r.text, s.my_call))
            colour = own_call_colour;
        else if (std::strncmp(r.text, "CQ ", 3) == 0)
            colour = cq_colour;
    }
    if (colour) std::fputs(colour, p.out);
    std::fprintf(p.out, "%s\t%.1f\t%.2f\t%.1f\t%s", slot_name(item.slot_utc, s.ft4).c_str(), r.snr, dt, r.freq, r.text);
    if (r.ap) std::fprintf(p.out, "\ta%d", r.ap);
    if (item.improves)
        std::fputs("\tamended", p.out);
    else if (!item.final)
        std::fputs("\tearly", p.out);
    if (colour) std::fputs(colour_off, p.out);
    std::fputc('\n', p.out);
}

// Shows what the spot log did and forgets the lines shown.
void show_log_report(Printer& p) {
    for (const std::string& e : p.log_report.errors) std::fprintf(p.err, "bft8 listen: %s\n", e.c_str());
    for (const std::string& n : p.log_report.notes) std::fprintf(p.err, "bft8 listen: %s\n", n.c_str());
    p.log_report.errors.clear();
    p.log_report.notes.clear();
}

void store_slot(Printer& p, double boundary, const std::map<std::string, bft8x_record>& records) {
    if (p.setup->db_path.empty()) return;
    std::vector<Spot> spots;
    for (const auto& entry : records) {
        const bft8x_record& r = entry.second;
        Spot spot;
        spot.time = boundary;
        spot.ft4 = p.setup->ft4;
        spot.dial = slot_dial(p, boundary);
        spot.snr = r.snr;
        spot.dt = r.time - 0.5;
        spot.freq = r.freq;
        spot.text = r.text;
        spots.push_back(spot);
    }
    // A slot the log cannot take now waits in its queue and is tried again with a later slot.
    spot_log_store(p.log, "slot " + slot_name(boundary, p.setup->ft4), std::move(spots), p.log_report);
    show_log_report(p);
}

// Writes the stream's callsign table beside the spot log: to a temporary file first, renamed over
// the old one, so that a process killed meanwhile leaves the previous table whole.
void save_callsigns(Printer& p) {
    if (p.calls_path.empty()) return;
    const int size = bft8x_stream_save_callsigns(p.stream, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> text(static_cast<size_t>(size));
    if (bft8x_stream_save_callsigns(p.stream, text.data(), size) != size) return;
    const std::string temporary = p.calls_path + ".new";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return;
    const bool written = std::fwrite(text.data(), 1, static_cast<size_t>(size - 1), f) == static_cast<size_t>(size - 1);
    if (std::fclose(f) == 0 && written) std::rename(temporary.c_str(), p.calls_path.c_str());
}

void restore_callsigns(Printer& p) {
    if (p.calls_path.empty()) return;
    std::ifstream in(p.calls_path, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    if (bft8x_stream_restore_callsigns(p.stream, t.data(), static_cast<int>(t.size())) < 0)
        std::fprintf(p.err, "bft8 listen: the callsign table %s is damaged; starting with an empty one\n",
                     p.calls_path.c_str());
}

// The watcher's view of an item listen reports; records and passes come with their slot's dial.
void notify(Printer& p, const bft8x_stream_item& item) {
    if (!p.setup->on_item) return;
    const bool of_slot = item.kind == BFT8X_ITEM_RECORD || item.kind == BFT8X_ITEM_PASS;
    p.setup->on_item(item, of_slot ? slot_dial(p, item.slot_utc) : 0);
}

void print_slot(Printer& p, const bft8x_stream_item& item) {
    const ListenSetup& s = *p.setup;
    const std::string name = slot_name(item.slot_utc, s.ft4);
    const int decodes = item.messages;
    if (s.json) {
        std::fprintf(p.out,
                     "{\"utc\":%s,\"protocol\":\"%s\",\"slot\":{\"decodes\":%d,\"level_db\":%.1f,\"clipped\":%s,"
                     "\"silent\":%s,\"clock_offset\":%s}}\n",
                     json_string(utc_iso(item.slot_utc)).c_str(), s.ft4 ? "FT4" : "FT8", decodes, item.level_db,
                     item.clipped ? "true" : "false", item.silent ? "true" : "false",
                     item.clock_uncertainty >= 0 ? std::to_string(item.clock_offset).c_str() : "null");
    } else {
        std::fprintf(p.out, "%s\tslot\t%d decodes\tlevel %.1f dB", name.c_str(), decodes, item.level_db);
        if (item.clock_uncertainty >= 0)
            std::fprintf(p.out, "\tclock %+.2f s +- %.2f", item.clock_offset, item.clock_uncertainty);
        if (item.clipped) std::fputs("\tCLIPPING", p.out);
        if (item.silent) std::fputs("\tSILENT", p.out);
        std::fputc('\n', p.out);
    }
    if (item.clipped)
        std::fprintf(p.err, "bft8 listen: slot %s: the input clips (peak %.2f): turn the level down\n", name.c_str(),
                     item.peak);
    if (item.silent)
        std::fprintf(p.err, "bft8 listen: slot %s: the input is silent (%.0f dB)\n", name.c_str(), item.level_db);
}

void finish_slot(Printer& p, const bft8x_stream_item& item) {
    print_slot(p, item);
    auto& records = p.slots[item.slot_utc];
    store_slot(p, item.slot_utc, records);
    save_callsigns(p);
    const SlotLayout t = slot_layout(p.setup->ft4);
    const double wall = clock_now(p.setup->clock) - (item.slot_utc + t.length + t.after);
    const double cpu = p.pass_seconds[item.slot_utc] + item.seconds;
    ListenStats& s = p.stats;
    s.slots += 1;
    s.decodes += static_cast<int>(records.size());
    s.cpu_total += cpu;
    s.cpu_worst = std::max(s.cpu_worst, cpu);
    s.wall_total += wall;
    s.wall_worst = std::max(s.wall_worst, wall);
    notify(p, item);
    p.slots.erase(item.slot_utc);
    p.pass_seconds.erase(item.slot_utc);
    p.dials.erase(item.slot_utc);
}

void handle(Printer& p, const bft8x_stream_item& item) {
    const bool ft4 = p.setup->ft4;
    const bool first_item = !p.heard_any;
    p.heard_any = true;
    switch (item.kind) {
        case BFT8X_ITEM_RECORD:
            print_record(p, item);
            p.slots[item.slot_utc][item.record.text] = item.record;
            notify(p, item);
            break;
        case BFT8X_ITEM_PASS:
            if (item.final)
                finish_slot(p, item);
            else
                p.pass_seconds[item.slot_utc] += item.seconds;
            break;
        case BFT8X_ITEM_GAP:
            // The sample clock's drift corrections leave gaps of a few samples, not worth a word.
            if (item.seconds < least_reported_loss) break;
            std::fprintf(p.err, "bft8 listen: slot %s: %.1f s of audio lost, the rest decoded\n",
                         slot_name(item.slot_utc, ft4).c_str(), item.seconds);
            notify(p, item);
            break;
        case BFT8X_ITEM_OVERRUN:
            std::fprintf(p.err, "bft8 listen: decoding falls behind: %.1f s of audio dropped in slot %s\n",
                         item.seconds, slot_name(item.slot_utc, ft4).c_str());
            notify(p, item);
            break;
        case BFT8X_ITEM_LATE:
            std::fprintf(p.err, "bft8 listen: decoding falls behind: the early pass at %.1f s of slot %s skipped\n",
                         item.audio_end, slot_name(item.slot_utc, ft4).c_str());
            notify(p, item);
            break;
        case BFT8X_ITEM_SKIPPED:
            // The slot listening began in: the start line has named the first slot decoded.
            if (first_item) break;
            std::fprintf(p.err, "bft8 listen: slot %s dropped: its audio did not begin before its transmissions\n",
                         slot_name(item.slot_utc, ft4).c_str());
            notify(p, item);
            break;
        default: break;
    }
    if ((std::fflush(p.out) != 0 || std::ferror(p.out)) && !p.out_failed) {
        std::fprintf(p.err, "bft8 listen: cannot write to standard output: the decodes of slot %s on are lost\n",
                     slot_name(item.slot_utc, ft4).c_str());
        p.out_failed = true;
    }
}

void printer_main(Printer* p) {
    bft8x_stream_item items[64];
    for (;;) {
        const bool done = p->capture_done->load();
        bft8x_stream_wait(p->stream, print_wait_ms);
        int n;
        while ((n = bft8x_stream_poll(p->stream, items, 64)) > 0)
            for (int i = 0; i < n; ++i) handle(*p, items[i]);
        // Done once capture has ended, the stream has decoded all it was given and all is printed.
        if (done && bft8x_stream_idle(p->stream, 0) == 1 && bft8x_stream_wait(p->stream, 0) == 0) break;
    }
    // Slots cut short by the end of listening are stored with what their early passes showed.
    for (const auto& slot : p->slots)
        if (!slot.second.empty()) store_slot(*p, slot.first, slot.second);
    save_callsigns(*p);
}

// Captures until stop, end or failure, pushing every block into the stream; returns the exit code.
int capture(const ListenSetup& s, const CaptureSource& source, bft8x_stream* stream, FILE* err,
            const std::atomic<bool>& out_failed) {
    const long frames = std::max(1L, static_cast<long>(block_seconds * source.rate));
    std::vector<float> block(static_cast<size_t>(frames));
    SampleClock sample_clock;
    sample_clock.rate = source.rate;
    const double length = slot_layout(s.ft4).length;
    const long run_frames = static_cast<long>(replay_run_seconds * source.rate);
    long unsettled = 0;  // frames pushed since the last wait for the decoder
    bool started = false;
    while ((!s.stop || !s.stop->load()) && !out_failed.load()) {
        bool overrun = false;
        std::string error;
        ReadResult r = source.read(source.context, block.data(), frames, overrun, error);
        if (r == ReadResult::ended) return exit_ok;
        if (r == ReadResult::failed) {
            std::fprintf(err, "bft8 listen: the sound device stopped delivering audio (%s); listening ended\n",
                         error.c_str());
            return exit_device;
        }
        BlockTime when = place_block(sample_clock, clock_now(s.clock), frames, source.latency);
        if (!started) {
            started = true;
            bft8x_stream_set_time(stream, when.utc);
            // The first slot the stream decodes: the one whose transmissions have not yet begun.
            const double boundary = slot_boundary(when.utc, length);
            const double first = when.utc <= boundary + 0.5 ? boundary : boundary + length;
            std::fprintf(err, "bft8 listen: listening from %s UTC; first slot %s\n", utc_hhmmss(when.utc, true).c_str(),
                         slot_name(first, s.ft4).c_str());
        } else if (when.jump != 0) {
            bft8x_stream_set_time(stream, when.utc);
            if (when.jump > 0)
                std::fprintf(err, "bft8 listen: %.1f s of audio missing before %s (audio lost or the clock stepped)\n",
                             when.jump, utc_hhmmss(when.utc, true).c_str());
            else
                std::fprintf(err, "bft8 listen: the clock stepped back %.1f s at %s\n", -when.jump,
                             utc_hhmmss(when.utc, true).c_str());
        }
        if (overrun)
            std::fprintf(err, "bft8 listen: input overrun in slot %s: audio lost\n",
                         slot_name(slot_boundary(when.utc, length), s.ft4).c_str());
        bft8x_stream_push(stream, block.data(), static_cast<int>(frames));
        if (s.audio_copy) audio_ring_push(*s.audio_copy, when.utc, block.data(), frames);
        unsettled += frames;
        if (source.wait_for_decoder && unsettled >= run_frames) {
            while (bft8x_stream_idle(stream, decoder_wait_ms) == 0 && (!s.stop || !s.stop->load())) {}
            unsettled = 0;
        }
    }
    return exit_ok;
}

// The stream for the setup at the source's rate; false with a reason.
bool open_stream(const ListenSetup& setup, int rate, bft8x_stream*& stream, std::string& error) {
    if (!check_calls(setup.my_call, setup.his_call, error)) return false;
    bft8x_config config;
    bft8x_config_init(&config, setup.ft4 ? BFT8X_FT4 : BFT8X_FT8);
    config.sample_rate = rate;
    config.decoder = bft8x_decoder_kind(setup.decoder);
    config.effort = setup.effort;
    int rc = bft8x_stream_create(&config, &stream);
    if (rc == BFT8X_OK && !setup.my_call.empty())
        rc = bft8x_stream_set_calls(stream, setup.my_call.c_str(),
                                    setup.his_call.empty() ? nullptr : setup.his_call.c_str());
    if (rc == BFT8X_OK) rc = bft8x_stream_set_contact(stream, setup.contact);
    if (rc != BFT8X_OK) {
        error = bft8x_strerror(rc);
        bft8x_stream_destroy(stream);
        stream = nullptr;
        return false;
    }
    return true;
}

}  // namespace

std::string callsign_file_path(const std::string& db_path) {
    const size_t slash = db_path.find_last_of('/');
    const size_t dot = db_path.find_last_of('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? db_path.substr(0, dot) : db_path) + ".calls";
}

int listen_loop(const ListenSetup& setup, const CaptureSource& source, FILE* out, FILE* err, ListenStats& stats) {
    std::string error;
    bft8x_stream* stream = nullptr;
    if (!open_stream(setup, source.rate, stream, error)) {
        std::fprintf(err, "bft8 listen: %s\n", error.c_str());
        return exit_usage;
    }
    std::atomic<bool> capture_done{false};
    Printer p;
    p.setup = &setup;
    p.stream = stream;
    p.out = out;
    p.err = err;
    p.colour = !setup.json && isatty(fileno(out)) == 1;
    p.capture_done = &capture_done;
    if (!setup.db_path.empty()) {
        std::string note;
        p.log.busy_ms = setup.log_busy_ms;
        if (!spot_log_open(p.log, setup.db_path, note, error)) {
            std::fprintf(err, "bft8 listen: cannot write the spot log '%s': %s\n", setup.db_path.c_str(),
                         error.c_str());
            bft8x_stream_destroy(stream);
            return exit_file;
        }
        if (!note.empty())
            std::fprintf(err, "bft8 listen: the spot log '%s' %s\n", setup.db_path.c_str(), note.c_str());
        p.calls_path = callsign_file_path(setup.db_path);
        restore_callsigns(p);
    }
    std::thread printing(printer_main, &p);
    int status = capture(setup, source, stream, err, p.out_failed);
    // The passes the audio so far makes due run to their end; a slot cut short keeps the lines its
    // early passes gave, but is not decoded on silence.
    bft8x_stream_idle(stream, final_wait_ms);
    capture_done = true;
    printing.join();
    bft8x_stream_destroy(stream);
    if (!setup.db_path.empty()) {
        spot_log_finish(p.log, p.log_report);
        show_log_report(p);
    }
    stats = p.stats;
    if (status == exit_ok && (p.log_report.lost > 0 || p.out_failed.load())) status = exit_file;
    return status;
}

}  // namespace bft8_cli
