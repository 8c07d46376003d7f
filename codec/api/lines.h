// The text lines of the two decoding exports: one line per record, written into the caller's buffer
// until a line does not fit.
#pragma once

#include "common/context.h"
#include "ft8/decoder.h"
#include "receive/record.h"

namespace bft8 {

// The marker ending the line of a decode of this kind: "", "\ta1", "\ta2" or "\ta3".
const char* ap_marker(ApKind kind);

// Where the lines go. out (out_size >= 1) is made an empty string by line_writer.
struct LineWriter {
    char* out;
    int out_size;
    int used;
    int lines;  // complete lines written
};

LineWriter line_writer(char* out, int out_size);

// A sink that writes each record as "%.1f\t%.4f\t%.3f\t%s%s\n" (SNR dB, time s, frequency Hz, text,
// a-priori marker) and refuses the first record whose line does not fit; the cut beginning of that
// line stays behind the last complete one.
RecordSink line_sink(LineWriter* writer);

// bft8_decode2 on a context: the deep decoder's records as lines. stats may be null.
int deep_decode_lines(Context* context, const float* samples, int num_samples, const char* my_call,
                      const char* his_call, int depth, char* out, int out_size, DeepDecodeStats* stats);

}  // namespace bft8
