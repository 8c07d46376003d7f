// bft8 waterfall: a slot's spectrogram as a PNG, with every decode drawn where it lies.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio_file.h"
#include "commands.h"
#include "audio_source.h"
#include "decode_run.h"
#include "messages.h"
#include "options.h"
#include "slots.h"
#include "waterfall.h"

namespace bft8_cli {

namespace {

const char usage[] =
        "usage: bft8 waterfall [--ft4] [--slot N] [--jobs N] FILE -o OUT.png\n"
        "  Draws FILE from 100 to 3100 Hz (frequency across, time down) and a labelled box over every\n"
        "  message the basic decoder or the strongest decoder (bft8 decode's default) finds: the whole\n"
        "  recording, each slot boundary marked, or with --slot N that slot alone. A recording longer\n"
        "  than an hour of slots is drawn one slot at a time.\n"
        "  --ft4        an FT4 recording\n"
        "  --slot N     draw slot N only (0 is the first), as bft8 decode --slot counts them\n"
        "  --jobs N     slots decoded at once (default: the machine's cores)\n"
        "  -o FILE      the picture to write: a PNG file (name ending in .png), or - for standard output\n"
        "  -q, --quiet  no status line\n"
        "  FILE may be - for standard input. The status line goes to standard error.\n"
        "  Exit status: 0 written, 2 usage error, 3 a file cannot be read or written.\n";

// The slots a whole-recording picture takes: an hour of FT8 (two of FT4).
constexpr size_t most_slots = 240;
// Bounds only what --jobs accepts; the default taken from the machine's core count is not held to
// it.
constexpr long long max_jobs = 256;

// The picture is PNG only: a name promising another format would hold bytes it does not name.
bool png_name(const std::string& path) {
    // "-" stands for standard output and has no extension to check.
    if (path == "-") return true;
    // Without this test a shorter path would make size() - 4 wrap round, and substr would throw.
    // The name ".png" itself, exactly four characters, passes.
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // tolower is undefined for negative values other than EOF, so a byte above 127 must go through
    // unsigned char first. The folding lets "OUT.PNG" pass.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// Every distinct decode of a slot once: the basic decoder's, then those only the strongest decoder
// found; placed at their start from the first sample drawn.
void add_marks(const std::vector<bft8x_record>& basic, const std::vector<bft8x_record>& best, double offset,
               std::vector<WaterfallMark>& marks) {
    // The last field is the highlight flag: false for what the basic decoder found, true for what
    // only the strongest one found. A time is counted from its slot's boundary, so a decode at 0.5
    // s in the second FT8 slot (offset 15) is placed at 15.5 s.
    for (const auto& d : basic) marks.push_back({offset + d.time, d.freq, d.text, false});
    for (const auto& d : best) {
        // Two decodes count as the same when their texts match; time and frequency are not
        // compared, so the basic decoder's position is the one drawn. Repeats within one list are
        // not merged here.
        bool seen = false;
        for (const auto& b : basic) seen = seen || std::strcmp(b.text, d.text) == 0;
        if (!seen) marks.push_back({offset + d.time, d.freq, d.text, true});
    }
}

// The slots to draw, read at 12000 Hz: each slot's decoding window (with the lead before it) and
// the drawn audio, slot after slot from the first slot boundary.
struct Drawing {
    // Runs parallel to offsets: entry i of both belongs to the same slot. The samples here still
    // include the lead, unlike the drawn audio below.
    std::vector<BatchSlot> jobs;
    std::vector<double> offsets;  // s from the first sample drawn to each slot boundary
    std::vector<float> samples;   // 12000 Hz, from the first slot's boundary
};

// Fills d with the whole recording when only_slot is negative, otherwise with that slot alone. On
// success d holds at least one slot, which run_waterfall relies on when it takes offsets.back().
bool read_slots(const std::string& file, bool ft4, double lead, long long only_slot, Drawing& d, std::string& error) {
    AudioSource source;
    if (!open_audio(file, RawInput{}, source, error) || !set_working_rate(source, 12000, error)) return false;
    SlotTiming timing;
    timing.ft4 = ft4;
    timing.lead = lead;
    SlotReader reader;
    start_slots(reader, source, timing);
    // The window of a slot begins this many samples before its boundary, so this is also the index
    // of the boundary within slot.samples.
    const size_t lead_samples = static_cast<size_t>(std::lround(lead * 12000));
    const size_t slot_samples = static_cast<size_t>(std::lround(slot_seconds(ft4) * 12000));
    Slot slot;
    // The loop ends both at the end of the recording and on a read failure. Only the text in error
    // tells them apart, so error must be empty on entry and is tested after the loop.
    while (next_slot(reader, slot, error)) {
        // Skipped slots are passed over before the limit is tested, so --slot can reach slot 5000
        // of a long recording although a full picture stops at 240.
        if (only_slot >= 0 && slot.index != only_slot) continue;
        // Tested before the slot is added: exactly 240 slots are accepted, and the 241st causes
        // the refusal.
        if (d.jobs.size() == most_slots)
            return error = "it holds more than " + std::to_string(most_slots) +
                           " slots, more than one picture shows: draw them one at a time with --slot N",
                   false;
        // A single slot is drawn with the second after it, where late transmissions end.
        const size_t drawn = only_slot >= 0 ? slot.samples.size() : lead_samples + slot_samples;
        // Both ends are clamped because a window may be shorter than its nominal length. Since
        // drawn is never below lead_samples, or is the full size, from cannot pass to; a window
        // shorter than the lead adds nothing to the picture.
        const size_t from = std::min(lead_samples, slot.samples.size());
        const size_t to = std::min(drawn, slot.samples.size());
        d.samples.insert(d.samples.end(), slot.samples.begin() + static_cast<long>(from),
                         slot.samples.begin() + static_cast<long>(to));
        // Must be computed before the job is added, while jobs.size() is still this slot's place
        // in the picture: 0, 15 and 30 s for three FT8 slots. With --slot the offset is 0 whatever
        // the slot's number.
        d.offsets.push_back(static_cast<double>(d.jobs.size()) * slot_seconds(ft4));
        d.jobs.emplace_back();
        // The move comes last because the drawn part was copied out of slot.samples just above.
        d.jobs.back().samples = std::move(slot.samples);
        if (only_slot >= 0) break;
    }
    if (!error.empty()) return false;
    if (d.jobs.empty())
        return error = "it holds no slot " + std::to_string(only_slot) + " (slots are counted from 0)", false;
    return true;
}

// Decodes every slot with one decoder, in slot order for the names of hashed callsigns.
bool decode_drawing(Drawing& d, const DecodeOptions& options, int threads, std::vector<std::vector<bft8x_record>>& out,
                    std::string& error) {
    // Works on copies of the samples, so d keeps its audio for the second decoder. On success out
    // has one list of records per slot, in the order of d.jobs.
    std::vector<BatchSlot> jobs(d.jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].samples = d.jobs[i].samples;
    decode_batch(options, 12000, jobs, threads);
    // The slots are decoded on several threads, but one namer then goes through the results one by
    // one, carrying its state from slot to slot. Naming inside the threads would make the outcome
    // depend on which slot finished first.
    DecodeRun namer;
    if (!start_run(namer, options, 12000, error)) return false;
    out.clear();
    for (BatchSlot& job : jobs) {
        // One failed slot fails the whole picture; out then holds only the slots before it, and
        // the caller must not use it.
        if (!job.ok) return error = job.error, false;
        name_records(namer, job.records);
        out.push_back(std::move(job.records));
    }
    return true;
}

}  // namespace

// Reads the audio once and decodes it twice, first with the strongest decoder and then with the
// basic one, before merging both results into marks. Nothing is written until both passes have
// succeeded.
int run_waterfall(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> known_options = {{"--ft4", false}, {"-o", true},     {"--output", true},
                                                  {"--slot", true}, {"--jobs", true}, {"--help", false},
                                                  {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("waterfall", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    const bool ft4 = has_option(parsed, "--ft4");
    const std::string* out = option_value(parsed, "-o");
    // When both spellings are given, --output wins over -o, whatever their order.
    if (const std::string* o = option_value(parsed, "--output")) out = o;
    if (!out || out->empty()) return usage_error("waterfall", "no output file given (-o OUT.png)", usage);
    if (!png_name(*out))
        return usage_error("waterfall",
                           "the waterfall is written as PNG only: name the file '.png', not '" + *out + "'", usage);
    if (parsed.positional.size() != 1)
        return usage_error("waterfall", parsed.positional.empty() ? "no audio file given" : "one audio file at a time",
                           usage);
    const std::string& file = parsed.positional[0];
    // -1 means the whole recording. The option accepts no negative number, so the two cannot be
    // confused.
    long long only_slot = -1;
    if (const std::string* v = option_value(parsed, "--slot")) {
        if (!parse_int(*v, 0, 1000000000, only_slot))
            return usage_error("waterfall", "--slot wants a slot number from 0, not '" + *v + "'", usage);
    }
    // hardware_concurrency may return 0 when the core count is unknown, hence the floor of one
    // thread.
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (const std::string* v = option_value(parsed, "--jobs")) {
        long long jobs = 0;
        if (!parse_int(*v, 1, max_jobs, jobs))
            return usage_error("waterfall",
                               "--jobs wants 1 to " + std::to_string(max_jobs) + " threads, not '" + *v + "'", usage);
        threads = static_cast<int>(jobs);
    }

    DecodeOptions options;
    options.ft4 = ft4;
    options.decoder = DecoderChoice::best;
    const double lead = decode_lead(options);
    // The first sample of a window lies lead seconds before the slot boundary, so time starts at
    // minus that and the boundary falls at 0, which is what the offsets in add_marks expect.
    options.start_time = -lead;
    Drawing drawing;
    std::vector<std::vector<bft8x_record>> best, basic;
    bool ok = read_slots(file, ft4, lead, only_slot, drawing, error) &&
              decode_drawing(drawing, options, threads, best, error);
    if (ok) {
        // The basic FT4 decoder takes no audio before the boundary: it gets the slot from there on.
        options.decoder = DecoderChoice::basic;
        const double basic_lead = decode_lead(options);
        options.start_time = -basic_lead;
        // The windows were cut with the strongest decoder's lead, so the basic one drops the
        // difference: 0.5 s would be 6000 samples. The basic lead must not be the longer one,
        // since a negative count turned into size_t would erase the whole window.
        const size_t skip = static_cast<size_t>(std::lround((lead - basic_lead) * 12000));
        // Shortens the stored windows in place, so the strongest decoder has to run before this.
        // The drawn audio in drawing.samples is a separate copy and stays as it was.
        for (BatchSlot& job : drawing.jobs)
            job.samples.erase(job.samples.begin(),
                              job.samples.begin() + static_cast<long>(std::min(skip, job.samples.size())));
        ok = decode_drawing(drawing, options, threads, basic, error);
    }
    if (!ok) {
        error_line("waterfall", "cannot read '" + file + "': " + error);
        return exit_file;
    }
    std::vector<WaterfallMark> marks;
    // Both lists and the offsets have one entry per slot, so a single index serves all three.
    for (size_t i = 0; i < best.size(); ++i) add_marks(basic[i], best[i], drawing.offsets[i], marks);
    WaterfallPicture picture;
    picture.ft4 = ft4;
    picture.seconds = static_cast<double>(drawing.samples.size()) / 12000.0;
    // A whole recording ends where its audio ends, but no later than the end of the last slot.
    // Three FT8 slots with only 10 s of audio in the last give min(40, 45) = 40 s.
    picture.seconds =
            only_slot >= 0 ? slot_seconds(ft4) : std::min(picture.seconds, drawing.offsets.back() + slot_seconds(ft4));
    const std::string which =
            only_slot >= 0 ? "slot " + std::to_string(only_slot)
                           : std::to_string(drawing.jobs.size()) + (drawing.jobs.size() == 1 ? " slot" : " slots");
    picture.title =
            file + ": " + (ft4 ? "FT4" : "FT8") + ", " + which + ", " + std::to_string(marks.size()) + " decoded";
    picture.highlight_legend = "orange: found by the strongest decoder only";
    if (!render_waterfall(drawing.samples, picture, marks, *out, error)) {
        error_line("waterfall", "cannot write '" + *out + "': " + error);
        return exit_file;
    }
    status_line((*out == "-" ? std::string("standard output") : *out) + ": " + std::to_string(marks.size()) +
                " decodes drawn");
    return exit_ok;
}

}  // namespace bft8_cli
