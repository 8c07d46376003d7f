// Option values shared by the on-air commands (listen, transmit, spots, decode --log): dial
// frequencies, the clock offset, the spot log's file and the times a query starts from.
#pragma once

#include <string>

#include "audio_source.h"
#include "options.h"

namespace bft8_cli {

// "14074000", "14074k", "14.074M": Hz, positive.
bool parse_frequency(const std::string& text, double& hz);

// --dial HZ into dial (left as it is when not given); false with a reason for a bad value.
bool read_dial_option(const ParsedArgs& args, double& dial, std::string& error);

// --clock-offset SEC into offset (left as it is when not given); false with a reason.
bool read_clock_offset_option(const ParsedArgs& args, double& offset, std::string& error);

// --raw-rate HZ and --raw-format F (float32 or int16) into raw (left as it is when neither is given);
// false with a reason when one comes without the other or a value is bad.
bool read_raw_options(const ParsedArgs& args, RawInput& raw, std::string& error);

// --start-time UTC (parse_utc's forms) into utc, known set; left as they are when not given; false
// with a reason for a time that is not one or does not exist.
bool read_start_time_option(const ParsedArgs& args, double& utc, bool& known, std::string& error);

// --db FILE, or the default spot log; false when no default folder is known.
bool read_db_option(const ParsedArgs& args, std::string& path, std::string& error);

// A moment for --since, as UTC seconds: "2026-12-22T05:50:00Z", "2026-12-22 05:50", "2026-12-22",
// or a span back from now ("90s", "30m", "2h", "7d"). A date or time that does not exist is refused,
// why (when given) saying what is wrong.
bool parse_since(const std::string& text, double now, double& utc, std::string* why = nullptr);

}  // namespace bft8_cli
