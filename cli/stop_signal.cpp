/*
 * Turns SIGINT and SIGTERM into one process-wide flag for the caller to poll.
 */
#include "stop_signal.h"

#include <csignal>

namespace bft8_cli {

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested.store(true); }

}  // namespace

const std::atomic<bool>& catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // Delivery restores that signal's default action, so its repeat kills the process; without
    // SA_RESTART, blocking calls can fail with EINTR.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return stop_requested;
}

}  // namespace bft8_cli
