// bft8 decode: the decodes of every slot of each file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio_source.h"
#include "commands.h"
#include "decode_print.h"
#include "decode_run.h"
#include "config_file.h"
#include "live_options.h"
#include "messages.h"
#include "options.h"
#include "slots.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

// Cuts each audio file into protocol slots, decodes them in parallel batches, and prints the
// decodes in slot order, storing them in a spot log when asked. run_decode parses the arguments
// into one DecodeRequest, which decode_file then reads for each file. decode_file pulls slots from
// a reader, gathers them in two parallel vectors and hands these to finish_batch, which decodes
// them on several threads but names and reports them one by one. Because a single DecodeRun names
// the hashed callsigns of a whole file, batches must be finished in reading order. A file that
// cannot be read does not stop the others, while a failing standard output ends the run.
const char usage[] =
        "usage: bft8 decode [--ft4] [--basic | --deep] [--depth N] [--my-call C [--his-call C [--contact S]]]\n"
        "                   [--json]\n"
        "                   [--start-time UTC] [--slot N] [--raw-rate HZ --raw-format F]\n"
        "                   [--log [--db FILE] [--dial HZ]] [--jobs N] FILE...\n"
        "  Decodes every slot (15 s FT8, 7.5 s FT4) of each audio file and prints one line per decode,\n"
        "  strongest first: slot, SNR dB (in 2500 Hz), time s, frequency Hz and text, tab-separated, and\n"
        "  a1, a2, a3 or a4 for a message decoded with a-priori help (own call, both calls, a whole\n"
        "  expected reply, a CQ call). The time is the start of the transmission after the slot boundary\n"
        "  (0.5 s when sent on time; negative when it began before the boundary: the decoders find\n"
        "  transmissions up to 2.5 s early or late, except the basic FT4 decoder). The slot is its\n"
        "  offset in seconds from the file's start, or its UTC time with --start-time. With several\n"
        "  files each line starts with the file name and a tab.\n"
        "  FILE may be any format libsndfile reads, a FIFO, or - for standard input.\n"
        "  --ft4             FT4 instead of FT8\n"
        "  --basic           the basic decoder only (the spectrogram decoder, fastest)\n"
        "  --deep            the deep decoder (the default is the strongest decoder for the protocol)\n"
        "  --depth N         decoder effort, 1 to 3 (default 3)\n"
        "  --my-call C       own callsign, for a-priori decoding (either case)\n"
        "  --his-call C      callsign of the station being worked (needs --my-call)\n"
        "  --contact S       where the contact with him stands, for the FT8 default decoder: none (the\n"
        "                    default: every message of the contact), called-cq (I called CQ: his call\n"
        "                    with a grid), sent-grid (his report), sent-report (his R and report),\n"
        "                    sent-roger-report (his RRR, RR73 or 73) or sent-rr73 (his 73)\n"
        "  --json            one JSON object per line instead (keys file, slot, utc, decoder, snr,\n"
        "                    time, freq, text, ap, pass, protocol, i3, n3)\n"
        "  --start-time UTC  UTC time of the first sample (2026-12-22T12:00:07Z or 20261222_120007):\n"
        "                    slots then follow the UTC slot boundaries and are named by their time\n"
        "  --slot N          decode only slot N (0 is the first)\n"
        "  --jobs N          slots decoded at once, each on a thread with a decoder of its own (default:\n"
        "                    the machine's cores); the output is the same for any N. On a terminal a\n"
        "                    progress line on standard error shows the slot being read\n"
        "  --raw-rate HZ     the input is headerless mono PCM at HZ (needs --raw-format)\n"
        "  --raw-format F    float32 or int16, little-endian (needs --raw-rate)\n"
        "  --log             also store every decode in the spot log, one transaction per slot, with\n"
        "                    the slot's UTC time (needs --start-time); a spot already logged (same\n"
        "                    slot, protocol, dial and text) is not stored again, and the closing line\n"
        "                    counts the new and the already logged; see 'bft8 spots'\n"
        "  --db FILE         spot log (default $XDG_DATA_HOME/bft8/spots.db or\n"
        "                    ~/.local/share/bft8/spots.db)\n"
        "  --dial HZ         the radio's dial frequency, for the log (14074000, 14.074M or 14074k)\n"
        "  -q, --quiet       no warnings\n"
        "  The configuration file's call stands for --my-call (and its dial for --dial with --log).\n"
        "  A file far above full scale (float samples at 16-bit scale) or far below any recorded\n"
        "  level is decoded with a warning.\n"
        "  Exit status: 0 all files decoded (finding nothing is no error), 2 usage error, 3 a file\n"
        "  could not be read or a slot not stored in the spot log (the other files and slots are still\n"
        "  decoded; a slot the log cannot take at once is tried again later).\n";

