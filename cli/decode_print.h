// How bft8 decode prints a decode: a tab-separated line or one JSON object, each carrying the slot
// it was found in.
#pragma once

#include <string>

#include "decode_run.h"

namespace bft8_cli {

// Where a decode was found.
struct DecodePlace {
    const std::string* file = nullptr;  // the file as named on the command line
    std::string slot;                   // the slot's label (slot_label)
    double slot_offset = 0;             // s from the file's first sample to the slot boundary
    bool utc_known = false;             // the label is a UTC time
};

// "[FILE<tab>]SLOT<tab>SNR<tab>TIME<tab>FREQ<tab>TEXT[<tab>aN]"; the file only when with_file.
std::string decode_text_line(const DecodeLine& d, const DecodePlace& place, bool with_file);

// One JSON object (no line feed) with the keys file, slot, (utc), decoder, snr, time, freq, text, ap.
std::string decode_json(const DecodeLine& d, const char* decoder, const DecodePlace& place);

// A JSON string literal: UTF-8 passes through, the characters JSON requires are escaped, and bytes
// that are not UTF-8 (a file name may hold any) become U+FFFD.
std::string json_string(const std::string& text);

}  // namespace bft8_cli
