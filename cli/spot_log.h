// The spot log: every decode of `bft8 listen` and `bft8 decode --log` (and of any other writer, such
// as a receiver of many segments), one row per spot, in an SQLite database. Each batch of spots is
// written in one transaction, so a crash or a kill loses at most the batch being written and never
// leaves one half stored. Every value is bound as a parameter.
//
// Schema version 2 (PRAGMA user_version = 2). Table spots: id, time (UTC slot boundary,
// "YYYY-MM-DDTHH:MM:SS.mmmZ", sorts as it reads), protocol ("FT8" or "FT4"), dial (whole Hz, NULL
// when not known), snr (dB), dt (s from the nominal start 0.5 s after the boundary), freq (Hz of
// tone 0 above the dial), text, and from the text: de_call (the transmitting station), to_call (the
// station called), grid and report (dB), NULL where the text carries none; receiver (the name of the
// receiver that heard it, NULL when not named).
//
// A spot's identity is its slot, protocol, dial and text: the unique index spots_identity holds
// (time, protocol, ifnull(dial, 0), text), so storing the same spot again adds nothing and is
// counted as already logged. The receiver is not part of the identity: a second receiver hearing
// the same text in the same slot on the same dial adds nothing.
//
// Version 0 with a spots table is the first layout (no receiver column, no identity index). A writer
// migrates it in one transaction: rows that repeat an identity already in the log (a recording
// logged twice) move to the table spots_duplicates (the same columns and kept_id, the row of the log
// that holds the spot) so that nothing is deleted; the first copy of each spot stays. Readers read
// both layouts as they are. A version above 2 (a newer bft8) is never written; readers read what
// they understand of it and warn.
//
// Writers check the file on open (PRAGMA quick_check, which reads every page once) and refuse a
// damaged log, a read-only one and a newer schema, each with its own reason; once a write finds the
// log damaged it is never written again. Readers open read-only; a write-ahead-log database whose
// companion files cannot be made (another user's log in a folder this user cannot write) is read
// as an immutable file.
//
// Not thread safe: one SpotLog belongs to one thread at a time. Several processes may write the same
// log at once: each waits up to SpotLog::busy_ms for the other's transaction.
#pragma once

#include <deque>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bft8_cli {

constexpr int spot_log_schema = 2;

// One decode to store. Every field is per spot, so one batch may hold spots of several slots,
// protocols, dials and receivers (a receiver of many segments writes one batch per round).
struct Spot {
    double time = 0;  // UTC of the slot boundary
    bool ft4 = false;
    double dial = 0;  // Hz, rounded to whole Hz when stored; 0 when not known (stored as NULL)
    double snr = 0, dt = 0, freq = 0;
    std::string text;
    std::string receiver;  // "" when not named (stored as NULL)
};

// A batch that could not be stored yet, waiting in the writer's queue.
struct PendingBatch {
    std::string name;  // as the caller names it in messages ("slot 2026-12-22T06:00:15Z")
    std::vector<Spot> spots;
    int attempts = 0;
    std::string last_error;
};

// Wait for another writer's lock before one attempt fails: long enough for any other writer's batch.
constexpr int default_busy_ms = 5000;
// Queued batches not retried sooner than this after a failed attempt: less than an FT8 slot, so that
// listening tries again with every slot, while a fast decode of a file does not wait at every slot.
constexpr double retry_seconds = 10.0;
// Batches queued at most: a day of FT8 slots (at 60 spots a slot, about 50 MB).
constexpr size_t max_pending = 5760;
// Rounds of retries of the queue when a writer finishes.
constexpr int finish_attempts = 3;

struct SpotLog {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    int busy_ms = default_busy_ms;
    double retry_after = retry_seconds;  // s between attempts while batches wait
    // Batches not stored yet, oldest first; retried before the next batch is stored.
    std::deque<PendingBatch> pending;
    double retry_at = 0;  // monotonic s before which queued batches are not tried again
    std::string damaged;  // why the log is never written again ("" while it is sound)
};

// What one store or finish call did, for the caller to show: errors always name their batch.
struct SpotLogReport {
    long long added = 0, already = 0;  // spots of the batches stored by this call
    std::vector<std::string> notes;    // status: queued batches stored late
    std::vector<std::string> errors;   // a batch queued after a failure, or given up (lost)
    int lost = 0;                      // batches given up: never stored
};

