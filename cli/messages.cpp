#include "messages.h"

#include <cstdio>

namespace bft8_cli {

namespace {

// Set once from the command line before any command runs.
bool quiet_flag = false;

}  // namespace

void set_quiet(bool quiet) { quiet_flag = quiet; }

void status_line(const std::string& text) {
    if (!quiet_flag) std::fprintf(stderr, "%s\n", text.c_str());
}

void warning(const char* command, const std::string& text) {
    if (!quiet_flag) std::fprintf(stderr, "bft8 %s: warning: %s\n", command, text.c_str());
}

void error_line(const char* command, const std::string& text) {
    std::fprintf(stderr, "bft8 %s: %s\n", command, text.c_str());
}

}  // namespace bft8_cli
