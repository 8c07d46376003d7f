// Ctrl-C and SIGTERM for the long-running commands: the first asks the command to stop after the
// work in hand, a second ends the process at once.
#pragma once

#include <atomic>

namespace bft8_cli {

// Installs the handlers and returns the flag they set.
const std::atomic<bool>& catch_stop_signals();

}  // namespace bft8_cli
