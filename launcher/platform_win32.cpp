// The launcher's platform on Windows: the real system calls, and the program's entry point. The
// program belongs to the graphical subsystem, so it opens no console and, apart from its message
// boxes, no window.
#include "launch.h"
#include "platform.h"

#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

static_assert(brivane::invalid_file_attributes == INVALID_FILE_ATTRIBUTES,
              "the missing-file result must be the system's");
static_assert(brivane::status_control_c_exit == STATUS_CONTROL_C_EXIT, "the Ctrl+C exit code must be the system's");

namespace brivane {

std::uint32_t get_module_file_name(wchar_t* buffer, std::uint32_t size) {
    return GetModuleFileNameW(nullptr, buffer, size);
}

std::uint32_t get_file_attributes(const wchar_t* path) { return GetFileAttributesW(path); }

const wchar_t* get_command_line() { return GetCommandLineW(); }

void set_environment_variable(const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW(name, value); }

bool create_process(const wchar_t* application_name, wchar_t* command_line, const wchar_t* current_directory,
                    ProcessInformation* information) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application_name, command_line, nullptr, nullptr, FALSE, 0, nullptr, current_directory,
                        &startup, &process))
        return false;
    information->process = process.hProcess;
    information->thread = process.hThread;
    return true;
}

void wait_for_single_object(Handle handle) { WaitForSingleObject(handle, INFINITE); }

bool get_exit_code_process(Handle process, std::uint32_t* exit_code) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return false;
    *exit_code = code;
    return true;
}

void close_handle(Handle handle) { CloseHandle(handle); }

void message_box(const wchar_t* text, const wchar_t* caption, MessageIcon icon) {
    const UINT style = MB_OK | (icon == MessageIcon::error ? MB_ICONERROR : MB_ICONWARNING);
    MessageBoxW(nullptr, text, caption, style);
}

}  // namespace brivane

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The process exit code is the 32-bit pattern of this value.
    return static_cast<int>(brivane::launch());
}
