// Windows command-line quoting and splitting of the POSIX launcher build.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivane {
namespace {

// Splits one line with buffers sized for its length: an empty line still gets two pointer slots,
// one for its single empty argument and one for the closing null. The '#' filler makes an argument
// left without a terminator compare unequal. The results are copied into strings before the
// buffers go out of scope.
std::vector<std::wstring> split(const std::wstring& command_line) {
    std::vector<wchar_t> storage(2 * command_line.size() + 2, L'#');
    std::vector<wchar_t*> arguments(command_line.size() + 2, nullptr);
    const std::size_t count = split_command_line(command_line.c_str(), storage.data(), arguments.data());
    EXPECT_EQ(arguments[count], nullptr);
    return std::vector<std::wstring>(arguments.begin(), arguments.begin() + count);
}

// Calls quote_argument twice: with a null output it only reports the length, then it writes into a
// buffer of exactly that size. The length leaves out a terminator, so "--debug" gives 7, and both
// calls must agree.
std::wstring quoted(const std::wstring& argument) {
    const std::size_t length = quote_argument(argument.c_str(), nullptr);
    std::wstring out(length, L'#');
    EXPECT_EQ(quote_argument(argument.c_str(), &out[0]), length);
    return out;
}

// Same two passes for the program name, which has its own quoting because the splitter knows no
// escapes there.
std::wstring quoted_program(const std::wstring& name) {
    const std::size_t length = quote_program_name(name.c_str(), nullptr);
    std::wstring out(length, L'#');
    EXPECT_EQ(quote_program_name(name.c_str(), &out[0]), length);
    return out;
}

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        std::wstring line;
        std::vector<std::wstring> arguments;
    };
    // The first word ends at its closing quote even when text follows directly, so "prog"next is
    // two arguments, while a quote inside a later word only toggles quoting and a"b c"d stays one.
    const Case cases[] = {
            {L"prog", {L"prog"}},
            {L"", {L""}},
            {L"prog a b", {L"prog", L"a", L"b"}},
            {L"prog \t a\t\tb  ", {L"prog", L"a", L"b"}},
            {L"\"C:\\My Apps\\prog.exe\" x", {L"C:\\My Apps\\prog.exe", L"x"}},
            {L"\"C:\\dir\\\"x", {L"C:\\dir\\", L"x"}},  // no escapes in the program name
            {L"\"prog\"next", {L"prog", L"next"}},
            {L"C:\\dir\\prog x", {L"C:\\dir\\prog", L"x"}},
            {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
            {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
            {L"prog \"\"", {L"prog", L""}},
            {L"prog a\\b\\\\c", {L"prog", L"a\\b\\\\c"}},      // backslashes alone are literal
            {L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},      // 2n before a quote: n, quote toggles
            {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},        // 2n+1: n and a literal quote
            {L"prog \"a\"\"b\" c", {L"prog", L"a\"b", L"c"}},  // doubled quote inside quotes
            {L"prog \"a\"\"\"\"b\"", {L"prog", L"a\"\"b"}},
            {L"prog \"open to the end", {L"prog", L"open to the end"}},
            {L"prog \"x\\\\\"", {L"prog", L"x\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(split(c.line), c.arguments);
    }
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
    const std::vector<std::wstring> arguments = {
            L"plain",
            L"",
            L"two words",
            L"tab\there",
            L"q\"uote",
            L"\"",
            L"\"\"",
            L"end\\",
            L"end\\\\",
            L"a\\\"b",
            L"\\\\server\\share\\",
            L"x y\\",
            L"Gr\u00fc\u00dfe \u2603",
            L"a/b\\c",
    };
    std::wstring line = quoted_program(L"C:\\Program Files\\prog.exe");
    // Each argument follows a single space, so the empty one survives only because it is written
    // as two quotes.
    for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
    std::vector<std::wstring> expected = {L"C:\\Program Files\\prog.exe"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(split(line), expected);
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(quoted(L"--debug"), L"--debug");
    EXPECT_EQ(quoted(L"a\\b"), L"a\\b");
    // The final backslash is doubled because it stands before the closing quote, which it would
    // otherwise escape.
    EXPECT_EQ(quoted(L"a b\\"), L"\"a b\\\\\"");
    EXPECT_EQ(quoted(L""), L"\"\"");
    EXPECT_EQ(quoted_program(L"/usr/bin/brivane"), L"/usr/bin/brivane");
    EXPECT_EQ(quoted_program(L"my prog"), L"\"my prog\"");
    EXPECT_EQ(quoted_program(L""), L"\"\"");
    // A quote cannot be expressed in a program name, so it is dropped: 8 characters become 7.
    EXPECT_EQ(quoted_program(L"odd\"name"), L"oddname");
}

}  // namespace
}  // namespace brivane
