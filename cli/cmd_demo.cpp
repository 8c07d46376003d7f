// bft8 demo: a busy synthetic slot, decoded by both decoders, with the messages sent set against
// what each decoder reported.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio_file.h"
#include "audio_source.h"
#include "commands.h"
#include "decode_print.h"
#include "decode_run.h"
#include "demo_slot.h"
#include "options.h"
#include "waterfall.h"

namespace bft8_cli {

namespace {

// Builds a synthetic slot of known messages, decodes it with two decoders, and compares what was
// sent with what came back. run_demo drives the steps in a fixed order: make the folder,
// synthesise, write the WAV, read it back, decode twice, match, print the table, draw the
// waterfall. DemoResult carries the sent signals, both lists of decodes and the matching between
// them from step to step. The matching has to run after both decodes and before the table, which
// relies on its indices and its used flags.
const char usage[] =
        "usage: bft8 demo [--ft4] [--seed N] [--out DIR]\n"
        "  Synthesises a 15 s FT8 slot (7.5 s FT4 slot with --ft4) holding about 20 messages of every\n"
        "  kind at SNRs from -20 to +10 dB in seeded noise, writes it as a WAV file, decodes it with the\n"
        "  basic decoder and with the strongest one (what bft8 decode runs by default), prints what was\n"
        "  sent against what was decoded, and draws the slot's waterfall as a PNG.\n"
        "  --ft4      an FT4 slot\n"
        "  --seed N   seed of the placement and the noise (default 1)\n"
        "  --out DIR  folder for the WAV and PNG files (default bft8-demo, created if missing)\n";

// Sample rate in Hz for both the synthesis and the WAV file; the two must agree, or the tones
// would shift when the file is read back.
constexpr int demo_rate = 12000;
// The strongest decoder is told the QSO the slot carries, so a-priori decoding has something to find.
const char demo_my_call[] = "AA1AA";
const char demo_his_call[] = "W9XYZ";

// Hashed callsigns come back in angle brackets; a decode is the sent message when the rest agrees.
std::string without_brackets(const std::string& s) {
    // Drops the brackets wherever they stand, so "<AA1AA> W9XYZ" and "AA1AA W9XYZ" compare as
    // equal. find_decode applies it to both sides.
    std::string out;
    for (char c : s)
        if (c != '<' && c != '>') out += c;
    return out;
}

// Index of the decode carrying the sent text, or -1; each decode is used at most once.
int find_decode(const std::vector<bft8x_record>& lines, std::vector<bool>& used, const std::string& text) {
    // Takes the first unused match in decode order. If the same text was sent twice but decoded
    // once, the first signal gets the decode and the second gets -1. used must be as long as
    // lines.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!used[i] && without_brackets(lines[i].text) == without_brackets(text)) {
            used[i] = true;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Formats one decoder's columns. The dashes take the same widths as the numbers, 6 + 1 + 7 + 1 + 9
// = 24 characters, which is also the width of the header's column, so a missed message keeps the
// table aligned.
std::string cell(const std::vector<bft8x_record>& records, int index, bool with_ap) {
    char buf[64];
    if (index < 0) {
        std::snprintf(buf, sizeof buf, "%6s %7s %9s", "-", "-", "-");
    } else {
        const bft8x_record& d = records[static_cast<size_t>(index)];
        // An ap of 2 gives " a2"; 0 means no a-priori help and leaves the text empty.
        std::string ap = d.ap > 0 ? " a" + std::to_string(d.ap) : "";
        std::snprintf(buf, sizeof buf, "%6.1f %7.2f %9.1f%s", static_cast<double>(d.snr), static_cast<double>(d.time),
                      static_cast<double>(d.freq), with_ap ? ap.c_str() : "");
    }
    return buf;
}

// Creates only the last part of the path: with "a/b" and no "a", mkdir fails and its reason is
// returned.
bool make_folder(const std::string& dir, std::string& error) {
    if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        // EEXIST is also given for a plain file of that name, so the type is checked. stat follows
        // symbolic links, so a link to a folder is accepted.
        struct stat st {};
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        error = "exists and is not a folder";
        return false;
    }
    error = std::strerror(errno);
    return false;
}

struct DemoResult {
    std::vector<DemoSignal> signals;
    std::vector<bft8x_record> basic, best;
    // Runs parallel to signals, so entry i belongs to signal i.
    std::vector<int> basic_match, best_match;  // per signal: index into basic / best, or -1
    // Runs parallel to basic and best; entries still false after matching are decodes that no sent
    // message accounts for.
    std::vector<bool> basic_used, best_used;
};

// Expects empty match vectors, since it appends one entry per signal; a second call on the same
// result would break their alignment with signals.
void match_decodes(DemoResult& r) {
    r.basic_used.assign(r.basic.size(), false);
    r.best_used.assign(r.best.size(), false);
    for (const auto& s : r.signals) {
        r.basic_match.push_back(find_decode(r.basic, r.basic_used, s.text));
        r.best_match.push_back(find_decode(r.best, r.best_used, s.text));
    }
}

void print_table(const DemoResult& r) {
    std::printf("\n%-24s %6s %6s %8s | %-24s | %s\n", "", "", "", "", "basic decoder", "strongest decoder");
    std::printf("%-24s %6s %6s %8s | %6s %7s %9s | %6s %7s %9s %s\n", "sent", "SNR", "start", "freq", "SNR", "time",
                "freq", "SNR", "time", "freq", "ap");
    int decoded_basic = 0, decoded_best = 0, decoded_any = 0, strong = 0, strong_missed = 0;
    for (size_t i = 0; i < r.signals.size(); ++i) {
        const DemoSignal& s = r.signals[i];
        std::printf("%-24s %6.1f %6.2f %8.1f | %s | %s\n", s.text.c_str(), s.snr_db, s.start_seconds, s.frequency,
                    cell(r.basic, r.basic_match[i], false).c_str(), cell(r.best, r.best_match[i], true).c_str());
        // Each bool adds 0 or 1 to the counts below. A message found by both decoders counts once
        // in decoded_any, so that figure can be lower than the sum of the other two.
        bool b = r.basic_match[i] >= 0, d = r.best_match[i] >= 0;
        decoded_basic += b;
        decoded_best += d;
        decoded_any += b || d;
        // Signals of -15 dB and up are tallied apart, and one counts as missed only if neither
        // decoder found it. With 12 such signals and 1 missed, the summary says 11 of 12 decoded.
        if (s.snr_db >= -15.0) {
            ++strong;
            strong_missed += !(b || d);
        }
    }
    bool any_extra = false;
    // any_extra is captured by reference and shared by both calls, so the heading is printed once,
    // before the first extra of either decoder.
    auto print_extras = [&](const std::vector<bft8x_record>& records, const std::vector<bool>& used, const char* name) {
        for (size_t i = 0; i < records.size(); ++i) {
            if (used[i]) continue;
            if (!any_extra) std::printf("\ndecoded but not sent:\n");
            any_extra = true;
            std::printf("  %-9s %s\n", name, record_fields(records[i]).c_str());
        }
    };
    print_extras(r.basic, r.basic_used, "basic");
    print_extras(r.best, r.best_used, "strongest");
    if (!any_extra) std::printf("\ndecoded but not sent: none\n");
    size_t n = r.signals.size();
    std::printf("\ndecoded: basic %d of %zu, strongest %d of %zu, either %d of %zu\n", decoded_basic, n, decoded_best,
                n, decoded_any, n);
    std::printf("at -15 dB or above: %d of %d decoded, %d missed\n", strong - strong_missed, strong, strong_missed);
    std::printf(
            "times: the start of each transmission after the slot boundary, as sent and as decoded;\n"
            "SNRs are in the 2500 Hz reference band.\n");
}

std::vector<WaterfallMark> demo_marks(const DemoResult& r) {
    std::vector<WaterfallMark> marks;
    // The last field is the highlight: false here, and true for the marks that only the strongest
    // decoder adds.
    for (const auto& d : r.basic) marks.push_back({d.time, d.freq, d.text, false});
    // Decodes the basic decoder also found are already drawn.
    for (const auto& d : r.best) {
        bool seen = false;
        // Compares the text alone, so a difference in time or frequency between the two decoders
        // does not draw a second mark.
        for (const auto& b : r.basic) seen = seen || std::strcmp(b.text, d.text) == 0;
        if (seen) continue;
        std::string label = d.text;
        if (d.ap > 0) label += "  a" + std::to_string(d.ap);
        marks.push_back({d.time, d.freq, label, true});
    }
    return marks;
}

// Decodes the slot as a station would that has been on the band before: its callsign table already
// knows the callsigns of the messages sent, so the hashed ones among them are named.
bool decode_demo(const Audio& audio, const DecodeOptions& options, const std::vector<DemoSignal>& signals,
                 std::vector<bft8x_record>& records, std::string& error) {
    // Each call starts a fresh run, so the second decoder gains nothing from what the first one
    // heard.
    DecodeRun run;
    if (!start_run(run, options, audio.sample_rate, error)) return false;
    // Has to precede decode_slot, or the hashed callsigns would have no names to be matched with.
    for (const auto& s : signals)
        if (!learn_text(run, s.text)) return error = "cannot pack '" + s.text + "'", false;
    return decode_slot(run, audio.samples, records, error);
}

}  // namespace

// Failures end the demo at the step where they happen, so files written before that stay in the
// folder.
int run_demo(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> known_options = {
            {"--ft4", false}, {"--seed", true}, {"--out", true}, {"--help", false}, {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("demo", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    if (!parsed.positional.empty())
        return usage_error("demo", "unexpected argument '" + parsed.positional[0] + "'", usage);
    const bool ft4 = has_option(parsed, "--ft4");
    unsigned long long seed = 1;
    if (const std::string* v = option_value(parsed, "--seed"))
        if (!parse_uint64(*v, seed)) return usage_error("demo", "--seed wants a whole number, not '" + *v + "'", usage);
    std::string dir = "bft8-demo";
    if (const std::string* v = option_value(parsed, "--out")) dir = *v;
    // An empty folder name would turn the stem into a path in the root folder, such as
    // "/demo-ft8-seed1".
    if (dir.empty()) return usage_error("demo", "--out wants a folder", usage);
    if (!make_folder(dir, error)) {
        std::fprintf(stderr, "bft8 demo: cannot make the folder '%s': %s\n", dir.c_str(), error.c_str());
        return exit_file;
    }
    // With the defaults this gives bft8-demo/demo-ft8-seed1. Protocol and seed are in the name, so
    // runs that differ in either keep separate files.
    const std::string stem = dir + "/demo-" + (ft4 ? "ft4" : "ft8") + "-seed" + std::to_string(seed);
    const std::string wav = stem + ".wav", png = stem + ".png";

    DemoResult r;
    // The same seed goes to the choice of signals and to the synthesis, so one number reproduces
    // the whole slot.
    r.signals = demo_signals(ft4, seed);
    std::vector<float> slot;
    if (!synthesise_slot(r.signals, ft4, demo_rate, seed, slot, error)) {
        std::fprintf(stderr, "bft8 demo: %s\n", error.c_str());
        return exit_refused;
    }
    if (!write_audio(wav, slot, demo_rate, SampleFormat::float32, error)) {
        std::fprintf(stderr, "bft8 demo: cannot write '%s': %s\n", wav.c_str(), error.c_str());
        return exit_file;
    }
    // Decode what the file holds, as `bft8 decode` would.
    Audio audio;
    if (!read_audio(wav, 16.0, audio, error)) {
        std::fprintf(stderr, "bft8 demo: cannot read '%s': %s\n", wav.c_str(), error.c_str());
        return exit_file;
    }
    std::printf("%s demo slot, seed %llu: %zu messages in seeded noise at %d Hz, SNR -20 to +10 dB\n",
                ft4 ? "FT4" : "FT8", seed, r.signals.size(), demo_rate);
    DecodeOptions basic;
    basic.ft4 = ft4;
    basic.decoder = DecoderChoice::basic;
    if (!decode_demo(audio, basic, r.signals, r.basic, error)) {
        std::fprintf(stderr, "bft8 demo: %s\n", error.c_str());
        return exit_file;
    }
    // The decoder field is left at its default, and the two calls allow a-priori decoding; the
    // basic options above set neither call.
    DecodeOptions best;
    best.ft4 = ft4;
    best.my_call = demo_my_call;
    best.his_call = demo_his_call;
    std::printf("strongest decoder: effort 3, my call %s, his call %s\n", demo_my_call, demo_his_call);
    if (!decode_demo(audio, best, r.signals, r.best, error)) {
        std::fprintf(stderr, "bft8 demo: %s\n", error.c_str());
        return exit_file;
    }
    match_decodes(r);
    print_table(r);

    WaterfallPicture picture;
    picture.ft4 = ft4;
    picture.title = std::string(ft4 ? "FT4" : "FT8") + " demo slot, seed " + std::to_string(seed) + ": " +
                    std::to_string(r.signals.size()) + " messages sent";
    // Describes the marks whose highlight flag demo_marks sets to true, so the two must change
    // together.
    picture.highlight_legend = "orange: found by the strongest decoder only";
    // Drawn last, from the same samples that were decoded; if it fails, the table has already been
    // printed.
    if (!render_waterfall(audio.samples, picture, demo_marks(r), png, error)) {
        std::fprintf(stderr, "bft8 demo: cannot write '%s': %s\n", png.c_str(), error.c_str());
        return exit_file;
    }
    std::printf("\nslot audio: %s\nwaterfall:  %s\n", wav.c_str(), png.c_str());
    return exit_ok;
}

}  // namespace bft8_cli
