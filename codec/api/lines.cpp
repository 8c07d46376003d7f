/*
 * Turns decode records into tab-separated text in a caller's buffer and runs the deep decoder with
 * that text as its output. A LineWriter carries the position and line count from one record to the
 * next; the sink only points to it, so it must be set up first and outlive the decode.
 */
#include "lines.h"

#include "expectations.h"

#include <cstdio>

namespace bft8 {

namespace {

// snprintf returns the length without the NUL, so a length equal to room is already a cut line:
// with room 20, 19 characters fit and 20 do not. used then stays at the end of the last complete
// line.
bool write_line(void* state, const DecodeRecord& record) {
    LineWriter* writer = static_cast<LineWriter*>(state);
    const int room = writer->out_size - writer->used;
    const int length = std::snprintf(writer->out + writer->used, static_cast<size_t>(room), "%.1f\t%.4f\t%.3f\t%s%s\n",
                                     static_cast<double>(record.snr), static_cast<double>(record.time),
                                     static_cast<double>(record.freq), record.text, ap_marker(record.ap));
    if (length < 0 || length >= room) return false;  // the cut line stays, uncounted
    writer->used += length;
    ++writer->lines;
    return true;
}

}  // namespace

// The marker brings its own tab, so a plain decode has four fields and an a-priori one five.
const char* ap_marker(ApKind kind) {
    switch (kind) {
        case ApKind::ap_my_call: return "\ta1";
        case ApKind::ap_both_calls: return "\ta2";
        case ApKind::ap_full_message: return "\ta3";
        case ApKind::ap_none:
        case ApKind::ap_cq: break;  // the text exports never decode with a CQ assumed
    }
    return "";
}

LineWriter line_writer(char* out, int out_size) {
    out[0] = '\0';
    return LineWriter{out, out_size, 0, 0};
}

RecordSink line_sink(LineWriter* writer) { return RecordSink{write_line, nullptr, writer}; }

int deep_decode_lines(Context* context, const float* samples, int num_samples, const char* my_call,
                      const char* his_call, int depth, char* out, int out_size, DeepDecodeStats* stats) {
    // Cleared before the buffer check, so a refused call reports zero counts.
    if (stats) *stats = DeepDecodeStats{0, 0};
    if (out == nullptr || out_size < 1) return 0;
    LineWriter writer = line_writer(out, out_size);
    // The frozen recipe: the deep decoder's own passes on the callsigns as given.
    Expectations expect;
    expectations_compile(my_call, his_call, 0, ExpectedCalls::as_given, context->callsigns, &expect);
    ApContext ap;
    ap_context_build(expect, &ap);
    // request only points to ap and expect, which must therefore live until deep_decode returns.
    const DeepRequest request = {&ap, &expect, depth, 100.0f, 3100.0f};
    deep_decode(context, samples, num_samples, request, line_sink(&writer), stats);
    return writer.lines;
}

}  // namespace bft8
