// The launch logic against the recording fake platform.
#include "fake_platform.h"
#include "launch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace brivane {
namespace {

// Must stay the folder part of the fake's default own_path, since the launcher derives its paths
// from that and the tests compare them with these.
const std::wstring folder = L"C:\\Apps\\Brivane";
const std::wstring pythonw = folder + L"\\python\\pythonw.exe";
const std::wstring python = folder + L"\\python\\python.exe";
const std::wstring script = folder + L"\\brivane.py";

const std::wstring text_files_missing = L"Brivane's Python files are missing. Please reinstall Brivane.";
const std::wstring text_start_failed = L"Couldn't start Brivane.";

// The tail is joined straight to the script's closing quote, with no separator added. A space
// before the first argument therefore belongs to the tail, and an empty tail leaves nothing behind
// the quote.
std::wstring child_command_line(const std::wstring& interpreter, const std::wstring& tail) {
    return L"\"" + interpreter + L"\" -X utf8 \"" + script + L"\"" + tail;
}

// The address macro is pasted between string literals, so it must itself be a string literal. The
// code is passed in the form shown to the user, such as 0x00000002.
std::wstring abnormal_end_text(const wchar_t* code) {
    return std::wstring(L"Brivane closed unexpectedly (error code ") + code +
           L").\n\nIf this keeps happening, "
           L"email " BRIVANE_SUPPORT_EMAIL L" and include brivane_crash.log from the Brivane folder, if there is one.";
}

// Compares whole log entries, so calls on a handle need its name too, as in "WaitForSingleObject
// process".
bool called(const wchar_t* call) {
    for (const std::wstring& c : fake().calls)
        if (c == call) return true;
    return false;
}

class LaunchTest : public ::testing::Test {
protected:
    // Replaces the whole fake state, logs included. Tests that loop over cases call it again for
    // each row, as otherwise starts and boxes of earlier rows would add to the counts.
    void SetUp() override {
        fake() = FakePlatform{};
        fake().files = {pythonw, python};
        // The two Python variables are there so that a test can see them removed, and PATH so that
        // it can see the rest kept.
        fake().environment = {
                {L"PATH", L"C:\\Windows"}, {L"PYTHONPATH", L"C:\\elsewhere"}, {L"PYTHONHOME", L"C:\\Python311"}};
    }