// Filled by read_request, with the two log pointers set by run_decode, then passed on as const.
// The log and its report are borrowed: both are locals of run_decode that live until the last file
// is done.
struct DecodeRequest {
    DecodeOptions options;
    RawInput raw;
    SlotTiming timing;
    // -1 stands for all slots; decode_file filters only when the value is 0 or more.
    long long only_slot = -1;
    bool json = false;
    // Set when more than one file is given, which makes the text lines start with the file name.
    // The JSON output does not consult it.
    bool several = false;
    SpotLog* log = nullptr;               // with --log
    SpotLogReport* log_report = nullptr;  // with --log: what the log did, for the closing line
    int threads = 1;                      // slots decoded at once
    double dial = 0;                      // Hz for the log; 0 when not given
};

// More threads than this gain nothing on any machine the tool runs on.
constexpr long long max_jobs = 256;

// Decoders look for signals whose tones lie within 100..3100 Hz.
constexpr double band_top = 3100.0;

// Compares half the file's own rate with the top of the search band: a 6000 Hz file reaches only
// 3000 Hz and is warned about, an 8000 Hz file reaches 4000 Hz and is not. It reads file_rate
// rather than the working rate, since resampling cannot bring back what the file never held.
void warn_about_rate(const AudioSource& source, bool ft4) {
    const double nyquist = source.file_rate / 2.0;
    if (nyquist >= band_top) return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "'%s' is sampled at %d Hz and holds nothing above %.0f Hz: %s signals above that "
                  "(the decoders search up to %.0f Hz) are missed",
                  source.name.c_str(), source.file_rate, nyquist, ft4 ? "FT4" : "FT8", band_top);
    warning("decode", text);
}

// The slot label is either a UTC time or an offset in seconds, so the unit " s" is added only when
// the UTC time is not known.
void warn_about_part(const AudioSource& source, const Slot& slot, const DecodePlace& place, bool ft4) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "'%s' covers only %.1f to %.1f s of the slot at %s%s (a slot is %.1f s): transmissions "
                  "outside that part are missed",
                  source.name.c_str(), slot.held_from, slot.held_to, place.slot.c_str(), place.utc_known ? "" : " s",
                  slot_seconds(ft4));
    warning("decode", text);
}

// Whether standard output still takes what is printed; false with the reason when it does not.
bool stdout_written(std::string& error) {
    // The flush pushes buffered lines out so that a full disk or closed pipe shows up now. ferror
    // also catches a printf that failed earlier, whose error flag stays set even when this flush
    // succeeds.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // An earlier failure may leave only the stream's flag and no errno, so EIO stands in;
    // otherwise the message would give "Success" as the reason.
    error = std::string("cannot write to standard output: ") + std::strerror(errno ? errno : EIO);
    return false;
}

