// Windows command-line text for the POSIX build: a program's argv joined into one command line the
// way a Windows program receives it, and a command line split back into argv by the rules of the
// Windows C runtime, so that the launch logic runs unchanged between the two.
#pragma once

#include <cstddef>

namespace brivane {

// Writes the program name as a Windows command line starts with it: in double quotes when it holds
// a space or a tab or is empty, otherwise as it is. A program name cannot hold a double quote there;
// any in name is left out. Returns the length written; with a null out only measures.
std::size_t quote_program_name(const wchar_t* name, wchar_t* out);

// Writes argument in the form that split_command_line turns back into exactly argument: as it is
// when it needs no quoting, otherwise in double quotes with every double quote escaped and the
// backslashes before it (and before the closing quote) doubled. Returns the length written; with a
// null out only measures. No terminator is written.
std::size_t quote_argument(const wchar_t* argument, wchar_t* out);

// Splits command_line into arguments. The program name comes first and ends at the next double
// quote when it starts with one, otherwise at the first space or tab; it takes no escapes. The
// other arguments are separated by spaces and tabs outside double quotes; 2n backslashes before a
// double quote give n backslashes and the quote opens or closes a quoted part, 2n+1 give n and a
// literal quote, and inside a quoted part a doubled quote gives one literal quote. Backslashes
// elsewhere are literal.
//
// storage must hold 2 * length + 2 wide characters and arguments length + 2 pointers, where length
// is the length of command_line; each argument is a terminated string in storage. Returns the
// number of arguments stored.
std::size_t split_command_line(const wchar_t* command_line, wchar_t* storage, wchar_t** arguments);

}  // namespace brivane
