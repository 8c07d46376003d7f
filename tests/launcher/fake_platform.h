// A recording stand-in for the launcher's platform: each test describes the machine in fake()
// (own path, files, command line, how the child ends) and reads back what the launcher did.
#pragma once

#include "platform.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brivane {

struct FakeStart {
    std::wstring application;
    std::wstring command_line;
    std::wstring directory;
    std::map<std::wstring, std::wstring> environment;  // as the child inherits it
};

struct FakeBox {
    std::wstring text;
    std::wstring caption;
    MessageIcon icon;
};

struct FakePlatform {
    // The machine.
    std::wstring own_path = L"C:\\Apps\\Brivane\\Brivane.exe";
    bool own_path_fails = false;
    std::set<std::wstring> files;
    std::wstring command_line = L"\"C:\\Apps\\Brivane\\Brivane.exe\"";
    std::map<std::wstring, std::wstring> environment;
    bool start_fails = false;
    std::uint32_t child_exit_code = 0;
    bool exit_code_unreadable = false;

    // What the launcher did: every call in order (handles named "process" and "thread"), the
    // paths it tested, the children it started and the boxes it showed.
    std::vector<std::wstring> calls;
    std::vector<std::wstring> tested_paths;
    std::vector<FakeStart> starts;
    std::vector<FakeBox> boxes;
};

// The fake's state; a test sets it afresh with fake() = FakePlatform{}.
FakePlatform& fake();

}  // namespace brivane
