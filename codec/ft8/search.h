// Candidate search over the known symbols of FT8 a-priori messages: with callsigns assumed, the tones
// of the Costas arrays and of every data symbol whose three bits the assumption fixes are known, and
// for a whole expected message (RRR, RR73, 73) all 79 are. Their summed power on the slot's
// spectrogram stands out of noise at SNRs where the 21 Costas symbols of the sync search no longer
// do: at -25 dB (Es/N0 about +1 dB) the 40 symbols of "OWN WORKED ..." lift a frame about
// 5.7 standard deviations above the noise mean, a whole message about 8, the Costas arrays 4.
//
// The search scores every start of the sync search's range (and 0.48 s more before it) in half-symbol
// steps and every tone-0 position in half-tone steps, keeps each template's best local maxima, and
// hands them to the deep driver, which synchronises each on the same pattern.
#pragma once

#include <cstdint>

#include "candidate.h"
#include "payload/payload_format.h"

namespace bft8 {

constexpr int ft8_max_search_templates = 8;

struct Ft8SearchTemplate {
    TonePattern pattern;
    int max_candidates;  // local maxima kept
};

struct Ft8TemplateSearch {
    Ft8SearchTemplate templates[ft8_max_search_templates];
    int count;
};

// The pattern of a message of which the leading assumed_bits payload bits (and, below 77, the three
// type bits of a standard message) are known: the 21 Costas symbols and the data symbols all of
// whose codeword bits are among them. payload holds the known bits (the rest are ignored); 77
// assumes the whole message.
void ft8_pattern_of(const uint8_t payload[payload_bytes], int assumed_bits, TonePattern* pattern);

// Adds a template to the search (ignored beyond ft8_max_search_templates); returns its origin, the
// index the candidates it finds carry, or -1 when there was no room.
int ft8_search_add(Ft8TemplateSearch* search, const uint8_t payload[payload_bytes], int assumed_bits,
                   int max_candidates);

// The candidates of a search: each template's best local maxima over the start blocks (and three
// more before them), the templates one after the other, at most capacity in all, written to out;
// returns how many.
int ft8_template_candidates(const Ft8TemplateSearch& search, const SpectrogramBuilder& builder,
                            const StartBlocks& starts, ExtraCandidate* out, int capacity);

}  // namespace bft8
