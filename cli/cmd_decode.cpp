// bft8 decode: the library's decoded lines for one slot of each file.
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "audio_file.h"
#include "commands.h"
#include "decode_run.h"
#include "options.h"

namespace bft8_cli {

namespace {

const char usage[] =
    "usage: bft8 decode [--ft4] [--deep [--depth N] [--my-call C] [--his-call C]] [--json] FILE...\n"
    "  Decodes the first slot (15 s FT8, 7.5 s FT4) of each audio file and prints the library's\n"
    "  lines: SNR dB, time s, frequency Hz and text, tab-separated (the deep decoder adds a1, a2 or\n"
    "  a3 for a-priori decodes). With several files each line starts with the file name and a tab.\n"
    "  --ft4         FT4 instead of FT8\n"
    "  --deep        the deep FT8 decoder (audio converted to 12000 Hz as needed)\n"
    "  --depth N     deep decoder effort, 1 to 3 (default 3)\n"
    "  --my-call C   own callsign, for a-priori decoding\n"
    "  --his-call C  callsign of the station being worked (needs --my-call)\n"
    "  --json        one JSON object per line instead\n";

bool has_lower_case(const std::string& s) {
    for (unsigned char c : s)
        if (std::islower(c)) return true;
    return false;
}

}  // namespace

int run_decode(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> known_options = {
        {"--ft4", false}, {"--deep", false}, {"--depth", true}, {"--my-call", true}, {"--his-call", true},
        {"--json", false}, {"--help", false}, {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("decode", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    DecodeOptions options;
    options.ft4 = has_option(parsed, "--ft4");
    options.deep = has_option(parsed, "--deep");
    bool json = has_option(parsed, "--json");
    if (options.deep && options.ft4) return usage_error("decode", "the deep decoder decodes FT8 only", usage);
    for (const char* name : {"--depth", "--my-call", "--his-call"})
        if (!options.deep && has_option(parsed, name))
            return usage_error("decode", std::string(name) + " needs --deep", usage);
    if (const std::string* v = option_value(parsed, "--depth")) {
        long long depth = 0;
        if (!parse_int(*v, 1, 3, depth)) return usage_error("decode", "--depth wants 1, 2 or 3, not '" + *v + "'", usage);
        options.depth = static_cast<int>(depth);
    }
    if (const std::string* v = option_value(parsed, "--my-call")) options.my_call = *v;
    if (const std::string* v = option_value(parsed, "--his-call")) options.his_call = *v;
    if (!options.his_call.empty() && options.my_call.empty())
        return usage_error("decode", "--his-call needs --my-call", usage);
    if (has_lower_case(options.my_call) || has_lower_case(options.his_call))
        return usage_error("decode", "callsigns are written in capital letters", usage);
    if (parsed.positional.empty()) return usage_error("decode", "no audio file given", usage);

    const auto& files = parsed.positional;
    const bool several = files.size() > 1;
    const bool progress = several && isatty(STDERR_FILENO);
    int status = exit_ok;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        if (progress) {
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i + 1, files.size(), file.c_str());
            std::fflush(stderr);
        }
        Audio audio;
        std::vector<DecodeLine> lines;
        bool ok = read_audio(file, 16.0, audio, error) && decode_audio(audio, options, lines, error);
        if (progress) std::fputs("\r\033[K", stderr);
        if (!ok) {
            std::fprintf(stderr, "bft8 decode: cannot read '%s': %s\n", file.c_str(), error.c_str());
            status = exit_file;
            continue;
        }
        for (const auto& d : lines) {
            if (json)
                std::printf("%s\n", decode_json(d, options.deep ? "deep" : "basic", &file).c_str());
            else if (several)
                std::printf("%s\t%s\n", file.c_str(), d.line.c_str());
            else
                std::printf("%s\n", d.line.c_str());
        }
        std::fflush(stdout);
    }
    return status;
}

}  // namespace bft8_cli
