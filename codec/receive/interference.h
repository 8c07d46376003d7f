// Interference a receiver adds to the band before the search, found and taken out of the audio at
// the decoders' rate:
//   - static crashes: bursts of broadband noise of a few milliseconds far above the audio around
//     them are blanked (set to 0). A burst puts its energy into every bin of the symbols it hits,
//     while blanking it costs each signal only the few milliseconds blanked;
//   - carriers: steady narrow lines (a receiver's birdies, mains hum and its harmonics) are
//     measured along the slot as a slowly varying complex amplitude and subtracted, so that the
//     signals under and beside them keep their tones, which a notch would take.
// Nothing is changed in audio that holds neither: clean audio is decoded bit for bit as before.
#pragma once

#include "common/step_gate.h"

namespace bft8 {

// At most this many lines are removed (mains hum at 50 Hz has 46 harmonics below 2.3 kHz).
constexpr int max_carriers = 64;
// At most this many runs of blanked samples are kept; a slot with more is blanked in its first ones.
constexpr int max_crash_runs = 128;

struct SampleRun {
    int start, end;  // samples [start, end)
};

struct Interference {
    int crash_runs;
    SampleRun crashes[max_crash_runs];
    int crash_samples;  // samples in the runs
    int carriers;
    double carrier_hz[max_carriers];  // each line's frequency, measured to a small fraction of a bin
    bool short_of_memory;             // a search was left out for want of working memory
};

// Whether removal changes any sample.
inline bool interference_found(const Interference& f) { return f.crash_runs > 0 || f.carriers > 0; }

// Searches count samples at sample_rate for crashes and carriers. The search takes two passes; gate
// is asked before each, and when it says no, *stopped is set and nothing is reported found.
Interference interference_assess(const float* audio, int count, int sample_rate, const StepGate& gate, bool* stopped);

// Writes the audio with the crashes blanked and the carriers subtracted to out (count samples; out
// may be audio itself). False when the working memory of the carriers' estimate could not be
// obtained: the crashes are blanked and the carriers left in.
bool interference_remove(const Interference& found, const float* audio, int count, int sample_rate, float* out);

}  // namespace bft8