    // The one error box of a run that did not start the application.
    static void expect_not_started(std::uint32_t exit_code, const std::wstring& text) {
        EXPECT_EQ(exit_code, 1u);
        EXPECT_TRUE(fake().starts.empty());
        // Asserted, not just expected, because the lines below index the first box.
        ASSERT_EQ(fake().boxes.size(), 1u);
        EXPECT_EQ(fake().boxes[0].text, text);
        EXPECT_EQ(fake().boxes[0].caption, L"Brivane");
        EXPECT_EQ(fake().boxes[0].icon, MessageIcon::error);
    }
};

TEST_F(LaunchTest, StartsThePreferredInterpreterOnTheScriptInTheLaunchersFolder) {
    fake().command_line = L"\"C:\\Apps\\Brivane\\Brivane.exe\" --debug x";
    EXPECT_EQ(launch(), 0u);
    ASSERT_EQ(fake().starts.size(), 1u);
    const FakeStart& start = fake().starts[0];
    EXPECT_EQ(start.application, L"C:\\Apps\\Brivane\\python\\pythonw.exe");
    EXPECT_EQ(start.command_line,
              L"\"C:\\Apps\\Brivane\\python\\pythonw.exe\" -X utf8 \"C:\\Apps\\Brivane\\brivane.py\""
              L" --debug x");
    // The folder is handed on without a trailing backslash.
    EXPECT_EQ(start.directory, L"C:\\Apps\\Brivane");
    EXPECT_TRUE(fake().boxes.empty());
}

TEST_F(LaunchTest, HandsOnEverythingAfterTheProgramNameVerbatim) {
    struct Case {
        const char* name;
        std::wstring command_line;
        std::wstring tail;
    };
    // A quoted name ends at the next quote and an unquoted one at the first space; what follows is
    // the tail, unchanged. A tab does not end an unquoted name, so in the row with a tab and then
    // " x" only " x" is left. A quote that never closes takes the whole line and leaves an empty
    // tail.
    const Case cases[] = {
            {"quoted name, space, arguments", L"\"C:\\Apps\\Brivane\\Brivane.exe\" --debug x", L" --debug x"},
            {"quoted name alone", L"\"C:\\Apps\\Brivane\\Brivane.exe\"", L""},
            {"unquoted name, space, arguments", L"Brivane.exe --debug x", L" --debug x"},
            {"unquoted name alone", L"Brivane.exe", L""},
            {"tab inside an unquoted name", L"Brivane.exe\t--debug x", L" x"},
            {"tab and no space after an unquoted name", L"Brivane.exe\t--debug", L""},
            {"text right after the closing quote", L"\"C:\\Apps\\Brivane\\Brivane.exe\"--debug x", L"--debug x"},
            {"quote that never closes", L"\"C:\\Apps\\Brivane\\Brivane.exe --debug x", L""},
            {"spacing and quotes kept", L"Brivane.exe   \"a  b\"\t\"c\\\"d\" ", L"   \"a  b\"\t\"c\\\"d\" "},
            {"empty quoted name", L"\"\" x", L" x"},
            {"empty command line", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake().command_line = c.command_line;
        EXPECT_EQ(launch(), 0u);
        ASSERT_EQ(fake().starts.size(), 1u);
        EXPECT_EQ(fake().starts[0].command_line, child_command_line(pythonw, c.tail));
    }
}

TEST_F(LaunchTest, PrefersPythonwAndFallsBackToPython) {
    struct Case {
        const char* name;
        std::set<std::wstring> files;
        std::wstring interpreter;  // empty: nothing may start
    };
    // The row with only the script present still ends in the missing-files error, as just the two
    // interpreters count.
    const Case cases[] = {
            {"both", {pythonw, python}, pythonw},
            {"pythonw.exe only", {pythonw}, pythonw},
            {"python.exe only", {python}, python},
            {"script only: the script is never tested", {script}, L""},
            {"neither", {}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake().files = c.files;
        const std::uint32_t exit_code = launch();
        // A missing script must not be noticed by the launcher, so its path may not turn up among
        // the tested ones.
        for (const std::wstring& path : fake().tested_paths) EXPECT_NE(path, script);
        if (c.interpreter.empty()) {
            expect_not_started(exit_code, text_files_missing);
            // Checks the log as well, because the fake also leaves starts empty when a start was
            // tried and failed.
            EXPECT_FALSE(called(L"CreateProcessW"));
            continue;
        }
        EXPECT_EQ(exit_code, 0u);
        ASSERT_EQ(fake().starts.size(), 1u);
        EXPECT_EQ(fake().starts[0].application, c.interpreter);
        EXPECT_EQ(fake().starts[0].command_line, child_command_line(c.interpreter, L""));
    }
}

TEST_F(LaunchTest, AFailedStartShowsTheStartErrorAndEndsWithOne) {
    fake().start_fails = true;
    expect_not_started(launch(), text_start_failed);
    // A failed start yields no process handle, so there is nothing to wait for.
    EXPECT_FALSE(called(L"WaitForSingleObject process"));
}

TEST_F(LaunchTest, WithoutItsOwnPathTheLauncherEndsAtOnceAndSilently) {
    struct Case {
        const char* name;
        bool fails;
        std::size_t length;
    };
    const Case cases[] = {
            {"path unavailable", true, 30},
            {"path of 260 characters", false, 260},
            {"path far too long, cut", false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake().own_path_fails = c.fails;
        // The prefix "C:\" has 3 characters and "\Brivane.exe" 12, hence the 15 taken off: a
        // length of 260 needs 245 letters.
        fake().own_path = L"C:\\" + std::wstring(c.length - 15, L'a') + L"\\Brivane.exe";
        ASSERT_EQ(fake().own_path.size(), c.length);
        EXPECT_EQ(launch(), 1u);
        // The whole log is this one call, which rules out an error box, a file test and a start.
        EXPECT_EQ(fake().calls, std::vector<std::wstring>{L"GetModuleFileNameW"});
    }
}

TEST_F(LaunchTest, AnInterpreterPathCutAtTheBufferEndFailsTheTest) {
    // 259 characters still fit the folder buffer; the interpreter paths built on it do not.
    const std::wstring long_folder = L"C:\\" + std::wstring(244, L'a');
    // 3 + 244 characters of folder and 12 for "\Brivane.exe" make 259, the longest path that
    // passes; 260 is refused in the test above.
    fake().own_path = long_folder + L"\\Brivane.exe";
    ASSERT_EQ(fake().own_path.size(), 259u);
    // Both interpreters exist under their full names, so only the cut can make the lookup fail.
    fake().files = {long_folder + L"\\python\\pythonw.exe", long_folder + L"\\python\\python.exe"};
    expect_not_started(launch(), text_files_missing);
    ASSERT_EQ(fake().tested_paths.size(), 2u);
    // The full path has 247 + 19 = 266 characters, of which the buffer keeps 259 and a terminator.
    // The cut name is tested as it stands and is not among the files.
    EXPECT_EQ(fake().tested_paths[0], (long_folder + L"\\python\\pythonw.exe").substr(0, 259));
    EXPECT_EQ(fake().tested_paths[1], (long_folder + L"\\python\\python.exe").substr(0, 259));
}

TEST_F(LaunchTest, AnOwnPathWithoutBackslashIsUsedWhole) {
    fake().own_path = L"Brivane";
    // With no backslash to cut at, the name itself becomes the folder, and the interpreter is
    // looked for below it.
    fake().files = {L"Brivane\\python\\pythonw.exe"};
    EXPECT_EQ(launch(), 0u);
    ASSERT_EQ(fake().starts.size(), 1u);
    EXPECT_EQ(fake().starts[0].application, L"Brivane\\python\\pythonw.exe");
    EXPECT_EQ(fake().starts[0].directory, L"Brivane");
}

TEST_F(LaunchTest, PreparesTheEnvironmentBeforeTheStartAndReleasesTheProcessFirst) {
    EXPECT_EQ(launch(), 0u);
    ASSERT_EQ(fake().starts.size(), 1u);
    // Taken from the copy made at the start, so it proves the variables were set and removed
    // before the child was created.
    const std::map<std::wstring, std::wstring> expected = {{L"PATH", L"C:\\Windows"}, {L"PYTHONNOUSERSITE", L"1"}};
    EXPECT_EQ(fake().starts[0].environment, expected);

    // The child ends with 0 here, so no message box follows and the last five calls are exactly
    // those from the start onwards.
    const std::vector<std::wstring> from_start(fake().calls.end() - 5, fake().calls.end());
    const std::vector<std::wstring> expected_calls = {L"CreateProcessW", L"WaitForSingleObject process",
                                                      L"GetExitCodeProcess process", L"CloseHandle process",
                                                      L"CloseHandle thread"};
    EXPECT_EQ(from_start, expected_calls);
}

TEST_F(LaunchTest, EndsWithTheChildsCodeAndWarnsOnlyOnAbnormalOnes) {
    struct Case {
        std::uint32_t code;
        const wchar_t* shown;  // null: quiet
    };
    // Three codes stay quiet: 0, 1 and 0xC000013A. Any other row expects a warning with the code
    // as eight upper-case hex digits, padded with zeros, so 2 shows as 0x00000002.
    const Case cases[] = {
            {0, nullptr},
            {1, nullptr},
            {0xC000013Au, nullptr},
            {2, L"0x00000002"},
            {0xC0000005u, L"0xC0000005"},
            {0xFFFFFFFFu, L"0xFFFFFFFF"},
            {0x0000ABCDu, L"0x0000ABCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        fake().child_exit_code = c.code;
        // The code is returned unchanged, whether or not a box was shown.
        EXPECT_EQ(launch(), c.code);
        if (c.shown == nullptr) {
            EXPECT_TRUE(fake().boxes.empty());
            continue;
        }
        ASSERT_EQ(fake().boxes.size(), 1u);
        EXPECT_EQ(fake().boxes[0].text, abnormal_end_text(c.shown));
        EXPECT_EQ(fake().boxes[0].caption, L"Brivane");
        EXPECT_EQ(fake().boxes[0].icon, MessageIcon::warning);
        // The box comes after the handles are let go and is the last thing the launcher does.
        EXPECT_EQ(fake().calls.back(), L"MessageBoxW");
    }
}

TEST_F(LaunchTest, AnUnreadableExitCodeCountsAsZero) {
    fake().exit_code_unreadable = true;
    // A code of 2 would bring up the warning if it were read, so the quiet end shows that the
    // failed read counts as 0.
    fake().child_exit_code = 2;
    EXPECT_EQ(launch(), 0u);
    EXPECT_TRUE(fake().boxes.empty());
    // The handles must be released on this path too.
    EXPECT_TRUE(called(L"CloseHandle thread"));
}

TEST_F(LaunchTest, NeverStartsTheChildWithACutCommandLine) {
    // The command line buffer holds 1040 characters with its terminator.
    const std::size_t fixed = child_command_line(pythonw, L"").size();
    // The fixed part has 73 characters, so the tail is a space and 965 letters: 73 + 966 = 1039,
    // which with the terminator fills the buffer exactly.
    const std::wstring fitting_tail = L" " + std::wstring(1039 - fixed - 1, L'x');
    fake().command_line = L"Brivane.exe" + fitting_tail;
    EXPECT_EQ(launch(), 0u);
    ASSERT_EQ(fake().starts.size(), 1u);
    EXPECT_EQ(fake().starts[0].command_line.size(), 1039u);
    EXPECT_EQ(fake().starts[0].command_line, child_command_line(pythonw, fitting_tail));

    SetUp();
    // One character more needs 1041 places. The launcher must then refuse to start, because a cut
    // line would hand the child wrong arguments.
    fake().command_line = L"Brivane.exe" + fitting_tail + L"y";
    expect_not_started(launch(), text_start_failed);
    EXPECT_FALSE(called(L"CreateProcessW"));
}

}  // namespace
}  // namespace brivane
