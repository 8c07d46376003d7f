// The candidate filter of a multi-pass decode's later passes (receive/candidate_filter.h): the
// driver notes each transmission subtracted or refitted, and before each pass turns the changes into
// the positions the pass must examine again.
#pragma once

#include "common/heap_array.h"
#include "common/protocol.h"
#include "receive/candidate_filter.h"

namespace bft8 {

struct PassFilter {
    HeapArray<CandidateFilter> state;
    // near_changes_only: a later pass skips the positions not examined before far from every change.
    PassFilter(Protocol protocol, bool near_changes_only);
    bool ok() const { return state.data != nullptr; }
    // For the request of a pass: skips the positions known unchanged, keeps those it examines.
    CandidateFilter* filter() { return state.data; }
};

// A transmission subtracted or refitted since the pass before.
void pass_filter_note_change(PassFilter& filter, float time, float freq);

// A change that reaches every position: a transmission so strong that its leakage in the decoders'
// spectra, and the candidates it took, reached the whole band.
void pass_filter_note_wide_change(PassFilter& filter);

// Before the next pass: forgets the positions the changes reach, and gives it the changes to look for.
void pass_filter_next_pass(PassFilter& filter);

}  // namespace bft8
