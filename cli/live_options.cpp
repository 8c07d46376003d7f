/*
 * Turns the text of shared command-line options into numbers, a path or a moment in time. The
 * read_ functions look their options up in the parsed arguments; except for --db, an absent option
 * counts as success and leaves the caller's default alone. A bad value gives false and a reason
 * that opens with the option's name, which usage_error in options.cpp uses to look up where the
 * value came from. parse_frequency and parse_since scale by a suffix letter and write their result
 * only on success.
 */
#include "live_options.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "civil_time.h"
#include "slots.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

// "2026-12-22", optionally followed by 'T' or ' ' and "HH:MM" or "HH:MM:SS", optionally by 'Z'.
bool parse_utc_date(const std::string& text, double& utc, std::string& why) {
    CivilTime t;
    int used = 0;
    // The count from %n must be 10, so every field has its full width: "2026-1-2" ends at 8 and is
    // refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &t.year, &t.month, &t.day, &used) != 3 || used != 10) return false;
    std::string rest = text.substr(10);
    if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
        int n = 0;
        std::string clock = rest.substr(1);
        // On "05:50Z" this scan reads two fields and never reaches %n, so n stays 0 and the
        // shorter form below is tried.
        if (std::sscanf(clock.c_str(), "%2d:%2d:%2d%n", &t.hour, &t.minute, &t.second, &n) == 3 && n == 8)
            rest = clock.substr(8);
        else if (std::sscanf(clock.c_str(), "%2d:%2d%n", &t.hour, &t.minute, &n) == 2 && n == 5)
            rest = clock.substr(5);
        else
            return false;
    }
    if (rest == "Z") rest.clear();
    // why can be filled only by check_civil_time, so an empty why tells parse_since that the text
    // does not have the form of a date.
    if (!rest.empty() || !check_civil_time(t, why)) return false;
    utc = civil_utc(t);
    return true;
}

}  // namespace

bool parse_frequency(const std::string& text, double& hz) {
    if (text.empty()) return false;
    double scale = 1;
    std::string number = text;
    char last = text.back();
    if (last == 'k' || last == 'K') scale = 1e3;
    if (last == 'M' || last == 'm') scale = 1e6;
    if (scale != 1) number.pop_back();
    double v = 0;
    // A finite number can still overflow once scaled ("1e308M").
    if (!parse_double(number, v) || v <= 0 || !std::isfinite(v * scale)) return false;
    hz = v * scale;
    return true;
}

bool read_dial_option(const ParsedArgs& args, double& dial, std::string& error) {
    const std::string* v = option_value(args, "--dial");
    if (!v || parse_frequency(*v, dial)) return true;
    error = "--dial wants a frequency such as 14074000, 14074k or 14.074M, not '" + *v + "'";
    return false;
}

bool read_clock_offset_option(const ParsedArgs& args, double& offset, std::string& error) {
    const std::string* v = option_value(args, "--clock-offset");
    // parse_double stores its result before the range is checked, so offset may hold a refused
    // number when this returns false.
    if (!v || (parse_double(*v, offset) && offset >= -86400 && offset <= 86400)) return true;
    error = "--clock-offset wants seconds, at most a day either way, not '" + *v + "'";
    return false;
}

bool read_raw_options(const ParsedArgs& args, RawInput& raw, std::string& error) {
    const std::string* raw_rate = option_value(args, "--raw-rate");
    const std::string* raw_format = option_value(args, "--raw-format");
    // One option without the other is refused here, so from now on raw_rate alone tells whether
    // the pair was given.
    if ((raw_rate != nullptr) != (raw_format != nullptr))
        return error = "raw input needs both --raw-rate and --raw-format", false;
    if (!raw_rate) return true;
    long long rate = 0;
    if (!parse_int(*raw_rate, min_input_rate, max_input_rate, rate))
        return error = "--raw-rate wants a whole number of Hz from " + std::to_string(min_input_rate) + " to " +
                       std::to_string(max_input_rate) + ", not '" + *raw_rate + "'",
               false;
    raw.rate = static_cast<int>(rate);
    if (*raw_format == "float32")
        raw.kind = RawKind::float32;
    else if (*raw_format == "int16")
        raw.kind = RawKind::int16;
    else
        return error = "--raw-format wants float32 or int16, not '" + *raw_format + "'", false;
    return true;
}

bool read_start_time_option(const ParsedArgs& args, double& utc, bool& known, std::string& error) {
    const std::string* v = option_value(args, "--start-time");
    if (!v) return true;
    std::string why;
    if (!parse_utc(*v, utc, &why))
        return error = why.empty() ? "--start-time wants a UTC time such as 2026-12-22T12:00:07Z, not '" + *v + "'"
                                   : "--start-time '" + *v + "' does not exist: " + why,
               false;
    known = true;
    return true;
}

bool read_db_option(const ParsedArgs& args, std::string& path, std::string& error) {
    const std::string* v = option_value(args, "--db");
    path = v ? *v : default_spot_log_path();
    // An empty path fails either way; v tells an empty --db value from a missing default folder.
    if (path.empty())
        error = v ? "--db wants a file name" : "no data folder known (set HOME or XDG_DATA_HOME, or give --db)";
    return !path.empty();
}

bool parse_since(const std::string& text, double now, double& utc, std::string* why) {
    std::string reason;
    if (parse_utc_date(text, utc, reason)) return true;
    // A date that does not exist stops here with its own reason instead of being tried as a span.
    if (!reason.empty()) {
        if (why) *why = reason;
        return false;
    }
    if (text.size() < 2) return false;
    const char unit = text.back();
    // 0 marks an unknown unit. "2h" gives 2 * 3600 = 7200 seconds before now; m means minutes
    // here, not mega as in parse_frequency.
    const double scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
    double span = 0;
    if (scale == 0 || !parse_double(text.substr(0, text.size() - 1), span) || span < 0) return false;
    // A finite span can still overflow once scaled ("3e306m").
    if (!std::isfinite(now - span * scale)) return false;
    utc = now - span * scale;
    return true;
}

}  // namespace bft8_cli
