// The FT4 slot decoders behind the one table of receive/slot_decoder.h: basic (the spectrogram
// decoder of bft8_decode) and deep (the wide time search, coherent soft values and a-priori passes
// of decoder.h, whose decodes are tested for plausibility). bft8x's BEST for FT4 is the deep one.
#pragma once

#include "receive/slot_decoder.h"

namespace bft8 {

extern const SlotDecoder ft4_basic_decoder;
extern const SlotDecoder ft4_deep_decoder;

}  // namespace bft8
