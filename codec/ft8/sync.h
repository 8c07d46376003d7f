// Fine synchronisation of a candidate on its baseband: start time in baseband samples and frequency
// in fractions of the tone spacing, chosen by the power on the 21 Costas sync symbols, or on the
// symbols whose tones an a-priori message fixes.
#pragma once

#include <cstdint>

#include "band.h"
#include "correlate.h"
#include "tone_trig.h"

namespace bft8 {

struct FineSync {
    int start_index;    // baseband index of the first sample of symbol 0; may be negative
    int offset_step;    // l of tone_offset = l x 0.08, -5..5
    float tone_offset;  // tone spacings; 6.25 x tone_offset Hz
};

// Summed power of the Costas tones over the 21 sync symbols for a frame starting at start, at the
// tone offset of offset_step (-5..5); symbols not wholly inside the baseband add nothing.
float costas_power(const BasebandColumns& columns, const ToneTrigTable& trig, int start, int offset_step);

// Searches start times from initial_index - 44 to + 20 and tone offsets of +-0.4; every comparison is
// strict, so among equal powers the first evaluated wins. initial_index is limited to +-2^28.
FineSync fine_sync_search(const Baseband& baseband, const ToneTrigTable& trig, int initial_index);

// Frame symbols whose tones are known beforehand (the Costas symbols and the data symbols all of
// whose bits a message assumed fixes), in ascending symbol order.
constexpr int tone_pattern_max = 79;
struct TonePattern {
    int count;
    uint8_t symbol[tone_pattern_max];  // 0..78
    uint8_t tone[tone_pattern_max];    // 0..7
};

// Summed power of the pattern's tones for a frame starting at start, at the tone offset of
// offset_step (-5..5); symbols not wholly inside the baseband add nothing.
float pattern_power(const Baseband& baseband, const ToneTrigTable& trig, const TonePattern& pattern, int start,
                    int offset_step);

// fine_sync_search's stages with the power on the pattern's symbols: at low SNR the 21 Costas symbols
// alone leave the start to noise more often than the dozens of symbols an assumed message fixes.
FineSync pattern_sync_search(const Baseband& baseband, const ToneTrigTable& trig, int initial_index,
                             const TonePattern& pattern);

}  // namespace bft8
