/*
 * Keeps the list of candidate positions that a later decoding pass may skip. Changes noted during
 * a pass gather in one list; the step to the next pass drops the known positions they reach, hands
 * them on as that pass's reaches and empties the list. Notes and step dereference the state
 * unchecked, so ok() must hold first.
 */
#include "pass_filter.h"

namespace bft8 {

namespace {

bool reached(const CandidateFilter& s, float time, float freq) {
    for (int i = 0; i < s.changes; ++i)
        if (change_reaches(s.protocol, s.change_time[i], s.change_freq[i], time, freq)) return true;
    return false;
}

}  // namespace

PassFilter::PassFilter(Protocol protocol, bool near_changes_only) : state(1, HeapFill::none) {
    if (!state.data) return;
    state.data->protocol = protocol;
    state.data->near_changes_only = near_changes_only;
    state.data->changes = 0;
    state.data->lost_changes = false;
    state.data->known = 0;
    state.data->settled = 0;
    state.data->reaches = 0;
    state.data->lost_reaches = false;
    state.data->later = false;
}

void pass_filter_note_change(PassFilter& filter, float time, float freq) {
    CandidateFilter& s = *filter.state.data;
    if (s.changes >= candidate_filter_max_changes) {
        s.lost_changes = true;
        return;
    }
    s.change_time[s.changes] = time;
    s.change_freq[s.changes++] = freq;
}

void pass_filter_note_wide_change(PassFilter& filter) { filter.state.data->lost_changes = true; }

void pass_filter_next_pass(PassFilter& filter) {
    CandidateFilter& s = *filter.state.data;
    int kept = 0;
    // With lost_changes set, nothing is kept, as a change without a recorded position may reach
    // any of them. Otherwise survivors move down in place: of three known with the second reached,
    // the third lands in slot 1 and kept ends at 2.
    for (int i = 0; i < s.known && !s.lost_changes; ++i) {
        if (reached(s, s.known_time[i], s.known_freq[i])) continue;
        s.known_time[kept] = s.known_time[i];
        s.known_freq[kept++] = s.known_freq[i];
    }
    s.known = kept;
    s.settled = kept;
    // Must precede the reset of changes below, which frees these slots for the coming pass's
    // notes.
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
