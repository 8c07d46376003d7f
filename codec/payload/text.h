// Small text helpers of the message parsers, the decimal number reader and writer, and the callsign
// hash. All texts are NUL-terminated and must not be null; nothing here keeps state or allocates.
// Writers take the bytes they may use (a size or an end pointer) and always leave their output
// terminated when they have room for at least the terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bft8 {

bool text_equals(const char* a, const char* b);
bool text_starts_with(const char* text, const char* prefix);  // false when text is shorter
bool text_ends_with(const char* text, const char* suffix);    // false when suffix is longer

// Copies the word at text (up to the first space or NUL; a leading space makes it empty) into field,
// at most field_size - 1 characters, zero-filling the rest of the field. The rest of a longer word is
// skipped and lost. Returns the first non-space after the word and its spaces, or the terminator.
// Only the space separates words. field_size < 1 writes nothing.
const char* next_word(char* field, int field_size, const char* text);

// Copies src without its leading and trailing spaces into dst (dst_size bytes, cut to fit).
void trim_copy(char* dst, size_t dst_size, const char* src);

// Overwrites the trailing spaces of text with NUL; returns its first non-space character.
char* trim_in_place(char* text);

// First position of text that does not hold c; never past the terminator.
const char* skip_char(const char* text, char c);

// Copies src into [dst, end), cut to fit, and returns the terminator written, so that calls chain:
// p = append_text(p, end, "CQ "). Writes nothing and returns dst when dst >= end.
char* append_text(char* dst, const char* end, const char* src);

// Signed decimal number from at most max_chars characters of text, the sign counted among them.
// Reading stops at the first non-digit; a text that starts with neither a sign nor a digit reads 0.
// At most nine digits are read, so every result fits an int; the packer reads three characters,
// which gives -99..999.
int parse_number(const char* text, int max_chars);

// Writes value in decimal into [out, end): '-' for a negative value, else '+' when force_plus, then
// at least `digits` digits with leading zeros. Cut to fit; returns the terminator written.
char* format_number(char* out, const char* end, int value, int digits, bool force_plus);

// Callsign hash: the first 11 characters of text as base-38 digits of charset_call, filled up to 11
// digits with spaces, times 47055833459 modulo 2^64. False (and *value untouched) when one of those
// characters is outside charset_call. Trailing spaces do not change the hash; a suffix does.
bool callsign_hash64(const char* text, uint64_t* value);

// The three widths are always the top bits of the 64-bit hash.
inline uint32_t hash22_of(uint64_t v) { return static_cast<uint32_t>(v >> 42); }
inline uint32_t hash12_of(uint64_t v) { return static_cast<uint32_t>(v >> 52); }
inline uint32_t hash10_of(uint64_t v) { return static_cast<uint32_t>(v >> 54); }

}  // namespace bft8