// "1 slot", "2 slots".
std::string counted(long long n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

// Shows what the spot log did and forgets the lines shown; its counts stay for the closing line.
void show_log_report(SpotLogReport& report) {
    for (const std::string& e : report.errors) error_line("decode", e);
    for (const std::string& n : report.notes) status_line("bft8 decode: " + n);
    report.errors.clear();
    report.notes.clear();
}

// Everything that happens to one slot's decodes: printed, then stored in the spot log when asked. A
// slot the log cannot take now waits in its queue: decoding goes on. False with the reason when
// standard output takes no more.
bool report_slot(const std::vector<bft8x_record>& records, const DecodePlace& place, double slot_utc,
                 const DecodeRequest& request, std::string& error) {
    std::vector<Spot> spots;
    for (const auto& r : records) {
        if (request.json)
            std::printf("%s\n", decode_json(r, place).c_str());
        else
            std::printf("%s\n", decode_text_line(r, place, request.several).c_str());
        Spot spot;
        spot.time = slot_utc;
        spot.ft4 = request.options.ft4;
        spot.dial = request.dial;
        spot.snr = r.snr;
        // A transmission decoded at 0.7 s is stored as 0.2 s late.
        spot.dt = r.time - 0.5;  // from the nominal start, as listen logs it
        spot.freq = r.freq;
        spot.text = r.text;
        spots.push_back(spot);
    }
    // Clears any value left by unrelated calls, so that stdout_written does not give a stale errno
    // as the reason.
    errno = 0;
    // Printing is checked before storing: when standard output fails, this slot's spots do not
    // reach the log.
    if (!stdout_written(error)) return false;
    if (!request.log) return true;
    spot_log_store(*request.log, "slot " + place.slot + " of '" + *place.file + "'", std::move(spots),
                   *request.log_report);
    show_log_report(*request.log_report);
    return true;
}

// Audio above this peak (+40 dB) is far beyond full scale (1.0): most often float samples written at the
// scale of 16-bit integers.
constexpr double loud_peak = 100.0;
// Audio whose RMS stays below this (-100 dBFS) holds nothing a sound card records.
constexpr double quiet_rms = 1e-5;

// Tracks a file's level and warns once when it is far outside the range audio files use.
struct LevelWatch {
    // peak is the largest absolute sample and energy the sum of squares; both run over all slots
    // watched in a file, so the RMS taken at the end covers the decoded slots together.
    double peak = 0, energy = 0;
    long long count = 0;
    // Set by the loud warning, and also silences the quiet check at the end of the file.
    bool warned = false;
};

// Called once per slot. The level keeps accumulating, but the warning comes at the first slot that
// takes the peak over the limit. A peak of 32768 gives 20 * log10(32768), reported as 90 dB above
// full scale.
void watch_level(LevelWatch& watch, const std::vector<float>& samples, const std::string& name) {
    for (float v : samples) {
        const double a = std::fabs(static_cast<double>(v));
        // NaN and infinite samples are left out, since one of them would spoil the peak or the
        // energy for the rest of the file. They still count in watch.count.
        if (std::isfinite(a)) watch.peak = std::max(watch.peak, a), watch.energy += a * a;
    }
    watch.count += static_cast<long long>(samples.size());
    if (watch.warned || watch.peak <= loud_peak) return;
    char text[320];
    std::snprintf(text, sizeof text,
                  "'%s' reaches %.3g, %.0f dB above full scale (1.0): are float samples written at 16-bit "
                  "scale? (divide them by 32768)",
                  name.c_str(), watch.peak, 20 * std::log10(watch.peak));
    warning("decode", text);
    watch.warned = true;
}

// Needs the whole file's level, so decode_file calls it after the last batch. An RMS of 1e-6 is
// -120 dBFS and warns; 1e-4 is -80 dBFS and does not.
void warn_if_quiet(const LevelWatch& watch, const std::string& name) {
    // Pure digital silence, with a peak of 0, gives no warning; returning here also keeps log10
    // from being called on zero below.
    if (watch.warned || watch.count == 0 || watch.peak == 0) return;
    const double rms = std::sqrt(watch.energy / static_cast<double>(watch.count));
    if (rms >= quiet_rms) return;
    char text[320];
    std::snprintf(text, sizeof text,
                  "'%s' is very quiet: RMS %.0f dBFS, peak %.0f dBFS (audio from a sound card sits far higher); "
                  "is it scaled down by mistake?",
                  name.c_str(), 20 * std::log10(rms), 20 * std::log10(watch.peak));
    warning("decode", text);
}

// "[2/5] name: slot 12 of 240" on a terminal, rewritten in place.
struct Progress {
    bool shown = false;
    std::string prefix;    // "[i/n] name"
    // Stays -1 when the length is not known, for which show_progress leaves out the "of N" part.
    long long slots = -1;  // in the file, when its length is known
};

// The carriage return and the erase sequence replace the previous text in place. No newline is
// written, so run_decode has to erase the line when the file is done. Slots are counted from 0
// inside and shown from 1, so index 11 appears as slot 12.
void show_progress(const Progress& p, int slot) {
    if (!p.shown) return;
    if (p.slots > 0)
        std::fprintf(stderr, "\r\033[K%s: slot %d of %lld", p.prefix.c_str(), slot + 1, p.slots);
    else
        std::fprintf(stderr, "\r\033[K%s: slot %d", p.prefix.c_str(), slot + 1);
    std::fflush(stderr);
}

// Slots decoded together: enough to keep every thread busy, few enough to bound the memory held.
constexpr size_t slots_per_thread = 3;
// Upper bound, in bytes, on the samples one batch is estimated to hold; batch_size divides it by
// the size of a slot.
constexpr double batch_bytes = 512e6;

// Takes the smaller of three slots per thread and what the memory bound allows, but at least one.
// At 12000 Hz a slot is reckoned as 19 s of floats, 912000 bytes, so memory allows 561 slots: 8
// threads get a batch of 24, while 256 threads would want 768 and get 561.
size_t batch_size(int threads, int rate) {
    // Uses the longer FT8 slot for both protocols and adds 4 s for audio held beyond the slot
    // itself, so an FT4 slot is overestimated and its batch stays well inside the bound.
    const double slot_bytes = (slot_seconds(false) + 4.0) * rate * sizeof(float);
    const size_t by_memory = static_cast<size_t>(std::max(1.0, batch_bytes / slot_bytes));
    return std::max<size_t>(1, std::min(static_cast<size_t>(threads) * slots_per_thread, by_memory));
}

// The slots read so far, and where each is.
struct PendingSlot {
    // Its samples have been moved into the BatchSlot at the same index; what is still used here is
    // the slot's UTC time. Entry i of the pending vector and entry i of the jobs vector must
    // describe the same slot, so both are filled and cleared together.
    Slot slot;
    DecodePlace place;
};

// Decodes a batch, then reports each slot in order; false with error on a failure.
bool finish_batch(std::vector<PendingSlot>& pending, std::vector<BatchSlot>& jobs, DecodeRun& namer,
                  const DecodeRequest& request, int rate, std::string& error, bool& output) {
    // Only this step uses several threads. Naming and reporting below run in this thread in slot
    // order, which keeps the output independent of the number of threads.
    decode_batch(request.options, rate, jobs, request.threads);
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Slots before the failed one have already been printed and handed to the log by now;
        // those after it in the batch are dropped. The comma sets the error and then returns
        // false.
        if (!jobs[i].ok) return error = jobs[i].error, false;
        // Must go through the slots in order, because a callsign heard in one slot can name a hash
        // in a later one.
        name_records(namer, jobs[i].records);
        if (!report_slot(jobs[i].records, pending[i].place, pending[i].slot.utc, request, error))
            return output = true, false;
    }
    pending.clear();
    jobs.clear();
    return true;
}

