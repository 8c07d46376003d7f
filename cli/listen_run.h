// The listening loop of `bft8 listen`: captures blocks from a source, places them in UTC and pushes
// them into a bft8x stream, whose worker decodes each slot in early passes before the slot ends and
// in a final pass after it, so capture never waits for a decode. A printing thread shows every
// record as it comes (early ones marked, later measurements as amended lines), a line for every
// slot with its audio level (and a warning when the input clips or is silent), and stores each
// slot's decodes in the spot log, one transaction per slot. The stream's callsign table is kept in
// a file beside the spot log, so hashed callsigns resolve after a restart.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "audio_ring.h"
#include "decode_run.h"
#include "slot_clock.h"
#include "spot_log.h"

namespace bft8_cli {

enum class ReadResult { ok, ended, failed };

// Where the audio comes from: a sound device, or a test's own samples.
struct CaptureSource {
    // Fills frames mono samples, blocking until they are there. overrun is set when audio was lost
    // before them; error names the failure.
    ReadResult (*read)(void* context, float* samples, long frames, bool& overrun, std::string& error) = nullptr;
    void* context = nullptr;
    int rate = 0;
    double latency = 0;  // s from capture of a sample to its read
};

struct ListenSetup {
    bool ft4 = false;
    bool json = false;
    double dial = 0;  // Hz, 0 when not given
    // Reads the radio's dial (Hz) for each slot when set; called on the decoding thread alone.
    double (*read_dial)(void* context) = nullptr;
    void* dial_context = nullptr;
    DecoderChoice decoder = DecoderChoice::best;
    int effort = 3;
    std::string my_call, his_call;
    int contact = BFT8X_CONTACT_NONE;   // where the contact with his_call stands
    std::string db_path;                // "" keeps no spot log (nor a callsign table)
    int log_busy_ms = default_busy_ms;  // wait for another writer of the spot log before a slot is queued
    UtcClock clock;
    const std::atomic<bool>* stop = nullptr;  // set to end listening (Ctrl-C)
    // A watcher of the listening (the web page): every block pushed into the stream is copied into
    // audio_copy (at the source's rate) when set, and on_item sees every record and every event
    // listen reports, with the dial of its slot, on the printing thread.
    AudioRing* audio_copy = nullptr;
    std::function<void(const bft8x_stream_item& item, double dial)> on_item;
};

struct ListenStats {
    int slots = 0;
    int decodes = 0;
    double cpu_total = 0, cpu_worst = 0;    // s the passes of a slot took on the stream's worker
    double wall_total = 0, wall_worst = 0;  // s from a slot window's end to its decodes being stored
};

// The file beside the spot log that keeps the callsign table ("spots.db" -> "spots.calls").
std::string callsign_file_path(const std::string& db_path);

// Listens until stop is set, the source ends or fails, then decodes the slots already complete.
// Returns the exit code: exit_ok, exit_file (spot log), exit_device (the source failed).
int listen_loop(const ListenSetup& setup, const CaptureSource& source, FILE* out, FILE* err, ListenStats& stats);

}  // namespace bft8_cli
