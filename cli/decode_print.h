// How bft8 decode prints a decode: a tab-separated line or one JSON object, each carrying the slot
// it was found in.
#pragma once

#include <string>

#include "bft8x.h"

namespace bft8_cli {

// Where a decode was found.
struct DecodePlace {
    const std::string* file = nullptr;  // the file as named on the command line
    std::string slot;                   // the slot's label (slot_label)
    double slot_offset = 0;             // s from the file's first sample to the slot boundary
    bool utc_known = false;             // the label is a UTC time
};

// "SNR<tab>TIME<tab>FREQ<tab>TEXT[<tab>aN]": SNR dB in 2500 Hz, the transmission's start in s
// after the slot boundary, tone 0 in Hz, and aN for a message decoded with a-priori assumptions
// (BFT8X_AP_*: a1 own call, a2 both calls, a3 a whole expected reply, a4 a CQ call).
std::string record_fields(const bft8x_record& r);

// "[FILE<tab>]SLOT<tab>" and the record's fields; the file only when with_file.
std::string decode_text_line(const bft8x_record& r, const DecodePlace& place, bool with_file);

// One JSON object (no line feed) with the keys file, slot, (utc), decoder, snr, time, freq, text,
// ap, pass, protocol, i3 and n3.
std::string decode_json(const bft8x_record& r, const DecodePlace& place);

// A JSON string literal: UTF-8 passes through, the characters JSON requires are escaped, and bytes
// that are not UTF-8 (a file name may hold any) become U+FFFD.
std::string json_string(const std::string& text);

}  // namespace bft8_cli
