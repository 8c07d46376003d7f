/*
 * Decides whether a candidate's coarse position is examined in the running pass. candidate_wanted
 * tests it against the changes since the pass before, where the filter asks for that, then against
 * the settled positions, and notes what it lets through. All state sits in the caller's filter,
 * and nothing here settles or removes an entry.
 */
#include "candidate_filter.h"

#include <cmath>

namespace bft8 {

namespace {

bool known_position(const CandidateFilter& s, float time, float freq) {
    // Stops at settled, so a position noted during the running pass does not hide a second
    // candidate found at the same place.
    for (int i = 0; i < s.settled; ++i)
        if (s.known_time[i] == time && s.known_freq[i] == freq) return true;
    return false;
}

// Whether a change since the pass before reaches a position.
bool near_change(const CandidateFilter& s, float time, float freq) {
    if (s.lost_reaches) return true;
    for (int i = 0; i < s.reaches; ++i)
        if (change_reaches(s.protocol, s.reach_time[i], s.reach_freq[i], time, freq)) return true;
    return false;
}

bool wanted(const CandidateFilter& s, float coarse_time, float coarse_freq) {
    if (s.later && s.near_changes_only && !near_change(s, coarse_time, coarse_freq)) return false;
    // A listed position is skipped even beside a change, so reached ones must leave the list
    // before the pass.
    return !known_position(s, coarse_time, coarse_freq);
}

// A position the list has no room for is examined again in every pass: slower, never wrong.
void examined(CandidateFilter& s, float coarse_time, float coarse_freq) {
    if (s.known >= candidate_filter_max_positions) return;
    s.known_time[s.known] = coarse_time;
    s.known_freq[s.known++] = coarse_freq;
}

}  // namespace

bool change_reaches(Protocol protocol, float change_time, float change_freq, float coarse_time, float coarse_freq) {
    const int index = protocol_index(protocol);
    const float spacing = 1.0f / symbol_period[index];
    const float duration = static_cast<float>(symbol_count[index]) * symbol_period[index];
    if (!(std::fabs(coarse_time - change_time) < duration + 0.5f)) return false;
    const float below = 1.5f * spacing;
    const float above = (protocol == Protocol::ft8 ? 8.5f : 4.5f) * spacing;
    const float low = change_freq - spacing;
    const float high = change_freq + static_cast<float>(tone_count[index]) * spacing;
    // For FT8, a change at 1000 Hz spans 993.75 to 1050 Hz, which reaches coarse frequencies
    // between 940.625 and 1059.375 Hz.
    return coarse_freq - below < high && coarse_freq + above > low;
}

bool candidate_wanted(CandidateFilter* filter, float coarse_time, float coarse_freq) {
    if (filter == nullptr) return true;
    if (!wanted(*filter, coarse_time, coarse_freq)) return false;
    examined(*filter, coarse_time, coarse_freq);
    return true;
}

}  // namespace bft8
