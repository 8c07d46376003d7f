#include "launch.h"

#include "platform.h"

#include <cwchar>

#ifndef BRIVANE_SUPPORT_EMAIL
#error "BRIVANE_SUPPORT_EMAIL must name the support e-mail address"
#endif

namespace brivane {
namespace {

constexpr std::uint32_t path_capacity = 260;
constexpr std::size_t command_line_capacity = 1040;
constexpr std::size_t message_capacity = 512;

constexpr const wchar_t* caption = L"Brivane";
constexpr const wchar_t* text_files_missing = L"Brivane's Python files are missing. Please reinstall Brivane.";
constexpr const wchar_t* text_start_failed = L"Couldn't start Brivane.";
// The address goes in as an argument, not into the format, so that no character of it can act as
// a conversion.
constexpr const wchar_t* format_abnormal_end =
        L"Brivane closed unexpectedly (error code 0x%08lX).\n\nIf this keeps happening, email %ls"
        L" and include brivane_crash.log from the Brivane folder, if there is one.";
constexpr const wchar_t* support_email = L"" BRIVANE_SUPPORT_EMAIL;

bool exists(const wchar_t* path) { return get_file_attributes(path) != invalid_file_attributes; }

// Everything after the program's own name, leading space included. A quoted name ends at the next
// quote (no closing quote: nothing follows); an unquoted one at the first space, not at a tab.
const wchar_t* argument_tail(const wchar_t* command_line) {
    const wchar_t* p = command_line;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        return *p == L'"' ? p + 1 : p;
    }
    while (*p != L'\0' && *p != L' ') ++p;
    return p;
}

// Ctrl+C and a clean or ordinary failing end are the application's own business.
bool ended_quietly(std::uint32_t exit_code) {
    return exit_code == 0 || exit_code == 1 || exit_code == status_control_c_exit;
}

void report_abnormal_end(std::uint32_t exit_code) {
    wchar_t message[message_capacity];
    // A very long support address merely shortens the text.
    format_bounded(message, message_capacity, format_abnormal_end, static_cast<unsigned long>(exit_code),
                   support_email);
    message_box(message, caption, MessageIcon::warning);
}

// Waits for the started child, reads its exit code and lets go of its handles.
std::uint32_t wait_for_exit(const ProcessInformation& child) {
    wait_for_single_object(child.process);
    std::uint32_t exit_code = 0;  // stays 0 when the code cannot be read
    get_exit_code_process(child.process, &exit_code);
    close_handle(child.process);
    close_handle(child.thread);
    return exit_code;
}

}  // namespace

std::uint32_t launch() {
    wchar_t folder[path_capacity];
    const std::uint32_t length = get_module_file_name(folder, path_capacity);
    if (length == 0 || length >= path_capacity) return exit_not_started;
    wchar_t* last_backslash = std::wcsrchr(folder, L'\\');
    if (last_backslash != nullptr) *last_backslash = L'\0';

    // A cut path fails the existence test or the start, so these results need no check.
    wchar_t interpreter[path_capacity];
    format_bounded(interpreter, path_capacity, L"%ls\\python\\pythonw.exe", folder);
    if (!exists(interpreter)) format_bounded(interpreter, path_capacity, L"%ls\\python\\python.exe", folder);
    wchar_t script[path_capacity];
    format_bounded(script, path_capacity, L"%ls\\brivane.py", folder);
    if (!exists(interpreter)) {
        message_box(text_files_missing, caption, MessageIcon::error);
        return exit_not_started;
    }

    // A cut command line would hand the application other arguments than the user gave, so it is
    // never started with one.
    wchar_t command_line[command_line_capacity];
    if (format_bounded(command_line, command_line_capacity, L"\"%ls\" -X utf8 \"%ls\"%ls", interpreter, script,
                       argument_tail(get_command_line())) < 0) {
        message_box(text_start_failed, caption, MessageIcon::error);
        return exit_not_started;
    }

    set_environment_variable(L"PYTHONNOUSERSITE", L"1");
    set_environment_variable(L"PYTHONPATH", nullptr);
    set_environment_variable(L"PYTHONHOME", nullptr);

    ProcessInformation child{};
    if (!create_process(interpreter, command_line, folder, &child)) {
        message_box(text_start_failed, caption, MessageIcon::error);
        return exit_not_started;
    }
    const std::uint32_t exit_code = wait_for_exit(child);
    if (!ended_quietly(exit_code)) report_abnormal_end(exit_code);
    return exit_code;
}

}  // namespace brivane
