// Reads what a message box shows, for the launcher tests: finds the dialog windows captioned
// CAPTION and prints the class and text of each of their controls, one "class<TAB>text" line each
// (line breaks inside a text written as \n). Exit code 0 when a dialog was found, 1 when none.
//
// Usage: box_text CAPTION
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size =
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

// WM_GETTEXT reaches controls of another process (GetWindowTextW would not); bounded in time so a
// hung box cannot hang the test.
std::wstring control_text(HWND control) {
    wchar_t text[2048] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                             &copied)) {
        return std::wstring();
    }
    return std::wstring(text, copied < 2048 ? copied : 2047);
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
    wchar_t name[256] = {};
    GetClassNameW(control, name, 256);
    std::string text;
    for (char c : utf8(control_text(control))) {
        if (c == '\r') continue;
        if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    std::printf("%s\t%s\n", utf8(name).c_str(), text.c_str());
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: box_text CAPTION\n");
        return 2;
    }
    HWND box = nullptr;
    bool found = false;
    // #32770 is the window class of dialog boxes, message boxes among them.
    while ((box = FindWindowExW(nullptr, box, L"#32770", argv[1])) != nullptr) {
        found = true;
        EnumChildWindows(box, print_control, 0);
    }
    return found ? 0 : 1;
}
