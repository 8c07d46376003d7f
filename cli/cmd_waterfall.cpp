// bft8 waterfall: a slot's spectrogram as a PNG, with every decode drawn where it lies.
#include <cstdio>

#include "audio_file.h"
#include "commands.h"
#include "decode_run.h"
#include "options.h"
#include "resample.h"
#include "waterfall.h"

namespace bft8_cli {

namespace {

const char usage[] =
    "usage: bft8 waterfall [--ft4] FILE -o OUT.png\n"
    "  Draws the first slot of FILE from 100 to 3100 Hz (frequency across, time down) and a labelled\n"
    "  box over every message the basic decoder (and for FT8 the deep decoder) finds.\n"
    "  --ft4     an FT4 slot\n"
    "  -o FILE   the PNG to write\n";

// Every distinct decode once: the basic decoder's, then those only the deep decoder found.
std::vector<WaterfallMark> marks_for(const std::vector<DecodeLine>& basic, const std::vector<DecodeLine>& deep,
                                     bool ft4) {
    std::vector<WaterfallMark> marks;
    // The basic decoder's time is one symbol after the start of the transmission.
    const double symbol = ft4 ? 0.048 : 0.16;
    for (const auto& d : basic) marks.push_back({d.time - symbol, d.freq, d.text, false});
    for (const auto& d : deep) {
        bool seen = false;
        for (const auto& b : basic) seen = seen || b.text == d.text;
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
    if (parsed.positional.size() != 1)
        return usage_error("waterfall", parsed.positional.empty() ? "no audio file given" : "one audio file at a time", usage);
    const std::string& file = parsed.positional[0];

    Audio audio;
    if (!read_audio(file, 16.0, audio, error)) {
        std::fprintf(stderr, "bft8 waterfall: cannot read '%s': %s\n", file.c_str(), error.c_str());
        return exit_file;
    }
    DecodeOptions options;
    options.ft4 = ft4;
    std::vector<DecodeLine> basic, deep;
    std::vector<float> samples_12k;
    bool ok = decode_audio(audio, options, basic, error) && resample(audio.samples, audio.sample_rate, 12000, samples_12k, error);
    if (ok && !ft4) {
        options.deep = true;
        ok = decode_audio(audio, options, deep, error);
    }
    if (!ok) {
        std::fprintf(stderr, "bft8 waterfall: cannot read '%s': %s\n", file.c_str(), error.c_str());
        return exit_file;
    }
    std::vector<WaterfallMark> marks = marks_for(basic, deep, ft4);
    WaterfallPicture picture;
    picture.ft4 = ft4;
    picture.title = file + ": " + (ft4 ? "FT4" : "FT8") + ", " + std::to_string(marks.size()) + " decoded";
    if (!ft4) picture.highlight_legend = "orange: found by the deep decoder only";
    if (!render_waterfall(samples_12k, picture, marks, *out, error)) {
        std::fprintf(stderr, "bft8 waterfall: cannot write '%s': %s\n", out->c_str(), error.c_str());
        return exit_file;
    }
    std::printf("%s: %zu decodes drawn\n", out->c_str(), marks.size());
    return exit_ok;
}

}  // namespace bft8_cli