// $XDG_DATA_HOME/bft8/spots.db, else ~/.local/share/bft8/spots.db; "" when neither is known.
std::string default_spot_log_path();

// Opens for writing, creating the file, its folder and the table as needed, or migrating a log of
// the first layout (note then says what the migration did; "" otherwise). False with a reason (the
// path is left to the caller to name) when the file cannot be written: read-only file or folder,
// a newer schema, a damaged file, not a database, or another writer's lock held beyond busy_ms.
bool spot_log_open(SpotLog& log, const std::string& path, std::string& note, std::string& error);
// Closes without storing what is queued (spot_log_finish stores it first).
void spot_log_close(SpotLog& log);

// Stores one batch named `name`, after retrying the queued batches (oldest first). A failure that
// may pass (another writer's lock held beyond busy_ms, a full disk, an I/O error) queues the batch
// and reports an error naming it; while batches wait, a new batch is queued untried until
// SpotLog::retry_after seconds have passed since the failed attempt, so that each attempt costs at
// most one lock wait. A damaged log (found by a write) loses the batch with an error, as does a full queue
// (max_pending batches) its oldest. Never stops the caller: decoding goes on whatever happens here.
void spot_log_store(SpotLog& log, const std::string& name, std::vector<Spot> spots, SpotLogReport& report);

// Tries the queued batches again (up to finish_attempts rounds, each costing at most one lock
// wait), reports every batch still not stored as lost, and closes the log.
void spot_log_finish(SpotLog& log, SpotLogReport& report);

// One attempt at one batch in one transaction, or none of it (rolled back) with the reason.
// added and already count its spots stored and found already logged.
bool spot_log_store_batch(SpotLog& log, const std::vector<Spot>& spots, long long& added, long long& already,
                          std::string& error);

// The parts of a batch, for callers that write one themselves: begin, add each spot, commit. A batch
// that is not committed leaves no row; spot_log_rollback drops it after a failed add or commit.
bool spot_log_begin(SpotLog& log, std::string& error);
bool spot_log_add(SpotLog& log, const Spot& spot, bool& added, std::string& error);
bool spot_log_commit(SpotLog& log, std::string& error);
void spot_log_rollback(SpotLog& log);

struct SpotQuery {
    std::string since;    // UTC lower bound as utc_iso writes it; "" for none
    std::string call;     // de_call or to_call, in capitals; "" for any
    std::string grid;     // prefix of the grid ("FN", "FN42"); "" for any
    long long limit = 0;  // the most recent rows only; 0 for all
    double dial_low = 0;  // dials from dial_low to dial_high Hz (both 0: any, with or without dial)
    double dial_high = 0;
};

struct SpotRow {
    std::string time, protocol, text, de_call, to_call, grid, receiver;
    bool has_dial = false, has_report = false;
    double dial = 0, snr = 0, dt = 0, freq = 0;
    long long report = 0;
};

// A read-only view of a log. warnings: what the reader should know about what it shows (a newer
// schema, a write-ahead file that cannot be read).
struct SpotReader {
    sqlite3* db = nullptr;
    int version = 0;
    bool has_receiver = false;  // the layout has the receiver column
    std::vector<std::string> warnings;
};

// Opens read-only. False with a reason (without the path) when the file is no readable spot log.
bool spot_reader_open(SpotReader& reader, const std::string& path, std::string& error);
void spot_reader_close(SpotReader& reader);

// Calls visit for each row matching the query, oldest first, until it returns false. False with a
// reason when the log cannot be read to the end.
bool spot_reader_rows(SpotReader& reader, const SpotQuery& query, bool (*visit)(const SpotRow& row, void* context),
                      void* context, std::string& error);

// One sending station over the rows a query selects.
struct CallSummary {
    std::string call, first, last, grid;  // grid: the latest heard, "" when none
    double best_snr = 0;
    long long count = 0;
};

// The stations heard (de_call) among the rows the query selects, by call. False with a reason.
bool spot_reader_summary(SpotReader& reader, const SpotQuery& query, std::vector<CallSummary>& calls,
                         std::string& error);

// The rows matching the query, oldest first, read through a reader of its own. False with a reason.
bool spot_log_query(const std::string& path, const SpotQuery& query, std::vector<SpotRow>& rows, std::string& error);

}  // namespace bft8_cli
