// The slots of a recording: consecutive 15 s (FT8) or 7.5 s (FT4) pieces, aligned to the first
// sample or, when the UTC time of the first sample is known, to the UTC slot boundaries. Each slot
// is handed over with the second after it, as the decoders expect; a slot the recording covers only
// in part is padded with silence and says which part it holds.
#pragma once

#include <string>
#include <vector>

#include "audio_source.h"

namespace bft8_cli {

struct SlotTiming {
    bool ft4 = false;
    bool utc_known = false;
    double start_utc = 0;  // s since 1970 (UTC) of the first sample, when utc_known
    double lead = 0;       // s of audio handed over before each slot boundary
};

struct Slot {
    int index = 0;               // 0 for the first slot the recording reaches into
    double offset = 0;           // s from the first sample to the slot boundary (negative when it starts earlier)
    double utc = 0;              // s since 1970 of the slot boundary, when the timing knows it
    double held_from = 0;        // s after the slot boundary where the recording's samples begin
    double held_to = 0;          // s after the slot boundary where they end (at most the slot length)
    std::vector<float> samples;  // from timing.lead before the slot boundary, at the source's working rate
};

struct SlotReader {
    AudioSource* source = nullptr;
    SlotTiming timing;
    double first_offset = 0;  // s from the first slot boundary to the first sample
    int next_index = 0;
    std::vector<float> held;  // samples from held_start on
    long long held_start = 0;
    long long total = 0;  // samples read so far
    bool ended = false;
};

double slot_seconds(bool ft4);

void start_slots(SlotReader& reader, AudioSource& source, const SlotTiming& timing);

// The next slot; false after the last one the recording reaches into, or on a read error (error
// set). The first slot is always given, however short the recording.
bool next_slot(SlotReader& reader, Slot& slot, std::string& error);

// Whether the slot holds the whole slot length of recording.
bool slot_is_whole(const Slot& slot, bool ft4);

// The slot's name in output lines: its UTC time ("2026-12-22T12:00:15Z", FT4 boundaries with
// ".5") when known, else its offset from the first sample in seconds ("15.0").
std::string slot_label(const Slot& slot, const SlotTiming& timing);

// Reads "YYYY-MM-DDTHH:MM:SS[.fff][Z]" (also with a space for the T) or "YYYYMMDD_HHMMSS" as UTC;
// false when the text is neither, or names a date or time that does not exist (why, when given,
// then says what is wrong; nothing is carried over into the next day or month).
bool parse_utc(const std::string& text, double& seconds, std::string* why = nullptr);

}  // namespace bft8_cli
