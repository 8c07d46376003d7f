// The skimmer's loop (`bft8 skim`): one IQ stream through the channelizer into the audio of every
// segment, each segment's audio pushed into a bft8x stream of its own, and every slot's decodes
// handed on as spots: printed, stored in the spot log, and given to the reporters the user asked
// for.
//
// Each stream keeps its decoder object (its callsign table spans its slots) and decodes each slot
// once its window is in (early passes off: spots come from the final passes). The streams share
// one decode limit of a pass per core, so 16 segments decode on the machine's cores, the oldest
// audio first. With live input (or a recording replayed at its own pace) a stream that falls two
// slots behind drops audio; the slots lost with it are reported with their segment. A recording
// read as fast as it goes is pushed no faster than the streams decode it, so no slot is lost.
// With --publish nothing is decoded here: each segment is cut into slot windows for the workers.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "band_plan.h"
#include "decode_run.h"
#include "iq_fft.h"
#include "iq_source.h"
#include "slot_clock.h"

namespace bft8_cli {

// Where IQ comes from: a recording, standard input or a receiver.
struct IqStream {
    // Fills up to max samples; returns the number (0 at the end) or -1 with error set.
    long (*read)(void* context, Iq* samples, long max, std::string& error) = nullptr;
    void* context = nullptr;
    double rate = 0, centre = 0;
    double start_utc = 0;  // of the first sample
    bool live = false;     // a receiver: samples come at their own pace
};

// One decode as the skimmer reports it.
struct SkimSpot {
    double slot = 0;   // UTC of the slot boundary
    double heard = 0;  // UTC when the decode was made (input time)
    bool ft4 = false;
    double dial = 0;   // Hz
    double audio = 0;  // Hz of tone 0 above the dial
    double rf = 0;     // dial + audio
    std::string band;  // "20m", or "" outside the band plan
    double snr = 0, dt = 0;
    std::string text;
    std::string receiver;  // the receiver's name, as the user gave it
};

// {"utc":"2027-01-01T00:00:15.000Z","band":"20m","mode":"FT8","rf":14075234,"dial":14074000,
//  "snr":-12.0,"dt":0.12,"text":"CQ K1ABC FN42","receiver":"N0CALL"}
std::string spot_json(const SkimSpot& spot);

struct SkimSetup {
    std::vector<BandSegment> segments;
    std::string receiver;
    DecoderChoice decoder = DecoderChoice::best;
    int effort = 3;
    int threads = 0;  // decoding passes at once; 0: one per core
    bool json = false;
    bool paced = false;   // replay a recording at its own pace (decoding may then fall behind)
    double duration = 0;  // s of input after which skimming ends; 0 for the whole input
    std::string db_path;  // "" keeps no spot log
    FftBackend backend = FftBackend::fftw;
    const std::atomic<bool>* stop = nullptr;
    // Called with every slot's spots (one segment, one slot), from the one thread that collects the
    // streams' records, one call at a time; may be empty. Reporters hang here.
    std::function<void(const std::vector<SkimSpot>&)> on_spots;
    // Called with every decoded slot's window and spots (the web page hangs here), as on_spots.
    std::function<void(const BandSegment&, const SlotWindow&, const std::vector<SkimSpot>&)> on_slot;
    // Called with every slot of the input not decoded (decoding fell behind), as on_spots.
    std::function<void(const BandSegment&, double boundary)> on_late;
    // When set, windows are handed here instead of decoded (an edge publishing slot jobs for workers
    // elsewhere); called from the reading thread.
    std::function<void(const BandSegment&, const SlotWindow&)> publish;
};

struct SkimStats {
    long long slots = 0;  // decoded (or published)
    long long late = 0;   // lost: their audio was dropped while decoding was behind
    long long decodes = 0;
    long long stored = 0;      // rows written to the spot log
    long long already = 0;     // spots the log held already (a recording skimmed twice)
    double channel_cpu = 0;    // s of CPU time in the channelizer
    double decode_cpu = 0;     // s of CPU time outside the channelizer: the streams, spot log, reporters
    double input_seconds = 0;  // of IQ
};

// Runs until the stream ends, fails or stop is set, then decodes the windows already complete.
// Returns the exit code: exit_ok, exit_usage (segments the input cannot hold), exit_file (the
// input or the spot log failed).
int skim_loop(const SkimSetup& setup, const IqStream& stream, FILE* out, FILE* err, SkimStats& stats);

// A stream over an opened IQ source (a recording or standard input).
IqStream iq_source_stream(IqSource& source);

}  // namespace bft8_cli
