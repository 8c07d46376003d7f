// Character sets of the payload's small positional number systems, and the character classes the
// message parsers use. Characters are compared as bytes and nothing folds case.
#pragma once

namespace bft8 {

// The position of a character in its set is its digit value; every set that holds the space has it
// at index 0.
enum CharsetKind : int {
    charset_text = 0,          // 42: space 0-9 A-Z + - . / ?   free text
    charset_call = 1,          // 38: space 0-9 A-Z /           hashed and full callsigns
    charset_space_alnum = 2,   // 37: space 0-9 A-Z             first character of a standard callsign
    charset_space_letter = 3,  // 27: space A-Z                 letters of a standard callsign, CQ modifier
    charset_alnum = 4,         // 36: 0-9 A-Z                   second character of a standard callsign
    charset_digit = 5,         // 10: 0-9                       third character of a standard callsign
};

// Digit value of c in the set, or -1 when the set does not hold c (an unknown kind holds nothing).
int char_to_index(char c, CharsetKind kind);

// Character at index in the set; '_' for an index outside it.
char index_to_char(int index, CharsetKind kind);

bool char_is_digit(char c);                       // '0'..'9'
bool char_is_letter(char c);                      // 'A'..'Z' and 'a'..'z'
bool char_is_space(char c);                       // the space 0x20 only
bool char_in_range(char c, char low, char high);  // low <= c <= high as signed 8-bit values

}  // namespace bft8
