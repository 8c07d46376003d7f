// Hand-written argument parsing shared by the subcommands: long options with or without "=value",
// "-o FILE", "--" to end the options, and strict number parsing (no trailing junk, finite values).
#pragma once

#include <string>
#include <vector>

namespace bft8_cli {

struct OptionDef {
    const char* name;  // "--freq" or "-o"
    bool takes_value;
};

struct ParsedOption {
    std::string name;
    std::string value;  // empty for flags
};

struct ParsedArgs {
    std::vector<ParsedOption> options;  // in command-line order; a later repeat overrides
    std::vector<std::string> positional;
};

// Splits args (the words after the subcommand) by the known_options. -q/--quiet is known to every
// command and silences status lines and warnings at once. On an unknown option or a missing value,
// returns false and sets error to a one-line reason.
bool parse_args(const std::vector<std::string>& args, const std::vector<OptionDef>& known_options, ParsedArgs& out,
                std::string& error);

bool has_option(const ParsedArgs& args, const char* name);
// The last value given for the option, or nullptr.
const std::string* option_value(const ParsedArgs& args, const char* name);

// Whole-string conversions; false when the text is not a number of that kind or out of range.
bool parse_double(const std::string& text, double& out);
bool parse_int(const std::string& text, long long lo, long long hi, long long& out);
bool parse_uint64(const std::string& text, unsigned long long& out);

// The positional words joined by single spaces, so an unquoted message still reads as one text.
std::string join_words(const std::vector<std::string>& words);

// Exit codes shared by every subcommand (listed in the --help text and the manual page).
constexpr int exit_ok = 0;
constexpr int exit_refused = 1;  // check, encode, transmit: the text cannot be sent
constexpr int exit_usage = 2;
constexpr int exit_file = 3;    // a file that cannot be read or written (decode goes on to the next)
constexpr int exit_device = 4;  // listen, transmit, devices: a sound device that cannot be used or stopped

// Prints "bft8 <command>: <reason>" and the synopsis (the first line of usage) to stderr;
// returns exit_usage.
int usage_error(const char* command, const std::string& reason, const char* usage);

}  // namespace bft8_cli
