// bft8: encode, decode and check FT8/FT4 messages, draw waterfalls, run the demo slot, and listen and
// transmit on a sound device with a spot log.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bft8x.h"
#include "commands.h"
#include "messages.h"
#include "options.h"

namespace {

const char usage[] =
        "usage: bft8 [-q] <command> [options]\n"
        "\n"
        "Encodes, decodes and checks FT8 and FT4 messages, the weak-signal digital modes of amateur\n"
        "radio. Data goes to standard output, status lines, warnings and errors to standard error.\n"
        "\n"
        "Commands:\n"
        "  encode [--ft4] [--freq HZ] [--rate HZ] [--start SEC] [--float] -o OUT.wav TEXT\n"
        "                              one transmission of TEXT as an audio file (- for stdout)\n"
        "  decode [--ft4] [--basic | --deep] [--my-call C] [--json] [--slot N] FILE...\n"
        "                              the decodes of every slot of each file (- for stdin)\n"
        "  check TEXT                  whether the text can be sent, and as what\n"
        "  demo [--ft4] [--seed N] [--out DIR]\n"
        "                              synthesise a busy slot, decode it both ways, compare\n"
        "  waterfall [--ft4] FILE -o OUT.png\n"
        "                              the slot's spectrogram with every decode labelled\n"
        "  listen [--ft4] [--device D] [--dial HZ] [--json] [--db FILE]\n"
        "                              decode every slot from a sound device as it ends, into the\n"
        "                              spot log\n"
        "  transmit [--ft4] [--freq HZ] [--odd] [--device D] TEXT\n"
        "                              play a message from the next slot boundary\n"
        "  devices                     the sound devices, for --device\n"
        "  spots [--since T] [--call C] [--grid G] [--limit N] [--json]\n"
        "                              who was heard, when and how strong, from the spot log\n"
        "  worker --nats URL           decode slot jobs from a NATS JetStream queue\n"
        "  store --nats URL --postgres DSN\n"
        "                              write the decoded records into PostgreSQL\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  a text that cannot be sent (check, encode, transmit)\n"
        "  2  a usage error: unknown command or option, a missing or malformed value\n"
        "  3  a file that cannot be read or written (decode goes on with the other files)\n"
        "  4  a sound device that cannot be used, or that stopped (listen, transmit, devices)\n"
        "\n"
        "Options:\n"
        "  -q, --quiet                 no status lines or warnings (errors are still shown); also\n"
        "                              accepted after the command\n"
        "  -V, --version               the version, shared with the libbft8 and libbft8x libraries\n"
        "  -h, --help                  this text; 'bft8 help COMMAND' or 'bft8 COMMAND --help' gives\n"
        "                              the options of a command\n"
        "  --help-all                  the help text of every command\n";

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

constexpr Command commands[] = {
        {"encode", bft8_cli::run_encode},     {"decode", bft8_cli::run_decode},       {"check", bft8_cli::run_check},
        {"demo", bft8_cli::run_demo},         {"waterfall", bft8_cli::run_waterfall}, {"listen", bft8_cli::run_listen},
        {"transmit", bft8_cli::run_transmit}, {"devices", bft8_cli::run_devices},     {"spots", bft8_cli::run_spots},
        {"worker", bft8_cli::run_worker},     {"store", bft8_cli::run_store},
};

const Command* find_command(const char* name) {
    for (const auto& c : commands)
        if (std::strcmp(name, c.name) == 0) return &c;
    return nullptr;
}

bool is(const char* arg, const char* a, const char* b) { return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0; }

// Every command's own help, each after a "Command NAME:" line (the manual page is made from it).
int help_all() {
    for (const auto& c : commands) {
        std::printf("Command %s:\n", c.name);
        std::fflush(stdout);
        c.run({"--help"});
    }
    return bft8_cli::exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    while (first < argc && is(argv[first], "-q", "--quiet")) {
        bft8_cli::set_quiet(true);
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "bft8: no command given\n%s", usage);
        return bft8_cli::exit_usage;
    }
    const char* word = argv[first];
    if (is(word, "--version", "-V")) {
        std::printf("bft8 %s\n", BFT8X_VERSION_STRING);
        return bft8_cli::exit_ok;
    }
    if (std::strcmp(word, "--help-all") == 0) return help_all();
    if (std::strcmp(word, "help") == 0 && first + 1 < argc) {
        if (const Command* c = find_command(argv[first + 1])) return c->run({"--help"});
        std::fprintf(stderr, "bft8: unknown command '%s'\n%s", argv[first + 1], usage);
        return bft8_cli::exit_usage;
    }
    if (is(word, "--help", "-h") || std::strcmp(word, "help") == 0) {
        std::fputs(usage, stdout);
        return bft8_cli::exit_ok;
    }
    if (const Command* c = find_command(word)) return c->run(std::vector<std::string>(argv + first + 1, argv + argc));
    std::fprintf(stderr, "bft8: unknown command '%s'\n%s", word, usage);
    return bft8_cli::exit_usage;
}
