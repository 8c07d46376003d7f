// The services the launcher takes from its platform, named after the Windows calls they stand for.
// The launch logic is written once against these; each build links exactly one implementation:
// platform_win32.cpp (the real calls), platform_posix.cpp (a Linux program over the same logic)
// or the recording fake of the tests. Strings are wide and NUL-terminated throughout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brivane {

using Handle = void*;

// Result of get_file_attributes for a path that does not exist (INVALID_FILE_ATTRIBUTES).
constexpr std::uint32_t invalid_file_attributes = 0xFFFFFFFFu;

// The child's handles, as CreateProcessW returns them in its process-information record.
struct ProcessInformation {
    Handle process;
    Handle thread;
};

enum class MessageIcon { error, warning };

// GetModuleFileNameW for the launcher's own program: copies its full path into buffer (size wide
// characters, terminator included). Returns the length without the terminator, 0 on failure, or
// size when the path was cut to fit.
std::uint32_t get_module_file_name(wchar_t* buffer, std::uint32_t size);

// GetFileAttributesW: the attribute bits of path, or invalid_file_attributes when it does not exist.
std::uint32_t get_file_attributes(const wchar_t* path);

// GetCommandLineW: the launcher's whole command line, its own program name first. Never null.
const wchar_t* get_command_line();

// SetEnvironmentVariableW in the launcher's own environment, which the child inherits; a null
// value removes the variable.
void set_environment_variable(const wchar_t* name, const wchar_t* value);

// CreateProcessW: starts application_name with command_line in current_directory. The child gets
// the launcher's environment, no inherited handles, no security attributes, creation flags 0 and a
// zeroed startup record. Returns false when the child could not be started.
bool create_process(const wchar_t* application_name, wchar_t* command_line, const wchar_t* current_directory,
                    ProcessInformation* information);

// WaitForSingleObject with INFINITE: blocks until the process behind handle has ended.
void wait_for_single_object(Handle handle);

// GetExitCodeProcess: stores the ended process's exit code; false when it could not be read.
bool get_exit_code_process(Handle process, std::uint32_t* exit_code);

// CloseHandle.
void close_handle(Handle handle);

// MessageBoxW without an owner window and with a single OK button.
void message_box(const wchar_t* text, const wchar_t* caption, MessageIcon icon);

// From the C runtime: wcsrchr is used as it is; its bounded wide formatter (swprintf with a count)
// through this wrapper, shared by every platform (platform_runtime.cpp). The raw runtimes differ on
// a cut: glibc leaves the buffer unterminated, and the Windows runtime's own formatter reports an
// exact fit as success without room for the terminator. Here the result is always terminated within
// capacity: text that does not fit is cut at the end of the buffer and the result is negative.
// Otherwise it is the length written.
int format_bounded(wchar_t* buffer, std::size_t capacity, const wchar_t* format, ...);

}  // namespace brivane
