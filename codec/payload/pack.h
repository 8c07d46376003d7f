// The packer: a message text to a 77-bit Payload. It tries the standard message, then the
// compound-callsign message, then free text, and takes the first that fits. Every callsign that it
// encodes or hashes is saved through the given CallsignHashOps (null: nothing is saved), whether or
// not the text is finally packed.
#pragma once

#include <cstdint>

#include "callsign_table.h"

namespace bft8 {

constexpr int pack_ok = 0;
constexpr int pack_refused = 5;

// pack_ok with the payload written, or pack_refused with the payload untouched (also for a null
// text or payload). Nothing folds case.
int payload_pack(const char* text, const CallsignHashOps* ops, uint8_t payload[10]);

constexpr int word_field_bytes = 12;   // w1 and w2: at most 11 characters
constexpr int third_field_bytes = 20;  // w3: at most 19 characters

// The three words the packer reads from a text, each cut to its field (the rest of a longer word is
// lost), "" where the text has no more.
struct PackWords {
    char w1[word_field_bytes];
    char w2[word_field_bytes];
    char w3[third_field_bytes];
};

// Splits a text as the packer does: words apart at spaces, but "CQ " with a modifier that
// cq_modifier_value takes is one word ("CQ DX"); after a refused modifier, "CQ" alone. Returns what
// follows the third word and its spaces: "" unless the text has a fourth word.
const char* pack_words_split(const char* text, PackWords* words);

// Standard message from three words: 0 packed; 1 the first word, 2 the second word is no callsign
// field (or a CQ meets a compound callsign, which the compound message carries); 3 a mixed "/P" and
// "/R" pair. Both words are saved through ops before either result is looked at.
int pack_standard(const char* w1, const char* w2, const char* w3, const CallsignHashOps* ops, uint8_t payload[10]);

// Compound-callsign message: one callsign in full, the other as a 12-bit hash (in angle brackets as
// the second word, otherwise the first word). 0 packed; 1 the first, 2 the second word unusable.
int pack_compound(const char* w1, const char* w2, const char* w3, const CallsignHashOps* ops, uint8_t payload[10]);

// Free text of at most 13 charset_text characters, used as it stands (spaces included): 0 or 5.
int pack_free_text(const char* text, uint8_t payload[10]);

// A word as a 28-bit callsign field value, or -1. *suffix becomes 1 for a standard callsign ending
// in "/P" or "/R", else 0. A "CQ " word shorter than 8 characters with a modifier that
// cq_modifier_value refuses writes a diagnostic line to stderr (the packer never hands it one).
int32_t call_field_encode(const char* word, const CallsignHashOps* ops, int* suffix);

// The modifier in the five characters after "CQ " (stopping at a space or NUL): 0..999 for exactly
// three digits, 1000 + base-27 letters for zero to four letters 'A'..'Z', else -1.
int cq_modifier_value(const char* text);

// The first `length` characters of word as a standard callsign value 0..262177559, or -1.
int32_t standard_call_value(const char* word, int length);

// Third word to the grid_report field (bits 14..0) with r_flag in bit 15. Reports outside -30..+332
// are clamped to the nearest end.
uint16_t grid_report_encode(const char* word);

}  // namespace bft8
