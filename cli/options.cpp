/*
 * Splits a command's words into options and positional words, and converts option values strictly.
 * parse_args checks each option against the command's list and the common ones and records it in
 * order; has_option and option_value then query that record. The number parsers accept a text only
 * when all of it is a number in range, and leave out untouched otherwise. usage_error prints the
 * reason for a refusal and returns the status for the command to exit with.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_file.h"
#include "messages.h"

namespace bft8_cli {

// Options every command takes.
static const std::vector<OptionDef> common_options = {{"-q", false}, {"--quiet", false}};

// The command's own list is searched first, so its entry wins over a common one of the same name.
static const OptionDef* find_option(const std::vector<OptionDef>& known_options, const std::string& name) {
    for (const auto* list : {&known_options, &common_options})
        for (const auto& s : *list)
            if (name == s.name) return &s;
    return nullptr;
}

bool parse_args(const std::vector<std::string>& args, const std::vector<OptionDef>& known_options, ParsedArgs& out,
                std::string& error) {
    out = ParsedArgs{};
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and negative numbers such as "-15" are words, not options.
        bool looks_like_option = a.size() >= 2 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]));
        // After "--" every word is positional, even one that starts with a dash or is a second
        // "--".
        if (options_done || !looks_like_option) {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool inline_value = false;
        size_t eq = a.find('=');
        // Only long options are split, at the first '=', so the value may contain more of them.
        // "--dial=" gives an empty value and does not take the next word.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        const OptionDef* option = find_option(known_options, name);
        if (!option) {
            error = "unknown option " + name;
            return false;
        }
        if (option->takes_value) {
            if (!inline_value) {
                if (i + 1 >= args.size()) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                // The next word is taken whatever it looks like, so "--clock-offset -3" works.
                value = args[++i];
            }
        } else if (inline_value) {
            error = "option " + name + " takes no value";
            return false;
        }
        out.options.push_back({name, value});
        // Takes effect at once, and stays in effect even if a later word is refused.
        if (name == "-q" || name == "--quiet") set_quiet(true);
    }
    return true;
}

bool has_option(const ParsedArgs& args, const char* name) { return option_value(args, name) != nullptr; }

// The loop runs to the end so that the last of several wins. The pointer leads into args and is
// good only as long as args is unchanged; a flag without a value gives an empty string, not null,
// which has_option relies on.
const std::string* option_value(const ParsedArgs& args, const char* name) {
    const std::string* found = nullptr;
    for (const auto& o : args.options)
        if (o.name == name) found = &o.value;
    return found;
}

bool parse_double(const std::string& text, double& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // strtod reads "inf" and "nan" without setting errno, hence the isfinite test. Text without a
    // number leaves end at its start, so the '\0' test refuses it.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parse_int(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // Both bounds are allowed. On overflow strtoll returns the nearest limit, which could pass the
    // range test, so errno is checked first.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parse_uint64(const std::string& text, unsigned long long& out) {
    // The first character must be a digit because strtoull accepts a minus sign and wraps: "-1"
    // would become the largest value.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

std::string join_words(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) text += ' ';
        text += words[i];
    }
    return text;
}

int usage_error(const char* command, const std::string& reason, const char* usage) {
    // The synopsis is the help text's first line; the rest is for --help.
    const char* end = std::strchr(usage, '\n');
    int synopsis = end ? static_cast<int>(end - usage) : static_cast<int>(std::strlen(usage));
    // A bad value the configuration file gave names the file and line it came from.
    std::string origin;
    // Works on reasons that open with the option's name: "--dial wants ..." looks up "--dial".
    // Other wordings, such as "unknown option ...", get no origin.
    if (reason.compare(0, 2, "--") == 0) origin = config_origin(reason.substr(0, reason.find(' ')));
    std::fprintf(stderr, "bft8 %s: %s%s\n%.*s\nRun 'bft8 %s --help' for details.\n", command, reason.c_str(),
                 origin.c_str(), synopsis, usage, command);
    return exit_usage;
}

}  // namespace bft8_cli
