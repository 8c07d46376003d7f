// The context record: all the state of the codec that outlives one call. The six exports share one
// process-wide default context; each bft8x decoder object owns one of its own. Nothing else in the
// codec keeps state between calls.
#pragma once

namespace bft8 {

struct CallsignHashOps;     // payload/callsign_table.h
struct DeepDecoderStatics;  // ft8/statics.h

// The two tuning settings of the deep decoder.
struct DeepSettings {
    float hthr;   // a whole expected reply is accepted when its correlation exceeds this
    float scale;  // normalised soft values -> LDPC log-likelihoods
    // Belief propagation gives up early on runs far from a codeword (the best decoder; the deep
    // decoder keeps the text exports' results).
    bool ldpc_gives_up = false;
};

inline constexpr DeepSettings default_deep_settings = {78.0f, 3.6f, false};

struct Context {
    const CallsignHashOps* callsigns;  // never null: every pack and unpack of the context goes through
                                       // this pair (the six exports' table, or an object's store)
    DeepSettings settings;
    DeepDecoderStatics* deep;      // plans and buffers of the deep decoder, built by its first call
    bool short_of_memory = false;  // set by a step that ran without memory it could not obtain (fewer
                                   // passes or candidates); a bft8x decode clears it first and reports it
};

}  // namespace bft8
