// Which candidates a decoder examines, by the coarse position its search found them at (s from
// sample 0, Hz of tone 0). A later pass of a multi-pass decode decodes audio that differs from the
// last pass's only where transmissions were subtracted (or refitted), and the decoders are
// deterministic: a candidate at a coarse position examined before, whose band and time no change
// reaches, gives again what it gave then (a decode found already, or nothing). The filter keeps
// those positions and skips them. The candidate search itself may still bring in positions not
// examined before far from every change (a capacity that stronger candidates filled before, and in
// FT4's coarse grid a strong signal's leakage far beyond the band its decoder reads): FT4 examines
// them, as they hold a share of its recall on crowded slots; FT8 skips them, as they hold next to
// none of its signals and cost much of the later passes' time. The multi-pass driver fills the
// filter between passes (multipass/pass_filter.h); the decoders only ask it.
#pragma once

#include "common/protocol.h"

namespace bft8 {

constexpr int candidate_filter_max_changes = 400;
constexpr int candidate_filter_max_positions = 4096;

struct CandidateFilter {
    Protocol protocol;
    bool near_changes_only;                           // a later pass examines only positions a change reaches (FT8)
    float change_time[candidate_filter_max_changes];  // start of symbol 0, s from sample 0
    float change_freq[candidate_filter_max_changes];  // tone 0, Hz
    int changes;
    bool lost_changes;                                 // more than kept: no position is known unchanged
    float known_time[candidate_filter_max_positions];  // coarse positions examined, unchanged since
    float known_freq[candidate_filter_max_positions];
    int known;  // those before the running pass: [0, settled); its own after them
    int settled;
    // The changes since the pass before, which the running pass looks for.
    float reach_time[candidate_filter_max_changes];
    float reach_freq[candidate_filter_max_changes];
    int reaches;
    bool lost_reaches;
    bool later;  // the running pass is not the first
};

// Whether a change to a transmission starting at change_time with tone 0 at change_freq reaches
// what a deep decoder reads for a candidate at coarse_time / coarse_freq: the band it cuts out of
// the slot spectrum for it (FT8 from 1.5 tone spacings below tone 0 to 8.5 above, FT4 from 1.5 below
// to 4.5 above) against the transmission's tones and a tone spacing either side (its spectral skirt
// and what a subtraction leaves), in time the transmission and half a second beyond (the coarse
// time's error and the fine search's reach).
bool change_reaches(Protocol protocol, float change_time, float change_freq, float coarse_time, float coarse_freq);

// Whether to examine a candidate; when so, the filter notes that it is examined. A null filter
// examines every candidate.
bool candidate_wanted(CandidateFilter* filter, float coarse_time, float coarse_freq);

}  // namespace bft8
