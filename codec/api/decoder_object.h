// What a bft8x decoder object holds: its own context (callsign store, settings, deep statics), its
// configuration and the slot decoder it chose, the callsigns of its a-priori passes and what they
// compile to, the resampler of its rate and the records of the decode in progress. Nothing in it is shared with another object. The context reaches the
// store through callsign_ops, which points into the object: the object never moves.
#pragma once

#include "bft8x.h"
#include "common/context.h"
#include "common/protocol.h"
#include "receive/resample.h"
#include "payload/callsign_store.h"
#include "receive/expectations.h"
#include "receive/record.h"
#include "receive/slot_decoder.h"

namespace bft8 {

constexpr int call_bytes = 12;  // the longest callsign the packer takes and its NUL

// The protocols of bft8x's interface and the codec's own name for each.
inline bool is_protocol(int protocol) { return protocol == BFT8X_FT8 || protocol == BFT8X_FT4; }
inline Protocol protocol_of(int protocol) { return protocol == BFT8X_FT4 ? Protocol::ft4 : Protocol::ft8; }

// The slot decoder of a protocol (BFT8X_FT8 or BFT8X_FT4) and a BFT8X_DECODER_* value.
const SlotDecoder& slot_decoder_of(int protocol, int decoder);

struct DecoderObject {
    CallsignStore callsigns;  // BFT8X_CALLSIGN_CAPACITY callsigns, least recently heard forgotten
    CallsignHashOps callsign_ops;
    Context context;
    bft8x_config config;  // as given, checked
    const SlotDecoder* decoder;
    float freq_max;  // config.freq_max cut to what the decoder's rate allows
    char my_call[call_bytes];
    char his_call[call_bytes];
    Expectations expect;  // of my_call, his_call and the contact state, in the decoder's form
    Resampler resampler;  // planned by the first decode that needs one
    DecodeRecord found[BFT8X_MAX_RECORDS];
    int found_count;
};

}  // namespace bft8

// The public handle is the object itself.
struct bft8x_decoder {
    bft8::DecoderObject object;
};
