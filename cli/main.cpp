// bft8: encode, decode and check FT8/FT4 messages, draw waterfalls, and run the demo slot.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"

namespace {

const char usage[] =
    "usage: bft8 <command> [options]\n"
    "  encode [--ft4] [--freq HZ] [--rate HZ] [--start SEC] [--float] -o OUT.wav TEXT\n"
    "  decode [--ft4] [--deep [--depth N] [--my-call C] [--his-call C]] [--json] FILE...\n"
    "  check TEXT                  exit 0 when the text can be sent, 1 when not, with the reason\n"
    "  demo [--ft4] [--seed N] [--out DIR]\n"
    "                              synthesise a busy slot, decode it both ways, compare\n"
    "  waterfall [--ft4] FILE -o OUT.png\n"
    "                              the slot's spectrogram with every decode labelled\n"
    "Run 'bft8 <command> --help' for the options of a command.\n";

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

constexpr Command commands[] = {
    {"encode", bft8_cli::run_encode}, {"decode", bft8_cli::run_decode},
    {"check", bft8_cli::run_check},   {"demo", bft8_cli::run_demo},
    {"waterfall", bft8_cli::run_waterfall},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "bft8: no command given\n%s", usage);
        return bft8_cli::exit_usage;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        std::fputs(usage, stdout);
        return bft8_cli::exit_ok;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : commands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(args);
    std::fprintf(stderr, "bft8: unknown command '%s'\n%s", argv[1], usage);
    return bft8_cli::exit_usage;
}
