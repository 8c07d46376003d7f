// The unpacker: a received 77-bit Payload back to its message text. It reads the standard message
// (i3 1 and 2), the compound-callsign message (i3 4), free text (i3 0, n3 0) and telemetry (i3 0,
// n3 5). Callsigns read in full are saved through the CallsignHashOps; hashed callsigns are looked up
// there and shown in angle brackets, or as "<...>" when unknown or when ops is null.
#pragma once

#include <cstdint>

#include "callsign_table.h"

namespace bft8 {

// Kinds of the fields of an unpacked text (UnpackInfo::kind1..kind3).
enum FieldKind : int {
    field_none = 1,         // there is no third field
    field_token = 2,        // "DE", "QRZ", "CQ", "RRR", "RR73", "73"
    field_cq_modifier = 3,  // "CQ" with a number or letters
    field_callsign = 4,     // in full or hashed
    field_grid = 5,
    field_report = 6,
};

// Beside the text: the kind (FieldKind, 0 for free text and telemetry) and position (-1 when
// absent) of up to three fields.
struct UnpackInfo {
    int kind1, kind2, kind3;
    int16_t offset1, offset2, offset3;
};

constexpr int unpack_ok = 0;
constexpr int unpack_bad_call1 = 1;  // standard message whose first callsign field cannot be read
constexpr int unpack_bad_call2 = 2;  // ... second callsign field; callers discard both
constexpr int unpack_unknown_type = 5;

constexpr int unpack_text_bytes = 35;  // the longest text, "<" 11 ">" twice and "R FN42", and NUL
constexpr int call_field_text_bytes = 14;

// Writes the text (at least unpack_text_bytes) and fills info (may be null). Returns unpack_ok,
// unpack_bad_call1 or unpack_bad_call2 (the text is assembled in every case) or unpack_unknown_type
// with an empty text. A null payload or text gives unpack_unknown_type and writes nothing there.
int payload_unpack(const uint8_t payload[10], const CallsignHashOps* ops, char* text, UnpackInfo* info);

// One 28-bit callsign field of a standard message (i3 picks "/P" or "/R" for the suffix flag) into
// out (call_field_text_bytes): 0 with *kind set (kind may be null), or -1 with out empty for a value
// in the unused range or a standard callsign shorter than 3 characters.
int call_field_decode(uint32_t value, int suffix, int i3, const CallsignHashOps* ops, char* out, int* kind);

}  // namespace bft8
