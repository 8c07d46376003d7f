// The launcher's whole run: find the private interpreter beside the program, start the application
// script with it, hand on the program's own arguments, wait for the end and report trouble.
#pragma once

#include <cstdint>

namespace brivane {

// Exit code of the launcher when it cannot start the application.
constexpr std::uint32_t exit_not_started = 1;

// Exit code of a child ended by Ctrl+C or a closed console (STATUS_CONTROL_C_EXIT): not a fault.
constexpr std::uint32_t status_control_c_exit = 0xC000013Au;

// Runs the launcher over the linked platform and returns its exit code: exit_not_started when the
// application could not be started, otherwise the application's own exit code.
std::uint32_t launch();

}  // namespace brivane
