// Stands in for the private Python interpreter (python\pythonw.exe and python\python.exe) in the
// launcher tests. It records how it was started into record.txt beside itself, as UTF-8 lines
// "key=value": its own path, the command line, the working folder and the three Python variables
// ("<unset>" for a variable that is not set). It then exits with the code written in exit_code.txt
// beside itself (decimal, or hexadecimal after 0x), or 0 when there is none.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<unset>";
    if (length >= 32768) return L"<too long>";
    return std::wstring(value, length);
}

UINT wanted_exit_code(const std::wstring& folder) {
    FILE* file = _wfopen((folder + L"\\exit_code.txt").c_str(), L"rb");
    if (file == nullptr) return 0;
    char text[64] = {};
    const std::size_t read = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[read] = '\0';
    return static_cast<UINT>(std::strtoul(text, nullptr, 0));
}

}  // namespace

int wmain() {
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    if (length == 0 || length >= 32768) return 3;
    std::wstring folder(self, length);
    folder.resize(folder.rfind(L'\\'));

    wchar_t directory[32768];
    const DWORD directory_length = GetCurrentDirectoryW(32768, directory);
    if (directory_length == 0 || directory_length >= 32768) return 3;

    std::string record;
    record += "program=" + utf8(self) + "\n";
    record += "command_line=" + utf8(GetCommandLineW()) + "\n";
    record += "current_directory=" + utf8(directory) + "\n";
    for (const wchar_t* name : {L"PYTHONNOUSERSITE", L"PYTHONPATH", L"PYTHONHOME"}) {
        record += utf8(name) + "=" + utf8(variable(name).c_str()) + "\n";
    }
    FILE* file = _wfopen((folder + L"\\record.txt").c_str(), L"wb");
    if (file == nullptr) return 3;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written) return 3;

    ExitProcess(wanted_exit_code(folder));
}