// Decodes every slot of one file (or the one asked for); false with error when the file fails.
// output is set when it failed because standard output did.
bool decode_file(const std::string& file, const DecodeRequest& request, Progress& progress, std::string& error,
                 bool& output) {
    AudioSource source;
    if (!open_audio(file, request.raw, source, error)) return false;
    warn_about_rate(source, request.options.ft4);
    // Sets source.rate, which the decoder, the batch size and the slot reader work with from here
    // on, so it has to come before them.
    if (!set_working_rate(source, decode_rate(source.file_rate), error)) return false;
    // Only feeds the progress line. A file of 61 s holds 4.07 FT8 slots of 15 s and is shown as 5,
    // since a partial slot counts too. Without a known length the total stays -1.
    if (source.file_frames > 0)
        progress.slots = static_cast<long long>(std::ceil(static_cast<double>(source.file_frames) / source.file_rate /
                                                          slot_seconds(request.options.ft4)));
    // One object names the hashed callsigns of the whole file, so a callsign heard in one slot names
    // its hash in the next.
    DecodeRun namer;
    if (!start_run(namer, request.options, source.rate, error)) return false;
    SlotReader reader;
    start_slots(reader, source, request.timing);
    const size_t batch = batch_size(request.threads, source.rate);
    std::vector<PendingSlot> pending;
    std::vector<BatchSlot> jobs;
    LevelWatch level;
    Slot slot;
    bool found_slot = false;
    // next_slot returns false both at the end of the audio and on a failure. The two are told
    // apart after the loop by whether error holds text, so error must be empty when decode_file is
    // entered.
    while (next_slot(reader, slot, error)) {
        // Earlier slots are still read to reach the one asked for, but they are neither decoded
        // nor measured for level.
        if (request.only_slot >= 0 && slot.index != request.only_slot) continue;
        found_slot = true;
        show_progress(progress, slot.index);
        DecodePlace place;
        // Only a pointer is kept; the string is an element of run_decode's argument list, which
        // outlives the batch.
        place.file = &file;
        place.slot = slot_label(slot, request.timing);
        place.slot_offset = slot.offset;
        place.utc_known = request.timing.utc_known;
        if (!slot_is_whole(slot, request.options.ft4)) warn_about_part(source, slot, place, request.options.ft4);
        // Has to come before the samples are moved into the job, which leaves slot.samples without
        // its contents.
        watch_level(level, slot.samples, source.name);
        jobs.emplace_back();
        jobs.back().samples = std::move(slot.samples);
        pending.push_back({std::move(slot), place});
        // A full batch is finished at once, which empties both vectors and bounds the memory held
        // while a long file is read.
        if (jobs.size() >= batch && !finish_batch(pending, jobs, namer, request, source.rate, error, output))
            return false;
        // The slot asked for has been queued, so the rest of the file need not be read.
        if (request.only_slot >= 0) break;
    }
    if (!error.empty()) return false;
    // Decodes what is left over after the last full batch, including the single slot of --slot.
    // With 50 slots and a batch of 24, this call handles the last 2.
    if (!finish_batch(pending, jobs, namer, request, source.rate, error, output)) return false;
    if (!found_slot) {
        error = "it holds no slot " + std::to_string(request.only_slot) + " (slots are counted from 0)";
        return false;
    }
    warn_if_quiet(level, source.name);
    return true;
}

