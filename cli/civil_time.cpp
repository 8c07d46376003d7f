/*
 * Checks a calendar date and time field by field, then turns it into seconds since 1970. The check
 * has to come first, because the conversion reports no errors itself.
 */
#include "civil_time.h"

#include <ctime>

namespace bft8_cli {

namespace {

constexpr const char* month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// Century years are leap years only when 400 divides them: 2000 is one, 2100 is not.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table directly.
int days_in_month(int y, int m) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

}  // namespace

bool check_civil_time(const CivilTime& t, std::string& why) {
    if (t.year < 1970 || t.year > 9999) return why = "the year must be 1970 to 9999", false;
    // The month is settled before the day, since both days_in_month and month_names are indexed by
    // it.
    if (t.month < 1 || t.month > 12) return why = "there is no month " + std::to_string(t.month), false;
    const int days = days_in_month(t.year, t.month);
    if (t.day < 1 || t.day > days)
        return why = std::string(month_names[t.month - 1]) + " " + std::to_string(t.year) + " has " +
                     std::to_string(days) + " days, not a day " + std::to_string(t.day),
               false;
    if (t.hour < 0 || t.hour > 23) return why = "there is no hour " + std::to_string(t.hour) + " (0 to 23)", false;
    if (t.minute < 0 || t.minute > 59)
        return why = "there is no minute " + std::to_string(t.minute) + " (0 to 59)", false;
    if (t.second < 0 || t.second > 59)
        return why = "there is no second " + std::to_string(t.second) + " (0 to 59)", false;
    return true;
}

double civil_utc(const CivilTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // timegm reads the fields as UTC whatever the local time zone, where mktime would apply it. It
    // also normalises impossible dates silently: an unchecked 31 February 2026 would become 3
    // March.
    return static_cast<double>(timegm(&tm));
}

}  // namespace bft8_cli
