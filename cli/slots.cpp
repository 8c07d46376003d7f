/*
 * Streams a recording through a small buffer and hands it out slot by slot, so that a long
 * recording never has to sit in memory whole. start_slots ties a reader to a source and finds how
 * far into a UTC slot the first sample lies. Each next_slot call then drops samples it is past,
 * reads ahead through read_up_to and copies one slot out. The reader keeps a pointer to the
 * source, which must outlive it. Labels and UTC parsing work on plain seconds and need no reader.
 */
#include "slots.h"

#include "civil_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace bft8_cli {

namespace {

// Digits of a UTC time's fraction that count: a double of today's UTC seconds holds the microsecond
// and little more, and a longer run of nines must not round up into the next second (or day).
constexpr size_t fraction_digits = 6;
// The decoders look at one slot and the second after it (late transmissions end there).
constexpr double tail_seconds = 1.0;
// A recording that reaches less than this into a slot holds none of it worth decoding; it also
// absorbs the rounding of a length converted between rates.
constexpr double least_seconds = 0.1;

// wanted is a sample index counted from the start of the recording, not an amount to add. Reaching
// the end of the source also returns true, so the caller has to compare total with what it asked
// for.
bool read_up_to(SlotReader& r, long long wanted, std::string& error) {
    while (!r.ended && r.total < wanted) {
        size_t ask = static_cast<size_t>(std::min<long long>(wanted - r.total, 1 << 16));
        long got = read_frames(*r.source, ask, r.held, error);
        if (got < 0) return false;
        if (got == 0) r.ended = true;
        r.total += got;
    }
    return true;
}

// False when the range runs past the end, so after a true result the caller may index those
// characters.
bool all_digits(const std::string& s, size_t from, size_t count) {
    if (from + count > s.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// std::stoi throws on text that is not a number, so all_digits must have accepted the range first.
int number_at(const std::string& s, size_t from, size_t count) { return std::stoi(s.substr(from, count)); }

}  // namespace

double slot_seconds(bool ft4) { return ft4 ? 7.5 : 15.0; }

void start_slots(SlotReader& reader, AudioSource& source, const SlotTiming& timing) {
    reader = SlotReader{};
    reader.source = &source;
    reader.timing = timing;
    const double length = slot_seconds(timing.ft4);
    // A first sample at 100 s with 15 s slots gives 100 - 90 = 10, so slot 0 starts 10 s before
    // the recording.
    if (timing.utc_known) reader.first_offset = timing.start_utc - std::floor(timing.start_utc / length) * length;
}

bool next_slot(SlotReader& r, Slot& slot, std::string& error) {
    const double length = slot_seconds(r.timing.ft4);
    const double rate = r.source->rate;
    const double offset = r.next_index * length - r.first_offset;
    // With that offset of 10 s, a rate of 12000 and no lead, slot 0 spans samples -120000 to 72000
    // and slot 1 starts at 60000; the second they share is the tail.
    const long long first = std::llround((offset - r.timing.lead) * rate);
    const long long last = std::llround((offset + length + tail_seconds) * rate);
    // Samples before this slot are never needed again.
    long long keep_from = std::max<long long>(first, 0);
    if (keep_from > r.held_start) {
        // The source may have ended before this slot begins, leaving fewer samples held than there
        // are to skip.
        long long drop = std::min<long long>(keep_from - r.held_start, static_cast<long long>(r.held.size()));
        r.held.erase(r.held.begin(), r.held.begin() + drop);
        r.held_start += drop;
    }
    if (!read_up_to(r, last, error)) return false;
    if (r.total == 0) {
        error = "it holds no audio";
        return false;
    }
    const double recorded = static_cast<double>(r.total) / rate;
    // Ends the series without setting error. Slot 0 is exempt, so a very short recording still
    // yields one slot.
    if (r.next_index > 0 && recorded - offset < least_seconds) return false;

    slot = Slot{};
    slot.index = r.next_index++;
    slot.offset = offset;
    slot.utc = r.timing.start_utc + offset;
    slot.held_from = std::max(0.0, -offset);
    slot.held_to = std::min(length, recorded - offset);
    const long long end = std::min(last, r.total);
    // A slot that starts before the recording gets silence in front, which keeps sample 0 at the
    // lead before the boundary; the samples stop where the recording does.
    slot.samples.assign(static_cast<size_t>(std::max<long long>(0, -first)), 0.0f);
    for (long long j = keep_from; j < end; ++j) slot.samples.push_back(r.held[static_cast<size_t>(j - r.held_start)]);
    return true;
}

bool slot_is_whole(const Slot& slot, bool ft4) {
    // FT8 audio held up to 14.95 s still counts as whole, up to 14.8 s does not.
    return slot.held_from < least_seconds && slot.held_to > slot_seconds(ft4) - least_seconds;
}

std::string slot_label(const Slot& slot, const SlotTiming& timing) {
    char text[40];
    if (!timing.utc_known) {
        std::snprintf(text, sizeof text, "%.1f", slot.offset);
        return text;
    }
    // Slot boundaries fall on whole or half seconds; rounding to the half second hides float noise.
    double half_seconds = std::floor(slot.utc * 2.0 + 0.5);
    std::time_t whole = static_cast<std::time_t>(std::floor(half_seconds / 2.0));
    // A time of 7.4999999 s becomes 15 half seconds: 7 whole ones and a remainder of 1, printed as
    // ".5".
    bool half = half_seconds - 2.0 * static_cast<double>(whole) > 0.5;
    std::tm tm{};
    gmtime_r(&whole, &tm);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%sZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, half ? ".5" : "");
    return text;
}

bool parse_utc(const std::string& text, double& seconds, std::string* why) {
    CivilTime t;
    size_t rest = 0;
    if (all_digits(text, 0, 8) && text.size() >= 15 && text[8] == '_' && all_digits(text, 9, 6)) {
        t = {number_at(text, 0, 4), number_at(text, 4, 2),  number_at(text, 6, 2),
             number_at(text, 9, 2), number_at(text, 11, 2), number_at(text, 13, 2)};
        rest = 15;
    } else if (text.size() >= 19 && all_digits(text, 0, 4) && text[4] == '-' && all_digits(text, 5, 2) &&
               text[7] == '-' && all_digits(text, 8, 2) && (text[10] == 'T' || text[10] == ' ') &&
               all_digits(text, 11, 2) && text[13] == ':' && all_digits(text, 14, 2) && text[16] == ':' &&
               all_digits(text, 17, 2)) {
        t = {number_at(text, 0, 4),  number_at(text, 5, 2),  number_at(text, 8, 2),
             number_at(text, 11, 2), number_at(text, 14, 2), number_at(text, 17, 2)};
        rest = 19;
    } else {
        return false;
    }
    double fraction = 0;
    if (rest < text.size() && text[rest] == '.') {
        size_t digits = 0;
        long micro = 0;
        // Digits past the sixth are consumed but not counted. ".5" reads as 5 and is scaled to
        // 500000 below.
        for (++rest; rest < text.size() && text[rest] >= '0' && text[rest] <= '9'; ++rest, ++digits)
            if (digits < fraction_digits) micro = micro * 10 + (text[rest] - '0');
        if (digits == 0) return false;
        for (size_t d = digits; d < fraction_digits; ++d) micro *= 10;
        fraction = static_cast<double>(micro) * 1e-6;
    }
    if (rest < text.size() && text[rest] == 'Z') ++rest;
    if (rest != text.size()) return false;
    std::string reason;
    if (!check_civil_time(t, reason)) {
        // Filled only for a date or time that does not exist; a text of the wrong form leaves it
        // untouched.
        if (why) *why = reason;
        return false;
    }
    seconds = civil_utc(t) + fraction;
    return true;
}

}  // namespace bft8_cli
