// Decodes through a slot decoder's table as a bft8x object does, for the tests and benchmarks that
// reach the decoders below the exports: the callsigns compiled into expectations on the context's
// callsign table, begin, one pass or the multi-pass driver, release.
#pragma once

#include "api/decoder_object.h"
#include "api/expectations.h"
#include "multipass/driver.h"

namespace bft8_test {

// The expectations of callsigns given as text (each may be null), in the form a decoder takes.
inline bft8::Expectations expectations_of(const char* own, const char* worked, bft8::ExpectedCalls form,
                                          const bft8::CallsignHashOps* ops, int contact_state = 0) {
    bft8::Expectations expect;
    bft8::expectations_compile(own, worked, contact_state, form, ops, &expect);
    return expect;
}

// What a decode through a table is asked for.
struct TableRun {
    const char* own = nullptr;  // callsigns, may be null
    const char* worked = nullptr;
    int effort = 3;
    int contact_state = 0;
    bft8::SlotPass pass = {12000, 100.0f, 3100.0f, 0.0f};
    int passes = 0;  // 0: one pass of the decoder alone; else through the multi-pass driver
};

// False when the decoder could not begin or decode. candidates (may be null): examined, over all
// passes.
inline bool decode_through(bft8::Context* context, const bft8::SlotDecoder& decoder, const TableRun& run,
                           const float* samples, int num_samples, const bft8::RecordSink& sink,
                           int* candidates = nullptr) {
    const bft8::Expectations expect =
            expectations_of(run.own, run.worked, decoder.traits.expects, context->callsigns, run.contact_state);
    void* state = nullptr;
    if (!decoder.begin(context, expect, run.effort, &state)) return false;
    int examined = 0;
    bool ran;
    if (run.passes > 0) {
        bft8::MultipassStats stats = {0, 0};
        ran = bft8::decode_multipass(context, decoder, state, run.pass, run.passes, samples, num_samples, sink, &stats);
        examined = stats.candidates;
    } else {
        ran = decoder.decode(context, state, run.pass, samples, num_samples, sink, &examined);
    }
    decoder.release(state);
    if (candidates) *candidates = examined;
    return ran;
}

}  // namespace bft8_test
