// bft8 waterfall: a slot's spectrogram as a PNG, with every decode drawn where it lies.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "audio_file.h"
#include "commands.h"
#include "audio_source.h"
#include "decode_run.h"
#include "messages.h"
#include "options.h"
#include "resample.h"
#include "waterfall.h"

namespace bft8_cli {

namespace {

const char usage[] =
        "usage: bft8 waterfall [--ft4] FILE -o OUT.png\n"
        "  Draws the first slot of FILE from 100 to 3100 Hz (frequency across, time down) and a labelled\n"
        "  box over every message the basic decoder or the strongest decoder (bft8 decode's default) finds.\n"
        "  --ft4        an FT4 slot\n"
        "  -o FILE      the picture to write: a PNG file (name ending in .png), or - for standard output\n"
        "  -q, --quiet  no status line\n"
        "  FILE may be - for standard input. The status line goes to standard error.\n"
        "  Exit status: 0 written, 2 usage error, 3 a file cannot be read or written.\n";

// The picture is PNG only: a name promising another format would hold bytes it does not name.
bool png_name(const std::string& path) {
    if (path == "-") return true;
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// Every distinct decode once: the basic decoder's, then those only the strongest decoder found.
std::vector<WaterfallMark> marks_for(const std::vector<bft8x_record>& basic, const std::vector<bft8x_record>& best) {
    std::vector<WaterfallMark> marks;
    for (const auto& d : basic) marks.push_back({d.time, d.freq, d.text, false});
    for (const auto& d : best) {
        bool seen = false;
        for (const auto& b : basic) seen = seen || std::strcmp(b.text, d.text) == 0;
        if (!seen) marks.push_back({d.time, d.freq, d.text, true});
    }
    return marks;
}

}  // namespace

int run_waterfall(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> known_options = {
            {"--ft4", false}, {"-o", true}, {"--output", true}, {"--help", false}, {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("waterfall", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    const bool ft4 = has_option(parsed, "--ft4");
    const std::string* out = option_value(parsed, "-o");
    if (const std::string* o = option_value(parsed, "--output")) out = o;
    if (!out || out->empty()) return usage_error("waterfall", "no output file given (-o OUT.png)", usage);
    if (!png_name(*out))
        return usage_error("waterfall",
                           "the waterfall is written as PNG only: name the file '.png', not '" + *out + "'", usage);
    if (parsed.positional.size() != 1)
        return usage_error("waterfall", parsed.positional.empty() ? "no audio file given" : "one audio file at a time",
                           usage);
    const std::string& file = parsed.positional[0];

    Audio audio;
    if (!read_audio(file, 16.0, audio, error)) {
        error_line("waterfall", "cannot read '" + file + "': " + error);
        return exit_file;
    }
    DecodeOptions options;
    options.ft4 = ft4;
    options.decoder = DecoderChoice::basic;
    std::vector<bft8x_record> basic, best;
    std::vector<float> samples_12k;
    bool ok = decode_samples(audio.samples, audio.sample_rate, options, basic, error) &&
              resample(audio.samples, audio.sample_rate, 12000, samples_12k, error);
    if (ok) {
        options.decoder = DecoderChoice::best;
        ok = decode_samples(audio.samples, audio.sample_rate, options, best, error);
    }
    if (!ok) {
        error_line("waterfall", "cannot read '" + file + "': " + error);
        return exit_file;
    }
    std::vector<WaterfallMark> marks = marks_for(basic, best);
    WaterfallPicture picture;
    picture.ft4 = ft4;
    picture.title = file + ": " + (ft4 ? "FT4" : "FT8") + ", " + std::to_string(marks.size()) + " decoded";
    picture.highlight_legend = "orange: found by the strongest decoder only";
    if (!render_waterfall(samples_12k, picture, marks, *out, error)) {
        error_line("waterfall", "cannot write '" + *out + "': " + error);
        return exit_file;
    }
    status_line((*out == "-" ? std::string("standard output") : *out) + ": " + std::to_string(marks.size()) +
                " decodes drawn");
    return exit_ok;
}

}  // namespace bft8_cli
