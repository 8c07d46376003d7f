/*
 * Finds the user's configuration file, parses its "key = value" lines and feeds them to the
 * subcommands as if they were typed options. Loading happens on first use and the result is kept
 * in one static object that the lookups share. apply_config puts the wanted entries in front of
 * the command line's options and notes which it used, so config_origin can later name the line a
 * value came from; it therefore has to run before config_origin is asked. A load error is reported
 * only by apply_config, while config_value just looks through the entries.
 */
#include "config_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bft8_cli {

namespace {

// The message for an unknown key in parse_config spells this list out again, so a new key has to
// be added in both places.
constexpr const char* known_keys[] = {"call",       "locator",    "device", "dial",    "radio",
                                      "radio-port", "radio-baud", "ptt",    "ptt-port"};

struct LoadedConfig {
    bool loaded = false;
    bool ok = true;
    std::string error;
    ToolConfig config;
    // The pointers lead into config.entries, which must not change once loading is done, or they
    // would dangle.
    std::vector<std::pair<std::string, const ConfigEntry*>> applied;  // option, the entry it came from
};

// The file is read once per run of the tool.
LoadedConfig& loaded_config() {
    static LoadedConfig state;
    if (state.loaded) return state;
    // Set before anything can fail, so a missing or broken file is not tried again.
    state.loaded = true;
    state.config.path = default_config_path();
    if (state.config.path.empty()) return state;
    // No file (or none this user can see) is no configuration; one that is there but cannot be read
    // is an error.
    struct stat st {};
    if (stat(state.config.path.c_str(), &st) != 0) return state;
    std::ifstream in(state.config.path);
    if (!in) {
        state.ok = false;
        state.error = std::strerror(errno);
        return state;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string path = state.config.path;
    // After a parse error the entries before the bad line stay in config; ok is what marks the
    // load as failed.
    state.ok = parse_config(text.str(), state.config, state.error);
    state.config.path = path;
    return state;
}

// Stripping '\r' lets files with CRLF line ends work, as getline removes only the '\n'.
std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool known_key(const std::string& key) {
    for (const char* k : known_keys)
        if (key == k) return true;
    return false;
}

// "radio-port" becomes "--radio-port"; only "call" has an option of another name.
std::string option_for(const std::string& key) { return key == "call" ? "--my-call" : "--" + key; }

}  // namespace

std::string default_config_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead. An empty result means there
    // is no configuration.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/bft8/config";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.config/bft8/config";
    return "";
}

bool parse_config(const std::string& text, ToolConfig& config, std::string& error) {
    config.entries.clear();
    std::stringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++number;
        const std::string content = trimmed(line);
        // '#' starts a comment only at the beginning of a line; after a value it is part of that
        // value.
        if (content.empty() || content[0] == '#') continue;
        // The first '=' divides the line, so "device = a=b" gives the value "a=b".
        const size_t eq = content.find('=');
        const std::string where = "line " + std::to_string(number) + ": ";
        if (eq == std::string::npos) return error = where + "not 'key = value'", false;
        ConfigEntry entry{trimmed(content.substr(0, eq)), trimmed(content.substr(eq + 1)), number};
        if (!known_key(entry.key))
            return error = where + "unknown key '" + entry.key +
                           "' (known: call, locator, device, dial, radio, radio-port, radio-baud, ptt, ptt-port)",
                   false;
        if (entry.value.empty()) return error = where + "no value for '" + entry.key + "'", false;
        // Refusing a repeated key leaves at most one entry per key, so the lookups can stop at the
        // first match.
        for (const ConfigEntry& e : config.entries)
            if (e.key == entry.key)
                return error = where + "'" + entry.key + "' again (first on line " + std::to_string(e.line) + ")",
                       false;
        config.entries.push_back(entry);
    }
    return true;
}

const std::string* config_value(const std::string& key) {
    const LoadedConfig& state = loaded_config();
    for (const ConfigEntry& e : state.config.entries)
        if (e.key == key) return &e.value;
    return nullptr;
}

bool apply_config(ParsedArgs& args, const std::vector<std::string>& keys, std::string& error) {
    LoadedConfig& state = loaded_config();
    if (!state.ok) return error = "configuration file '" + state.config.path + "': " + state.error, false;
    std::vector<ParsedOption> defaults;
    for (const std::string& key : keys) {
        const std::string option = option_for(key);
        // An option typed by the user is left out of applied as well, so config_origin does not
        // credit its value to the file.
        if (has_option(args, option.c_str())) continue;
        for (const ConfigEntry& e : state.config.entries) {
            if (e.key != key) continue;
            defaults.push_back({option, e.value});
            state.applied.push_back({option, &e});
        }
    }
    // In front, so that anything typed later on the command line still overrides them.
    args.options.insert(args.options.begin(), defaults.begin(), defaults.end());
    return true;
}

std::string config_origin(const std::string& option) {
    const LoadedConfig& state = loaded_config();
    for (const auto& a : state.applied)
        if (a.first == option)
            return " (from '" + state.config.path + "', line " + std::to_string(a.second->line) + ")";
    return "";
}

}  // namespace bft8_cli
