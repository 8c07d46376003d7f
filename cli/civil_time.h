// Calendar dates and times of day as the user writes them, checked field by field: an impossible
// one (month 0, 31 February, 24:00) is refused with its reason, never carried over into the next
// month or day as the C library's conversions would.
#pragma once

#include <string>

namespace bft8_cli {

struct CivilTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// False with the reason ("February 2026 has 28 days") when the date or time does not exist.
// Leap seconds are refused: UTC seconds since 1970 cannot name them.
bool check_civil_time(const CivilTime& t, std::string& why);

// Seconds since 1970 (UTC) of a checked time.
double civil_utc(const CivilTime& t);

}  // namespace bft8_cli
