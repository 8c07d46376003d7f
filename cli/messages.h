// Where the tool's words go: data on stdout (the commands print it themselves), status lines and
// warnings on stderr unless -q/--quiet silenced them, errors on stderr always.
#pragma once

#include <string>

namespace bft8_cli {

void set_quiet(bool quiet);

// A status line ("out.wav: FT8 ...") on stderr, with its line feed added.
void status_line(const std::string& text);

// "bft8 COMMAND: warning: TEXT" on stderr.
void warning(const char* command, const std::string& text);

// "bft8 COMMAND: TEXT" on stderr, even when quiet.
void error_line(const char* command, const std::string& text);

}  // namespace bft8_cli
