// Starts a program with an exact command line and records its full 32-bit exit code: the launcher
// tests need both, and neither survives a start through wine's own command line (it re-quotes the
// arguments and keeps only 8 bits of the exit code).
//
// Usage: launch_runner CASE_FOLDER
// CASE_FOLDER\launch.txt (UTF-8) holds the program's path on its first line and the raw command line
// after it (to the end of the file, a final line feed dropped). The program's exit code is written as
// 0x%08X into CASE_FOLDER\exit.txt; when it is still running after 60 s it is ended and "timeout" is
// written instead. Exit code 0 when the program ran to its end, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD time_limit_ms = 60000;

std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

bool read_file(const std::wstring& path, std::string* text) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return false;
    char buffer[4096];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, read);
    std::fclose(file);
    return true;
}

bool write_file(const std::wstring& path, const char* text) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) return false;
    const bool written = std::fputs(text, file) >= 0;
    return std::fclose(file) == 0 && written;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: launch_runner CASE_FOLDER\n");
        return 1;
    }
    const std::wstring folder = argv[1];
    std::string launch;
    if (!read_file(folder + L"\\launch.txt", &launch)) {
        std::fprintf(stderr, "no launch.txt\n");
        return 1;
    }
    const std::size_t line_end = launch.find('\n');
    if (line_end == std::string::npos) {
        std::fprintf(stderr, "launch.txt needs a program line and a command line\n");
        return 1;
    }
    std::string command = launch.substr(line_end + 1);
    if (!command.empty() && command.back() == '\n') command.pop_back();
    const std::wstring program = wide(launch.substr(0, line_end));
    std::wstring command_line = wide(command);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
        return 1;
    }
    const bool ended = WaitForSingleObject(process.hProcess, time_limit_ms) == WAIT_OBJECT_0;
    char result[32] = "timeout";
    if (ended) {
        DWORD code = 0;
        if (!GetExitCodeProcess(process.hProcess, &code))
            std::snprintf(result, sizeof result, "unknown");
        else
            std::snprintf(result, sizeof result, "0x%08lX", static_cast<unsigned long>(code));
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!write_file(folder + L"\\exit.txt", result)) return 1;
    return ended ? 0 : 1;
}
