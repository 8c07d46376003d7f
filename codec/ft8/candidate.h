// One FT8 candidate as the decoding passes see it, and the candidates of the searches for expected
// frames.
#pragma once

#include "frame/crc.h"
#include "receive/candidates.h"
#include "soft.h"

namespace bft8 {

// What the driver knows of one candidate once it is synchronised.
struct CandidateSignal {
    const BitMetricSet* metrics;
    const SymbolSpectra* spectra;  // tone amplitudes at the fine sync
    float tone_offset;             // of the fine sync, tone spacings
    int sync_matches;              // of the 21 Costas symbols
    bool overlaps_decoded;         // within one signal width (50 Hz) of a decode accepted before it
    int origin = -1;               // -1: found by the sync search; else the expected-frame search's
};

// Candidates beyond the sync search's, each synchronised on the tones of its pattern.
struct ExtraCandidate {
    Candidate position;          // sync_score unused
    const TonePattern* pattern;  // must outlive the decode
    int origin;                  // handed to the passes in CandidateSignal::origin, 0 or above
};

constexpr int deep_max_extra_candidates = 64;

}  // namespace bft8
