/*
 * Answers the launcher's platform calls from one shared state object and touches nothing of the
 * real system. Each platform function first logs its name there, ahead of a failure return, so
 * failed calls appear in the log too. Answers come from the fields a test has set, and what was
 * tested, started or shown is kept for the test to read. The state lasts from test to test until
 * one assigns a new object through fake().
 */
#include "fake_platform.h"

#include <cwchar>

namespace brivane {
namespace {

FakePlatform state;
// Only the addresses of these two count: they serve as handles that handle_name can tell apart.
int process_object;
int thread_object;

std::wstring handle_name(Handle handle) {
    if (handle == &process_object) return L"process";
    if (handle == &thread_object) return L"thread";
    return L"unknown";
}

}  // namespace

FakePlatform& fake() { return state; }

// Behaves as GetModuleFileNameW does on a path that does not fit: cut, terminated, result size.
std::uint32_t get_module_file_name(wchar_t* buffer, std::uint32_t size) {
    state.calls.push_back(L"GetModuleFileNameW");
    if (state.own_path_fails || size == 0) return 0;
    const std::size_t length = state.own_path.size();
    // With a size of 260, a path of 259 characters is kept whole and returns 259; one of 260 keeps
    // 259 and returns 260.
    const std::size_t kept = length < size ? length : size - 1;
    std::wmemcpy(buffer, state.own_path.c_str(), kept);
    buffer[kept] = L'\0';
    return length < size ? static_cast<std::uint32_t>(length) : size;
}

std::uint32_t get_file_attributes(const wchar_t* path) {
    state.calls.push_back(L"GetFileAttributesW");
    state.tested_paths.push_back(path);
    constexpr std::uint32_t attribute_normal = 0x80;
    // The match is exact, letter case included.
    return state.files.count(path) != 0 ? attribute_normal : invalid_file_attributes;
}

const wchar_t* get_command_line() {
    state.calls.push_back(L"GetCommandLineW");
    return state.command_line.c_str();
}

void set_environment_variable(const wchar_t* name, const wchar_t* value) {
    state.calls.push_back(std::wstring(L"SetEnvironmentVariableW ") + name);
    if (value == nullptr) {
        state.environment.erase(name);
    } else {
        state.environment[name] = value;
    }
}

bool create_process(const wchar_t* application_name, wchar_t* command_line, const wchar_t* current_directory,
                    ProcessInformation* information) {
    state.calls.push_back(L"CreateProcessW");
    if (state.start_fails) return false;
    // The environment is copied as it is now, so later changes do not show in the record.
    state.starts.push_back({application_name, command_line, current_directory, state.environment});
    information->process = &process_object;
    information->thread = &thread_object;
    return true;
}

void wait_for_single_object(Handle handle) { state.calls.push_back(L"WaitForSingleObject " + handle_name(handle)); }

bool get_exit_code_process(Handle process, std::uint32_t* exit_code) {
    state.calls.push_back(L"GetExitCodeProcess " + handle_name(process));
    // The caller's exit code stays untouched on this path.
    if (state.exit_code_unreadable) return false;
    *exit_code = state.child_exit_code;
    return true;
}

void close_handle(Handle handle) { state.calls.push_back(L"CloseHandle " + handle_name(handle)); }

void message_box(const wchar_t* text, const wchar_t* caption, MessageIcon icon) {
    state.calls.push_back(L"MessageBoxW");
    state.boxes.push_back({text, caption, icon});
}

}  // namespace brivane