// Reads the options into request; false with the reason of a usage error.
bool read_request(const ParsedArgs& parsed, DecodeRequest& request, std::string& error) {
    // Reads the options after apply_config has added the configured ones. The order matters in
    // places: the contact check needs his call, and the lead needs the protocol, decoder and calls
    // already set in options.
    DecodeOptions& options = request.options;
    options.ft4 = has_option(parsed, "--ft4");
    request.json = has_option(parsed, "--json");
    const bool basic = has_option(parsed, "--basic"), deep = has_option(parsed, "--deep");
    if (basic && deep) return error = "--basic and --deep exclude each other", false;
    options.decoder = basic ? DecoderChoice::basic : deep ? DecoderChoice::deep : DecoderChoice::best;
    if (const std::string* v = option_value(parsed, "--depth")) {
        long long depth = 0;
        // The range is checked while parsing, so 0, 4 or text that is no number is refused here
        // and the narrowing to int below cannot overflow.
        if (!parse_int(*v, 1, 3, depth)) return error = "--depth wants 1, 2 or 3, not '" + *v + "'", false;
        options.effort = static_cast<int>(depth);
    }
    if (const std::string* v = option_value(parsed, "--my-call")) options.my_call = capitals(*v);
    if (const std::string* v = option_value(parsed, "--his-call")) options.his_call = capitals(*v);
    if (!check_calls(options.my_call, options.his_call, error)) return false;
    if (const std::string* v = option_value(parsed, "--contact"))
        if (!read_contact(*v, options.his_call, options.contact, error)) return false;
    if (!read_raw_options(parsed, request.raw, error)) return false;
    request.timing.ft4 = options.ft4;
    // The lead is how far before the slot boundary a slot's audio begins. The reader gets it
    // through timing and the decoder gets its negative as start_time, so that both agree on where
    // zero is: a lead of 2.5 s would give a start time of -2.5 s. Changing one without the other
    // would shift every reported time.
    request.timing.lead = decode_lead(options);
    options.start_time = -request.timing.lead;
    if (!read_start_time_option(parsed, request.timing.start_utc, request.timing.utc_known, error)) return false;
    // hardware_concurrency may return 0 when the number is not known, so at least one thread is
    // used.
    request.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (const std::string* v = option_value(parsed, "--jobs")) {
        long long jobs = 0;
        if (!parse_int(*v, 1, max_jobs, jobs))
            return error = "--jobs wants 1 to " + std::to_string(max_jobs) + " threads, not '" + *v + "'", false;
        request.threads = static_cast<int>(jobs);
    }
    if (const std::string* v = option_value(parsed, "--slot")) {
        if (!parse_int(*v, 0, 1000000000, request.only_slot))
            return error = "--slot wants a slot number from 0, not '" + *v + "'", false;
    }
    // Values from the configuration file can pass for options here, which is why run_decode asks
    // for the configured dial only when --log is present: otherwise a configured dial would make a
    // plain decode fail with this error.
    if (!has_option(parsed, "--log") && (option_value(parsed, "--db") || option_value(parsed, "--dial")))
        return error = "--db and --dial go with --log", false;
    if (has_option(parsed, "--log") && !request.timing.utc_known)
        return error = "--log needs --start-time, so that each decode is stored with its slot's UTC time", false;
    if (!read_dial_option(parsed, request.dial, error)) return false;
    if (parsed.positional.empty()) return error = "no audio file given", false;
    request.several = parsed.positional.size() > 1;
    return true;
}

}  // namespace

