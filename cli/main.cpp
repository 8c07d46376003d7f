// bft8: encode, decode and check FT8/FT4 messages, draw waterfalls, run the demo slot, and listen and
// transmit on a sound device with a spot log.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bft8x.h"
#include "commands.h"
#include "messages.h"
#include "options.h"

namespace {

// Goes to stdout when help is asked for and to stderr when no command is given. It is kept by hand
// beside the commands table, so a new command needs an entry in both.
const char usage[] =
        "usage: bft8 [-q] <command> [options]\n"
        "\n"
        "Encodes, decodes and checks FT8 and FT4 messages, the weak-signal digital modes of amateur\n"
        "radio. Data goes to standard output, status lines, warnings and errors to standard error.\n"
        "\n"
        "Commands:\n"
        "  encode [--ft4] [--freq HZ] [--rate HZ] [--start SEC] [--float] [--strict] -o OUT.wav TEXT\n"
        "                              one transmission of TEXT as an audio file (- for stdout)\n"
        "  decode [--ft4] [--basic | --deep] [--my-call C] [--json] [--slot N] [--jobs N] FILE...\n"
        "                              the decodes of every slot of each file (- for stdin)\n"
        "  check TEXT                  whether the text can be sent, and as what\n"
        "  demo [--ft4] [--seed N] [--out DIR]\n"
        "                              synthesise a busy slot, decode it both ways, compare\n"
        "  waterfall [--ft4] [--slot N] FILE -o OUT.png\n"
        "                              the recording's (or one slot's) spectrogram with every\n"
        "                              decode labelled\n"
        "  listen [--ft4] [--device D] [--dial HZ | --radio MODEL] [--json] [--db FILE]\n"
        "                              decode every slot from a sound device as it ends, into the\n"
        "                              spot log\n"
        "  transmit [--ft4] [--freq HZ] [--odd] [--device D] [--level DBFS] [--radio MODEL] TEXT\n"
        "                              play a message from the next slot boundary, keying the radio\n"
        "  devices                     the sound devices, for --device\n"
        "  spots [--since T] [--call C] [--grid G] [--limit N] [--json]\n"
        "                              who was heard, when and how strong, from the spot log\n"
        "  skim [IQFILE | -] [--segment F:MODE]... [--report] [--json]\n"
        "                              every FT8 and FT4 segment of a wideband IQ input at once,\n"
        "                              each decode a spot, reported when asked\n"
        "  worker --nats URL           decode slot jobs from a NATS JetStream queue\n"
        "  store --nats URL --postgres DSN\n"
        "                              write the decoded records into PostgreSQL\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  a text that cannot be sent (check, encode, transmit)\n"
        "  2  a usage error: unknown command or option, a missing or malformed value\n"
        "  3  a file that cannot be read or written (decode goes on with the other files)\n"
        "  4  a sound device or a radio that cannot be used, or that stopped (listen, transmit,\n"
        "     devices)\n"
        "  128 + N  transmit interrupted by signal N (PTT released)\n"
        "\n"
        "Station settings (own callsign, locator, device, dial, radio) may be kept in\n"
        "$XDG_CONFIG_HOME/bft8/config (else ~/.config/bft8/config), one 'key = value' a line;\n"
        "options given on the command line override them (see bft8(1), FILES).\n"
        "\n"
        "Options:\n"
        "  -q, --quiet                 no status lines or warnings (errors are still shown); also\n"
        "                              accepted after the command\n"
        "  -V, --version               the version, shared with the libbft8 and libbft8x libraries\n"
        "  -h, --help                  this text; 'bft8 help COMMAND' or 'bft8 COMMAND --help' gives\n"
        "                              the options of a command\n"
        "  --help-all                  the help text of every command\n";

// Pairs the word typed with the function that runs it. run gets the words after the command's name
// and returns the exit status, which check_stdout may still replace.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

// Dispatch, 'help NAME', --help-all and the spelling suggestions all read this table. Its order
// shows: --help-all prints in it, and of two equally near suggestions the earlier row wins.
constexpr Command commands[] = {
        {"encode", bft8_cli::run_encode},     {"decode", bft8_cli::run_decode},       {"check", bft8_cli::run_check},
        {"demo", bft8_cli::run_demo},         {"waterfall", bft8_cli::run_waterfall}, {"listen", bft8_cli::run_listen},
        {"transmit", bft8_cli::run_transmit}, {"devices", bft8_cli::run_devices},     {"spots", bft8_cli::run_spots},
        {"worker", bft8_cli::run_worker},     {"store", bft8_cli::run_store},         {"skim", bft8_cli::run_skim},
};

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid for the whole run; null means no such command.
const Command* find_command(const char* name) {
    for (const auto& c : commands)
        if (std::strcmp(name, c.name) == 0) return &c;
    return nullptr;
}

// Letters to change, add or remove to turn a into b.
size_t edit_distance(const std::string& a, const std::string& b) {
    // One row is enough: before round i, row[j] is the distance from the first i - 1 letters of a
    // to the first j of b, and the round overwrites it from left to right.
    std::vector<size_t> row(b.size() + 1);
    // From an empty a, reaching j letters of b takes j additions.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left is needed for column 1 but is overwritten on the next line,
        // so it is kept apart.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The three choices are removing a letter of a, adding a letter of b, and keeping or
            // changing a letter. Two swapped neighbours therefore cost 2: "dceode" is 2 away from
            // "decode", still near enough to be suggested.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A mistyped command is usually a letter or two off, or the start of one.
constexpr size_t near_miss = 2;

// One line: the unknown word, and the command it is likely meant to be when one is near enough.
int unknown_command(const std::string& word) {
    const Command* nearest = nullptr;
    // Starting one above the limit lets the strict comparison below accept distances up to
    // near_miss, 2, and nothing further.
    size_t best = near_miss + 1;
    for (const auto& c : commands) {
        const std::string name = c.name;
        // The start of a name counts as distance 1 however much is missing: "wat" suggests
        // waterfall, though six letters are absent. At least two letters are asked for, since a
        // single one says too little.
        const size_t d = name.rfind(word, 0) == 0 && word.size() >= 2 ? 1 : edit_distance(word, name);
        // Only a smaller distance replaces the choice, so "de", which begins decode, demo and
        // devices, suggests decode, the first in the table.
        if (d < best) best = d, nearest = &c;
    }
    if (nearest)
        std::fprintf(stderr, "bft8: unknown command '%s'; did you mean '%s'? ('bft8 --help' lists the commands)\n",
                     word.c_str(), nearest->name);
    else
        std::fprintf(stderr, "bft8: unknown command '%s' ('bft8 --help' lists the commands)\n", word.c_str());
    return bft8_cli::exit_usage;
}

// Data the command printed but standard output could not take (a full disk, a closed pipe) is lost:
// that is a failed command, not a success.
int check_stdout(const char* command, int status) {
    // Output may still sit in the buffer, so a full disk can show up only at this flush. errno is
    // saved at once, before another library call can change it.
    const bool flushed = std::fflush(stdout) == 0;
    const int saved = errno;
    // ferror catches a write that failed earlier even when the last flush succeeds. The message
    // then leaves out the system's reason, as errno may by now belong to something else.
    if (flushed && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "bft8%s%s: cannot write to standard output%s%s\n", command ? " " : "", command ? command : "",
                 flushed ? "" : ": ", flushed ? "" : std::strerror(saved));
    // A command that already failed keeps its own status; only success is turned into exit_file.
    return status == bft8_cli::exit_ok ? bft8_cli::exit_file : status;
}

bool is(const char* arg, const char* a, const char* b) { return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0; }

// Every command's own help, each after a "Command NAME:" line (the manual page is made from it).
int help_all() {
    for (const auto& c : commands) {
        std::printf("Command %s:\n", c.name);
        // Sends the heading out before the command's help, so the two cannot change places. The
        // status of each run is ignored; a failed write is still caught by check_stdout.
        std::fflush(stdout);
        c.run({"--help"});
    }
    return bft8_cli::exit_ok;
}

// Handles the words before and including the command; the rest goes to the command untouched.
// command is set only when a command is dispatched by its own name, and stays null for help,
// version and usage errors, so check_stdout then names just bft8.
int run(int argc, char** argv, const char*& command) {
    int first = 1;
    // Only a quiet option ahead of the command is taken here; one after it is handled by
    // parse_args.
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
    // 'help NAME' becomes the command's own --help, and words after NAME are ignored. A bare
    // 'help' falls through to the general text below.
    if (std::strcmp(word, "help") == 0 && first + 1 < argc) {
        if (const Command* c = find_command(argv[first + 1])) return c->run({"--help"});
        return unknown_command(argv[first + 1]);
    }
    if (is(word, "--help", "-h") || std::strcmp(word, "help") == 0) {
        std::fputs(usage, stdout);
        return bft8_cli::exit_ok;
    }
    if (const Command* c = find_command(word)) {
        // Set before the run so that check_stdout can name the command if its output is lost.
        command = c->name;
        return c->run(std::vector<std::string>(argv + first + 1, argv + argc));
    }
    return unknown_command(word);
}

}  // namespace

int main(int argc, char** argv) {
    const char* command = nullptr;
    const int status = run(argc, argv, command);
    // Every path through run ends here, so even a version or help text that could not be written
    // gives a failing status.
    return check_stdout(command, status);
}
