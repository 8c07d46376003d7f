// The tool's configuration file, $XDG_CONFIG_HOME/bft8/config (else ~/.config/bft8/config): the
// station's settings, so they need not be typed with every command. One "key = value" a line;
// blank lines and lines starting with '#' are ignored; spaces around key and value are dropped.
// Keys: call, locator, device, dial, radio, radio-port, radio-baud, ptt, ptt-port. A value given
// on the command line overrides the file's.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace bft8_cli {

struct ConfigEntry {
    std::string key, value;
    int line = 0;
};

struct ToolConfig {
    std::string path;  // the file read; "" when no folder is known
    std::vector<ConfigEntry> entries;
};

// $XDG_CONFIG_HOME/bft8/config, ~/.config/bft8/config, or "" when neither variable is set.
std::string default_config_path();

// Reads the text of a configuration file; false with "LINE: reason" for a line it cannot take.
bool parse_config(const std::string& text, ToolConfig& config, std::string& error);

// The file's value of key, or nullptr (a missing file has none).
const std::string* config_value(const std::string& key);

// For each of keys whose option (--my-call for call, --KEY for the others) the command line did
// not give, adds the file's value as that option, so the command reads it as if typed. False with a
// reason when the file cannot be read or holds a line it cannot take.
bool apply_config(ParsedArgs& args, const std::vector<std::string>& keys, std::string& error);

// Where an option's value came from, for a message about a bad value: " (from PATH, line N)" when
// it came from the file, else "".
std::string config_origin(const std::string& option);

}  // namespace bft8_cli