// Returns the exit status: a usage error ends it before any file is opened, while a file that
// fails only marks the status and lets the loop go on.
int run_decode(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    // The flag beside each name says whether the option takes a value.
    const std::vector<OptionDef> known_options = {
            {"--ft4", false},       {"--basic", false}, {"--deep", false},      {"--depth", true}, {"--my-call", true},
            {"--his-call", true},   {"--json", false},  {"--start-time", true}, {"--slot", true},  {"--raw-rate", true},
            {"--raw-format", true}, {"--log", false},   {"--db", true},         {"--dial", true},  {"--contact", true},
            {"--jobs", true},       {"--help", false},  {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("decode", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    // The station's own callsign from the configuration file, and its dial for the log.
    std::vector<std::string> configured = {"call"};
    if (has_option(parsed, "--log")) configured.push_back("dial");
    DecodeRequest request;
    // The configuration is applied first, so that read_request sees a configured call as if it had
    // been given on the command line. The || stops at the first failure, whose reason is in error.
    if (!apply_config(parsed, configured, error) || !read_request(parsed, request, error))
        return usage_error("decode", error, usage);
    // Warns only when the call was typed on the command line. A call that comes from the
    // configuration file has an origin, and its owner should not be warned at each run with
    // --basic.
    if (request.options.decoder == DecoderChoice::basic && !request.options.my_call.empty() &&
        config_origin("--my-call").empty())
        warning("decode",
                "the basic decoder makes no a-priori assumptions: --my-call and --his-call have no effect "
                "with --basic");
    SpotLog log;
    SpotLogReport log_report;
    std::string log_path;
    if (has_option(parsed, "--log")) {
        if (!read_db_option(parsed, log_path, error)) return usage_error("decode", error, usage);
        std::string note;
        // The log is opened before any decoding, so a path that cannot be written is reported at
        // once and not after a long run.
        if (!spot_log_open(log, log_path, note, error)) {
            error_line("decode", "cannot write the spot log '" + log_path + "': " + error);
            return exit_file;
        }
        if (!note.empty()) status_line("bft8 decode: the spot log '" + log_path + "' " + note);
        request.log = &log;
        request.log_report = &log_report;
    }

    const auto& files = parsed.positional;
    // Checks standard error, where the progress line goes, so the line still shows when the
    // decodes are piped elsewhere.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    int status = exit_ok;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        Progress progress;
        progress.shown = terminal;
        progress.prefix = (files.size() > 1 ? "[" + std::to_string(i + 1) + "/" + std::to_string(files.size()) + "] "
                                            : std::string()) +
                          (file == "-" ? std::string("standard input") : file);
        // decode_file takes leftover text in error as a read failure, so the message of a failed
        // file must not carry over to the next one.
        error.clear();
        bool output = false;
        bool ok = decode_file(file, request, progress, error, output);
        // Erases the progress line first, so that an error message does not land on the end of it.
        if (terminal) std::fputs("\r\033[K", stderr);
        if (output) {
            // Nothing more can be shown: the other files are not decoded for nobody.
            error_line("decode", error);
            // The failure has been reported, so the stream's error flag is reset.
            clearerr(stdout);
            status = exit_file;
            break;
        }
        if (!ok) {
            error_line("decode",
                       "cannot read '" + (file == "-" ? std::string("standard input") : file) + "': " + error);
            status = exit_file;
        }
    }
    // Also reached after the break above, so slots already handed to the log are finished even
    // when standard output has failed.
    if (request.log) {
        spot_log_finish(log, log_report);
        show_log_report(log_report);
        std::string closing = "bft8 decode: spot log '" + log_path + "': " + counted(log_report.added, "new spot") +
                              " stored, " + std::to_string(log_report.already) + " already logged";
        if (log_report.lost > 0) closing += ", " + counted(log_report.lost, "slot") + " not stored";
        status_line(closing);
        // Decodes that were printed but not stored still make the run fail, so that a script can
        // notice the gap in the log.
        if (log_report.lost > 0) status = exit_file;
    }
    return status;
}

}  // namespace bft8_cli
