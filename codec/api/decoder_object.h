// What a bft8x decoder object holds: its own context (callsign table, settings, deep statics), its
// configuration, the callsigns of its a-priori passes, the resampler of its rate and the records of
// the decode in progress. Nothing in it is shared with another object.
#pragma once

#include "bft8x.h"
#include "common/context.h"
#include "engine/resample.h"
#include "payload/callsign_table.h"
#include "receive/record.h"

namespace bft8 {

constexpr int call_bytes = 12;  // the longest callsign the packer takes and its NUL

struct DecoderObject {
    CallsignHashTable callsigns;
    Context context;
    bft8x_config config;  // as given, checked
    float freq_max;       // config.freq_max cut to what the decoder's rate allows
    char my_call[call_bytes];
    char his_call[call_bytes];
    Resampler resampler;  // planned by the first decode that needs one
    DecodeRecord found[BFT8X_MAX_RECORDS];
    int found_count;
};

}  // namespace bft8

// The public handle is the object itself.
struct bft8x_decoder {
    bft8::DecoderObject object;
};
