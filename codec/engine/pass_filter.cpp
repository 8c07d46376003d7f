/*
 * Remembers, from pass to pass, which coarse positions need no second look. During a pass the
 * hook's callbacks test candidates against the settled prefix of the list and append those
 * examined, while pass_filter_note_change collects changes that take effect only at
 * pass_filter_next_pass. That call belongs between passes, once the changes are noted. The hook
 * carries a bare pointer to the state, so the PassFilter has to outlive its use.
 */
#include "pass_filter.h"

#include <cmath>

namespace bft8 {

namespace {

// Scans only [0, settled), so a position added by the running pass does not block a second
// candidate there. The comparison is exact: a value off by the last bit counts as unknown.
bool known_position(const PassFilterState& s, float time, float freq) {
    for (int i = 0; i < s.settled; ++i)
        if (s.known_time[i] == time && s.known_freq[i] == freq) return true;
    return false;
}

// Whether a change since the pass before reaches a position.
bool near_change(const PassFilterState& s, float time, float freq) {
    if (s.lost_reaches) return true;
    for (int i = 0; i < s.reaches; ++i)
        if (change_reaches(s.protocol, s.reach_time[i], s.reach_freq[i], time, freq)) return true;
    return false;
}

bool wanted(void* state, float coarse_time, float coarse_freq) {
    const PassFilterState& s = *static_cast<const PassFilterState*>(state);
    if (s.later && s.protocol == Protocol::ft8 && !near_change(s, coarse_time, coarse_freq)) return false;
    return !known_position(s, coarse_time, coarse_freq);
}

// A position the list has no room for is examined again in every pass: slower, never wrong.
void examined(void* state, float coarse_time, float coarse_freq) {
    PassFilterState& s = *static_cast<PassFilterState*>(state);
    if (s.known >= pass_filter_max_positions) return;
    s.known_time[s.known] = coarse_time;
    s.known_freq[s.known++] = coarse_freq;
}

bool reached(const PassFilterState& s, float time, float freq) {
    for (int i = 0; i < s.changes; ++i)
        if (change_reaches(s.protocol, s.change_time[i], s.change_freq[i], time, freq)) return true;
    return false;
}

}  // namespace

PassFilter::PassFilter(Protocol protocol) : state(1, HeapFill::none) {
    // Without memory state.data stays null; callers have to test ok() first, as noting a change or
    // starting the next pass dereferences it.
    if (!state.data) return;
    state.data->protocol = protocol;
    state.data->changes = 0;
    state.data->lost_changes = false;
    state.data->known = 0;
    state.data->settled = 0;
    state.data->reaches = 0;
    state.data->lost_reaches = false;
    state.data->later = false;
}

CandidateFilter PassFilter::hook() { return CandidateFilter{wanted, examined, state.data}; }

bool change_reaches(Protocol protocol, float change_time, float change_freq, float coarse_time, float coarse_freq) {
    const int index = protocol_index(protocol);
    const float spacing = 1.0f / symbol_period[index];
    const float duration = static_cast<float>(symbol_count[index]) * symbol_period[index];
    if (!(std::fabs(coarse_time - change_time) < duration + 0.5f)) return false;
    // With FT8's 6.25 Hz spacing and 8 tones, a change at 1000 Hz spans 993.75 to 1050 Hz here, so
    // coarse frequencies between 940.625 and 1059.375 Hz are reached.
    const float below = 1.5f * spacing;
    const float above = (protocol == Protocol::ft8 ? 8.5f : 4.5f) * spacing;
    const float low = change_freq - spacing;
    const float high = change_freq + static_cast<float>(tone_count[index]) * spacing;
    return coarse_freq - below < high && coarse_freq + above > low;
}

void pass_filter_note_change(PassFilter& filter, float time, float freq) {
    PassFilterState& s = *filter.state.data;
    if (s.changes >= pass_filter_max_changes) {
        s.lost_changes = true;
        return;
    }
    s.change_time[s.changes] = time;
    s.change_freq[s.changes++] = freq;
}

void pass_filter_next_pass(PassFilter& filter) {
    PassFilterState& s = *filter.state.data;
    int kept = 0;
    // When changes were lost the body never runs and kept stays 0, so the whole list is forgotten.
    // Otherwise the survivors move down in place; kept never passes i, so no unread entry is
    // overwritten.
    for (int i = 0; i < s.known && !s.lost_changes; ++i) {
        if (reached(s, s.known_time[i], s.known_freq[i])) continue;
        s.known_time[kept] = s.known_time[i];
        s.known_freq[kept++] = s.known_freq[i];
    }
    s.known = kept;
    s.settled = kept;
    for (int i = 0; i < s.changes; ++i) {
        s.reach_time[i] = s.change_time[i];
        s.reach_freq[i] = s.change_freq[i];
    }
    s.reaches = s.changes;
    s.lost_reaches = s.lost_changes;
    s.later = true;
    s.changes = 0;
    s.lost_changes = false;
}

}  // namespace bft8
