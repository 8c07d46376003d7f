/*
 * Stores decoded spots in an SQLite database, keeping one row per distinct spot, and reads them
 * back through filters. For writing, spot_log_open checks and upgrades the file, spot_log_store
 * writes each batch in one transaction or queues it after a failure, and spot_log_finish gives the
 * queue its last tries before closing. When damage is found after a failed write, the connection
 * is closed and a null log.db turns later batches into reported losses. Reading uses a separate
 * read-only connection, whose rows go to a callback or into a summary per call.
 */
#include "spot_log.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "message_fields.h"
#include "slot_clock.h"

namespace bft8_cli {

namespace {

// The receiver column stands last because ALTER TABLE adds it there when an older log is migrated,
// so both ways lead to the same column order. Uniqueness is not declared here; it comes from the
// spots_identity index, which set_up_schema creates in the same transaction.
const char create_table[] =
        "CREATE TABLE spots ("
        " id INTEGER PRIMARY KEY,"
        " time TEXT NOT NULL,"
        " protocol TEXT NOT NULL,"
        " dial REAL,"
        " snr REAL NOT NULL,"
        " dt REAL NOT NULL,"
        " freq REAL NOT NULL,"
        " text TEXT NOT NULL,"
        " de_call TEXT,"
        " to_call TEXT,"
        " grid TEXT,"
        " report INTEGER,"
        " receiver TEXT);";

// The first layout to version 2: every later copy of a spot moves to spots_duplicates, naming the
// first copy, which stays.
const char migrate_rows[] =
        "ALTER TABLE spots ADD COLUMN receiver TEXT;"
        "CREATE TABLE spots_duplicates ("
        " id INTEGER PRIMARY KEY, time TEXT, protocol TEXT, dial REAL, snr REAL, dt REAL, freq REAL,"
        " text TEXT, de_call TEXT, to_call TEXT, grid TEXT, report INTEGER, receiver TEXT,"
        " kept_id INTEGER NOT NULL);"
        "INSERT INTO spots_duplicates"
        " SELECT id, time, protocol, dial, snr, dt, freq, text, de_call, to_call, grid, report, receiver, kept_id"
        " FROM (SELECT *, min(id) OVER (PARTITION BY time, protocol, ifnull(dial, 0), text) AS kept_id FROM spots)"
        " WHERE id <> kept_id;"
        "DELETE FROM spots WHERE id IN (SELECT id FROM spots_duplicates);";

// The indexes of version 2 and the version itself. The identity of a spot: a NULL dial counts as
// one value (0), so that undialled spots are unique too. Queries by call use the two call indexes.
const char indexes_and_version[] =
        "CREATE INDEX IF NOT EXISTS spots_time ON spots(time);"
        "CREATE INDEX IF NOT EXISTS spots_de_call ON spots(de_call);"
        "CREATE INDEX IF NOT EXISTS spots_to_call ON spots(to_call);"
        "CREATE UNIQUE INDEX spots_identity ON spots(time, protocol, ifnull(dial, 0), text);"
        "PRAGMA user_version = 2;";

// A repeated spot is skipped without an error, and the row stored first keeps its snr, dt and
// freq. The receiver is not part of the identity, so the same message heard by two receivers in
// one slot on one dial frequency is stored once, under the first.
const char insert_sql[] =
        "INSERT INTO spots (time, protocol, dial, snr, dt, freq, text, de_call, to_call, grid, report, receiver)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT DO NOTHING";

// Pause between the rounds of spot_log_finish, for a failure that does not wait by itself (a full disk).
constexpr int finish_pause_ms = 1000;

// The handle is null when SQLite could not even allocate it, and there is then no message to ask
// for.
std::string db_error(sqlite3* db, const char* what) {
    return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// Missing fields are stored as NULL, not as empty text; the summary depends on this when it leaves
// out rows without a de_call or a grid.
void bind_text_or_null(sqlite3_stmt* s, int i, const std::string& v) {
    if (v.empty())
        sqlite3_bind_null(s, i);
    else
        sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The text must be fetched before its byte count, since fetching it may convert the value and
// change the count. NULL comes back as an empty string.
std::string column_text(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
}

// Runs sql; the SQLite result code, with error set to the reason when it is not SQLITE_OK.
int exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // sqlite3_exec may fail without allocating a message, hence the fallback to the connection's
    // own text.
    if (rc != SQLITE_OK) error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return rc;
}

// The first column of the first row of sql, as text; the SQLite result code.
int first_value(sqlite3* db, const char* sql, std::string& value, std::string& error) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            value = column_text(s, 0);
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            // No row is a success with an empty value. The callers that look up the spots table
            // rely on this to tell that it does not exist.
            value.clear();
            rc = SQLITE_OK;
        }
    }
    // The message is read before the statement is finalized, as later calls on the connection can
    // replace it.
    if (rc != SQLITE_OK) error = sqlite3_errmsg(db);
    sqlite3_finalize(s);
    return rc;
}

// The low byte of an extended result code is its primary code: 267 & 0xff is 11, SQLITE_CORRUPT.
bool is_damage(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

std::string damage_reason(int rc, const std::string& detail) {
    if ((rc & 0xff) == SQLITE_NOTADB) return "it is not an SQLite database";
    return "it is damaged (" + detail + "); 'sqlite3 FILE .recover' can save what is left of it into a new file";
}

// The integrity check: "" when the file is sound, else the damage SQLite found (its first line).
// It reads every page once: about 0.4 s for a million spots.
std::string quick_check(sqlite3* db) {
    std::string value, error;
    int rc = first_value(db, "PRAGMA quick_check(1)", value, error);
    if (rc != SQLITE_OK) return damage_reason(rc, error);
    return value == "ok" ? "" : damage_reason(SQLITE_CORRUPT, value);
}

// Retry times are measured on the steady clock, so that setting the system clock neither delays
// nor hastens a retry.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool folder_writable(const std::filesystem::path& folder) {
    // A bare file name has no parent path, and the folder to test is then the current one.
    return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

// Why the file cannot be written by this user, or "".
std::string write_refusal(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    // A file that does not exist yet passes this test; whether it can be created depends on the
    // folder, tested next.
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0)
        return "the file is read-only for this user: not written ('bft8 spots' can still read it)";
    if (!folder_writable(folder))
        return "its folder '" + (folder.empty() ? std::string(".") : folder.string()) +
               "' is read-only for this user, and a writer needs its write-ahead files there: not written "
               "('bft8 spots' can still read it)";
    return "";
}

// False, with the refusal of a log of a newer schema.
bool newer_refusal(long version, std::string& error) {
    error = "its schema version " + std::to_string(version) + " is newer than this bft8 writes (" +
            std::to_string(spot_log_schema) + "): not written ('bft8 spots' reads what it understands of it)";
    return false;
}

// A newer schema is refused before anything is written, even the journal mode.
bool check_version(sqlite3* db, std::string& error) {
    std::string version;
    if (first_value(db, "PRAGMA user_version", version, error) != SQLITE_OK) return false;
    const long number = std::strtol(version.c_str(), nullptr, 10);
    return number <= spot_log_schema || newer_refusal(number, error);
}

// Creates the tables in a new file, or migrates the first layout; in one transaction with the
// version read inside it, so that two writers opening at once never both migrate.
bool set_up_schema(SpotLog& log, std::string& note, std::string& error) {
    note.clear();
    std::string current;
    if (first_value(log.db, "PRAGMA user_version", current, error) != SQLITE_OK) return false;
    // A log of this version needs no write, so that opening never waits for another writer.
    if (std::strtol(current.c_str(), nullptr, 10) == spot_log_schema) return true;
    // IMMEDIATE takes the write lock now, so another writer finishes first and the version read
    // below cannot change before the commit.
    if (exec(log.db, "BEGIN IMMEDIATE", error) != SQLITE_OK) return false;
    std::string version, table;
    bool ok = first_value(log.db, "PRAGMA user_version", version, error) == SQLITE_OK &&
              first_value(log.db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'spots'", table,
                          error) == SQLITE_OK;
    const long version_number = ok ? std::strtol(version.c_str(), nullptr, 10) : 0;
    if (ok) ok = version_number <= spot_log_schema || newer_refusal(version_number, error);
    // When another writer did the upgrade while this one waited for the lock, the version already
    // matches, nothing is run and the commit closes an empty transaction.
    if (ok && version_number < spot_log_schema) {
        // A new file and a log of the first layout can both carry a version below the current one;
        // only the presence of the spots table tells them apart.
        const bool first_layout = !table.empty();
        // The rows must be migrated before the indexes are built, because the unique index cannot
        // be created while repeated spots are still in the table.
        const std::string sql = std::string(first_layout ? migrate_rows : create_table) + indexes_and_version;
        ok = exec(log.db, sql.c_str(), error) == SQLITE_OK;
        std::string moved;
        if (ok && first_layout)
            ok = first_value(log.db, "SELECT count(*) FROM spots_duplicates", moved, error) == SQLITE_OK;
        if (ok && first_layout)
            note = "migrated to schema version " + std::to_string(spot_log_schema) + ": " + moved +
                   " rows that repeated a spot already logged (same slot, protocol, dial and text) moved to the "
                   "table spots_duplicates; each spot is kept once";
    }
    if (ok) ok = exec(log.db, "COMMIT", error) == SQLITE_OK;
    if (!ok) {
        // A failing rollback must not replace the reason for the first failure, so its message
        // goes elsewhere.
        std::string ignored;
        exec(log.db, "ROLLBACK", ignored);
    }
    return ok;
}

// One attempt at a batch; the SQLite result code (SQLITE_OK when stored).
int store_batch(SpotLog& log, const std::vector<Spot>& spots, long long& added, long long& already,
                std::string& error) {
    added = already = 0;
    if (!log.db) {
        error = log.damaged.empty() ? "the spot log is not open" : log.damaged;
        return SQLITE_MISUSE;
    }
    // Taking the write lock at the start puts the wait for another writer here, under the busy
    // timeout, before any row has been inserted.
    int rc = exec(log.db, "BEGIN IMMEDIATE", error);
    for (size_t i = 0; rc == SQLITE_OK && i < spots.size(); ++i) {
        bool fresh = false;
        // The code is read right after the failed insert; the rollback further down would
        // overwrite it.
        if (!spot_log_add(log, spots[i], fresh, error))
            rc = sqlite3_extended_errcode(log.db);
        else
            (fresh ? added : already) += 1;
    }
    if (rc == SQLITE_OK) rc = exec(log.db, "COMMIT", error);
    // Also reached when BEGIN itself failed, which is harmless because spot_log_rollback first
    // checks that a transaction is open.
    if (rc != SQLITE_OK) spot_log_rollback(log);
    if (rc == SQLITE_OK) return rc;
    // The batch is all or nothing: rows counted before the failure were rolled back, so they must
    // not be reported. If the third of five spots fails, both counts return to 0.
    added = already = 0;
    if ((rc & 0xff) == SQLITE_BUSY) {
        char waited[64];
        // The figure printed is the configured timeout, not a measured wait: a busy_ms of 2500
        // gives "2.5 s".
        std::snprintf(waited, sizeof waited, " (another writer held it for %.1f s)", log.busy_ms / 1000.0);
        error += waited;
    }
    return rc;
}

// After a failed write: the log is damaged when SQLite says so or its check finds it, for a failure
// that is neither a lock nor a full disk.
void note_damage(SpotLog& log, int rc, const std::string& error) {
    // A lock or a full disk says nothing about the file's soundness, so the costly check is
    // skipped. Other failures, such as an I/O error, do run it, and if it finds nothing the log
    // stays open and the batch can be tried again.
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL) return;
    std::string found = is_damage(rc) ? damage_reason(rc, error) : quick_check(log.db);
    if (found.empty()) return;
    log.damaged = found + ": nothing more is written to it";
    // The statement has to go before the connection, which sqlite3_close refuses to close while a
    // statement is left. The queue is kept, so that the caller can still report its batches as
    // lost.
    sqlite3_finalize(log.insert);
    sqlite3_close(log.db);
    log.insert = nullptr;
    log.db = nullptr;
}

void lose(SpotLogReport& report, const std::string& name, const std::string& why) {
    report.errors.push_back(name + " not stored in the spot log: " + why);
    // Counts batches, not the spots in them.
    report.lost += 1;
}

// Damage is given as the reason for every batch, since it ended the log for all of them. Otherwise
// a batch that was never tried quotes the error it took from the head of the queue when it was
// added. An empty queue reports nothing.
void lose_pending(SpotLog& log, SpotLogReport& report) {
    for (const PendingBatch& b : log.pending)
        lose(report, b.name,
             !log.damaged.empty() ? log.damaged
             : b.attempts == 0    ? "not tried, as the batches before it failed: " + b.last_error
                                  : b.last_error + " (tried " + std::to_string(b.attempts) + " times)");
    log.pending.clear();
}

void queue(SpotLog& log, PendingBatch batch, SpotLogReport& report) {
    // The queue is bounded by giving up its oldest batch, which is reported as lost before it is
    // removed; the reference to it is dead after pop_front.
    if (log.pending.size() >= max_pending) {
        const PendingBatch& oldest = log.pending.front();
        lose(report, oldest.name,
             std::to_string(log.pending.size()) + " batches were waiting already; last error: " + oldest.last_error);
        log.pending.pop_front();
    }
    log.pending.push_back(std::move(batch));
}

// Needs at least one name, as it reads the first and the last.
std::string names_of(const std::vector<std::string>& names) {
    if (names.size() == 1) return names[0];
    return std::to_string(names.size()) + " queued batches, " + names.front() + " to " + names.back();
}

// Tries the queued batches, oldest first, until one fails.
void retry_pending(SpotLog& log, SpotLogReport& report) {
    std::vector<std::string> stored;
    while (!log.pending.empty() && log.db) {
        PendingBatch& b = log.pending.front();
        long long added = 0, already = 0;
        std::string error;
        int rc = store_batch(log, b.spots, added, already, error);
        b.attempts += 1;
        if (rc != SQLITE_OK) {
            b.last_error = error;
            // Moves the next attempt of spot_log_store into the future, so that a lasting failure
            // does not cost a full busy wait on each new batch.
            log.retry_at = monotonic_seconds() + log.retry_after;
            note_damage(log, rc, error);
            // If note_damage closed the log, no "still not stored" line is added, because
            // lose_pending below reports this batch together with the rest.
            if (log.db)
                report.errors.push_back(b.name + " still not stored in the spot log: " + error + " (" +
                                        std::to_string(log.pending.size()) + " waiting)");
            // The failed batch stays at the head. The ones behind it would probably meet the same
            // failure, and stopping keeps them in order.
            break;
        }
        report.added += added;
        report.already += already;
        // The name is copied before pop_front destroys the batch that b refers to.
        stored.push_back(b.name);
        log.pending.pop_front();
    }
    if (!stored.empty()) report.notes.push_back(names_of(stored) + " stored in the spot log after waiting");
    if (!log.db) lose_pending(log, report);
}

// "file:PATH?immutable=1", the path percent-encoded where a URI needs it.
std::string immutable_uri(const std::string& path) {
    // Without the encoding, a '?' or '#' in a file name would end the path early and a '%' would
    // be decoded. "/a b.db" becomes "file:/a%20b.db?immutable=1". Slashes are kept, and the
    // unsigned char makes the bytes of non-ASCII names compare as above 0x7e.
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '?' || c == '#' || c == '%' || c < 0x21 || c > 0x7e) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?immutable=1";
}

// Reads the version and whether the spots table and its receiver column are there.
int probe_reader(SpotReader& r, std::string& error) {
    std::string version, table, receiver;
    int rc = first_value(r.db, "PRAGMA user_version", version, error);
    if (rc == SQLITE_OK)
        rc = first_value(r.db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'spots'", table, error);
    if (rc == SQLITE_OK && table.empty()) {
        error = "it holds no spots table: it is not a spot log";
        // Not a code from SQLite here but a mark for spot_reader_open, which then keeps the error
        // text set above.
        return SQLITE_NOTFOUND;
    }
    if (rc == SQLITE_OK)
        rc = first_value(r.db, "SELECT count(*) FROM pragma_table_info('spots') WHERE name = 'receiver'", receiver,
                         error);
    r.version = static_cast<int>(std::strtol(version.c_str(), nullptr, 10));
    // A log of the first layout is read without being migrated; the query selects NULL in place of
    // the column it lacks.
    r.has_receiver = receiver == "1";
    return rc;
}

// The rows the query selects, the newest `limit` of them; only the filters given are in it, so
// that the planner can use the indexes on time and calls.
std::string selection_sql(const SpotReader& r, const SpotQuery& q) {
    // Only clause texts with parameter names are joined here. The values are bound in
    // prepare_query, so quotes in a call or grid cannot alter the statement.
    std::string where;
    auto add = [&where](const char* clause) { where += (where.empty() ? " WHERE " : " AND ") + std::string(clause); };
    if (!q.since.empty()) add("time >= :since");
    if (!q.call.empty()) add("(de_call = :call OR to_call = :call)");
    // Matches by prefix: "JO" finds both "JO62" and "JO31". Rows without a grid never match.
    if (!q.grid.empty()) add("substr(grid, 1, length(:grid)) = :grid");
    if (q.dial_low > 0) add("dial BETWEEN :dial_low AND :dial_high");
    // The descending order with the limit picks the newest rows, and the queries wrapped around
    // this one sort them again. The id is selected so that they can order spots of the same time,
    // and the column positions are those spot_reader_rows reads.
    return std::string("SELECT time, protocol, dial, snr, dt, freq, text, de_call, to_call, grid, report, ") +
           (r.has_receiver ? "receiver" : "NULL") + ", id FROM spots" + where +
           " ORDER BY time DESC, id DESC LIMIT :limit";
}

void bind_named_text(sqlite3_stmt* s, const char* name, const std::string& value) {
    // The index is 0 for a name the statement does not contain, so prepare_query can offer every
    // value whichever filters are in use.
    const int i = sqlite3_bind_parameter_index(s, name);
    if (i > 0) sqlite3_bind_text(s, i, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void bind_named_double(sqlite3_stmt* s, const char* name, double value) {
    const int i = sqlite3_bind_parameter_index(s, name);
    if (i > 0) sqlite3_bind_double(s, i, value);
}

bool prepare_query(SpotReader& r, const std::string& sql, const SpotQuery& q, sqlite3_stmt*& s, std::string& error) {
    s = nullptr;
    if (sqlite3_prepare_v2(r.db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        error = db_error(r.db, "query");
        // A newer layout may have renamed or dropped a column, so the version is offered as a
        // likely cause.
        if (r.version > spot_log_schema)
            error += " (its schema version " + std::to_string(r.version) + " is newer than this bft8 reads)";
        sqlite3_finalize(s);
        s = nullptr;
        return false;
    }
    bind_named_text(s, ":since", q.since);
    bind_named_text(s, ":call", q.call);
    bind_named_text(s, ":grid", q.grid);
    bind_named_double(s, ":dial_low", q.dial_low);
    bind_named_double(s, ":dial_high", q.dial_high);
    // SQLite takes a negative LIMIT as no limit, so a limit of 0 or less returns all matching
    // rows.
    sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, ":limit"), q.limit > 0 ? q.limit : -1);
    return true;
}

// Takes over the statement and finalizes it on success and failure alike. rc must be the code that
// ended the stepping loop; anything but SQLITE_DONE means that the rows were cut short by an
// error.
bool finish_query(SpotReader& r, sqlite3_stmt* s, int rc, std::string& error) {
    bool ok = rc == SQLITE_DONE;
    if (!ok) error = is_damage(rc) ? damage_reason(rc, sqlite3_errmsg(r.db)) : db_error(r.db, "query");
    sqlite3_finalize(s);
    return ok;
}

// The visitor behind spot_log_query: the context pointer must be a vector of SpotRow, and
// returning true asks for the next row.
bool collect_row(const SpotRow& row, void* rows) {
    static_cast<std::vector<SpotRow>*>(rows)->push_back(row);
    return true;
}

}  // namespace

// A variable that is set but empty counts as unset. The result is empty when neither variable
// helps, and the caller has to handle that.
std::string default_spot_log_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data) return std::string(data) + "/bft8/spots.db";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/bft8/spots.db";
    return "";
}

bool spot_log_open(SpotLog& log, const std::string& path, std::string& note, std::string& error) {
    // spot_log_close resets the whole SpotLog, so the caller's two settings are carried across it.
    // Batches still queued from an earlier use are dropped there.
    const int busy_ms = log.busy_ms;
    const double retry_after = log.retry_after;
    spot_log_close(log);
    log.busy_ms = busy_ms;
    log.retry_after = retry_after;
    note.clear();
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) {
        error = "cannot create " + parent.string() + ": " + ec.message();
        return false;
    }
    error = write_refusal(path);
    if (!error.empty()) return false;
    if (sqlite3_open_v2(path.c_str(), &log.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. It holds the error text and
        // still has to be closed, in that order.
        error = db_error(log.db, "open");
        spot_log_close(log);
        return false;
    }
    sqlite3_busy_timeout(log.db, log.busy_ms);
    // SQLite may fall back to opening a file read-only although writing was asked for, so success
    // above does not prove that it can be written.
    bool ok = sqlite3_db_readonly(log.db, "main") == 0;
    if (!ok) error = "the file is read-only for this user: not written ('bft8 spots' can still read it)";
    if (ok) {
        // A damaged file is never written into: a write could spread the damage, and its rows are
        // best saved as they are.
        error = quick_check(log.db);
        ok = error.empty();
    }
    // Checked before the journal mode, because switching to WAL already changes the file.
    if (ok) ok = check_version(log.db, error);
    std::string mode;
    // Write-ahead logging lets readers (bft8 spots) read while a writer writes.
    if (ok) ok = first_value(log.db, "PRAGMA journal_mode=WAL", mode, error) == SQLITE_OK;
    if (ok) ok = set_up_schema(log, note, error);
    // Prepared last, since the statement names the receiver column, which an older log has only
    // after set_up_schema.
    if (ok && sqlite3_prepare_v2(log.db, insert_sql, -1, &log.insert, nullptr) != SQLITE_OK) {
        error = db_error(log.db, "prepare");
        ok = false;
    }
    if (!ok) spot_log_close(log);
    return ok;
}

void spot_log_close(SpotLog& log) {
    // Finalizing comes before closing, and both accept null, so a log that was never opened or has
    // failed halfway can be closed too. The assignment also clears the queue and the damage note.
    sqlite3_finalize(log.insert);
    sqlite3_close(log.db);
    log = SpotLog{};
}

bool spot_log_begin(SpotLog& log, std::string& error) { return exec(log.db, "BEGIN IMMEDIATE", error) == SQLITE_OK; }

bool spot_log_commit(SpotLog& log, std::string& error) { return exec(log.db, "COMMIT", error) == SQLITE_OK; }

void spot_log_rollback(SpotLog& log) {
    std::string ignored;
    // The insert may have stopped in the middle of a step, and resetting it releases the statement
    // before the transaction is undone.
    if (log.insert) sqlite3_reset(log.insert);
    // SQLite rolls back by itself on some errors, such as a full disk. Autocommit is then on again
    // and a second ROLLBACK would only fail.
    if (log.db && !sqlite3_get_autocommit(log.db)) exec(log.db, "ROLLBACK", ignored);
}

// Needs an open log, as it uses the prepared insert. It starts no transaction of its own:
// store_batch wraps it in one, and a caller outside that uses spot_log_begin and spot_log_commit
// around it.
bool spot_log_add(SpotLog& log, const Spot& spot, bool& added, std::string& error) {
    added = false;
    sqlite3_stmt* s = log.insert;
    MessageFields f = message_fields(spot.text);
    const std::string time = utc_iso(spot.time);
    sqlite3_reset(s);
    // Resetting keeps the old bindings. Without this, a spot with no dial or report would inherit
    // that of the spot before it, because those two are bound only when present.
    sqlite3_clear_bindings(s);
    sqlite3_bind_text(s, 1, time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, spot.ft4 ? "FT4" : "FT8", -1, SQLITE_STATIC);
    // The dial is part of a spot's identity, so it is rounded to whole hertz: 14074000.2 and
    // 14073999.8 both become 14074000 and count as one. Zero or less is left NULL.
    if (spot.dial > 0) sqlite3_bind_double(s, 3, std::round(spot.dial));
    sqlite3_bind_double(s, 4, spot.snr);
    sqlite3_bind_double(s, 5, spot.dt);
    sqlite3_bind_double(s, 6, spot.freq);
    sqlite3_bind_text(s, 7, spot.text.c_str(), static_cast<int>(spot.text.size()), SQLITE_TRANSIENT);
    bind_text_or_null(s, 8, f.de_call);
    bind_text_or_null(s, 9, f.to_call);
    bind_text_or_null(s, 10, f.grid);
    if (f.has_report) sqlite3_bind_int(s, 11, f.report);
    bind_text_or_null(s, 12, spot.receiver);
    if (sqlite3_step(s) != SQLITE_DONE) {
        error = db_error(log.db, "insert");
        return false;
    }
    // A skipped repeat also ends in SQLITE_DONE, but changes no row; this count is what tells it
    // from a new spot.
    added = sqlite3_changes(log.db) > 0;
    return true;
}

bool spot_log_store_batch(SpotLog& log, const std::vector<Spot>& spots, long long& added, long long& already,
                          std::string& error) {
    return store_batch(log, spots, added, already, error) == SQLITE_OK;
}

void spot_log_store(SpotLog& log, const std::string& name, std::vector<Spot> spots, SpotLogReport& report) {
    // Older batches go first, once their waiting time is over. This also runs for an empty batch,
    // so calling with no spots still moves the queue along.
    if (!log.pending.empty() && monotonic_seconds() >= log.retry_at) retry_pending(log, report);
    if (!log.db) {
        if (!spots.empty()) lose(report, name, log.damaged.empty() ? "the spot log is not open" : log.damaged);
        return;
    }
    PendingBatch batch{name, std::move(spots), 0, ""};
    // While anything waits, a new batch joins the end untried.
    if (!log.pending.empty()) {
        // It would meet the same failure.
        batch.last_error = log.pending.front().last_error;
        if (!batch.spots.empty()) queue(log, std::move(batch), report);
        return;
    }
    if (batch.spots.empty()) return;
    long long added = 0, already = 0;
    int rc = store_batch(log, batch.spots, added, already, batch.last_error);
    if (rc == SQLITE_OK) {
        report.added += added;
        report.already += already;
        return;
    }
    batch.attempts = 1;
    // May close the log, so log.db has to be tested again before the batch is queued.
    note_damage(log, rc, batch.last_error);
    if (!log.db) {
        lose(report, name, log.damaged);
        return;
    }
    log.retry_at = monotonic_seconds() + log.retry_after;
    report.errors.push_back(name + " not stored in the spot log yet: " + batch.last_error + "; queued (" +
                            std::to_string(log.pending.size() + 1) + " waiting) and tried again later");
    queue(log, std::move(batch), report);
}

void spot_log_finish(SpotLog& log, SpotLogReport& report) {
    // These rounds ignore retry_at, since there is no later call to wait for. The first starts at
    // once and the pause comes only between rounds; each may in addition wait for the busy
    // timeout.
    for (int round = 0; round < finish_attempts && !log.pending.empty() && log.db; ++round) {
        if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(finish_pause_ms));
        retry_pending(log, report);
    }
    // Whatever is left is reported before the close, which would otherwise discard the queue
    // silently.
    lose_pending(log, report);
    spot_log_close(log);
}

bool spot_reader_open(SpotReader& r, const std::string& path, std::string& error) {
    spot_reader_close(r);
    // Opening hardly touches the file, so many problems, such as a file that is no database,
    // appear only at the first query in probe_reader.
    int rc = sqlite3_open_v2(path.c_str(), &r.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        // A reader waits briefly for a writer's checkpoint instead of failing.
        sqlite3_busy_timeout(r.db, default_busy_ms);
        rc = probe_reader(r, error);
    }
    const int primary = rc & 0xff;
    if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) {
        // A write-ahead-log database needs its shared-memory file, which this user cannot make: read
        // the file as it is. Its write-ahead file, when there, is unreadable without it.
        sqlite3_close(r.db);
        r.db = nullptr;
        // immutable tells SQLite that the file will not change, so it uses neither locks nor
        // shared memory. The version and columns are probed afresh on the new connection.
        rc = sqlite3_open_v2(immutable_uri(path).c_str(), &r.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc == SQLITE_OK) rc = probe_reader(r, error);
        std::error_code ec;
        // On failure file_size returns the largest value, which is above 0, so a missing file is
        // ruled out only by the ec test. That test must stand after the call that sets ec.
        if (rc == SQLITE_OK && std::filesystem::file_size(path + "-wal", ec) > 0 && !ec)
            r.warnings.push_back(
                    "the log's write-ahead file cannot be read by this user: spots written since its last "
                    "checkpoint are not shown");
    }
    // The message is taken from the connection before spot_reader_close releases it.
    if (rc != SQLITE_OK) {
        if (is_damage(rc))
            error = damage_reason(rc, r.db ? sqlite3_errmsg(r.db) : "");
        else if (rc != SQLITE_NOTFOUND)
            error = db_error(r.db, "open");
        spot_reader_close(r);
        return false;
    }
    if (r.version > spot_log_schema)
        r.warnings.push_back("its schema version " + std::to_string(r.version) + " is newer than this bft8 knows (" +
                             std::to_string(spot_log_schema) + "): shown as far as this version understands it");
    return true;
}

void spot_reader_close(SpotReader& r) {
    // No statement may be open here; the row functions see to that by ending in finish_query.
    sqlite3_close(r.db);
    r = SpotReader{};
}

bool spot_reader_rows(SpotReader& r, const SpotQuery& query, bool (*visit)(const SpotRow& row, void* context),
                      void* context, std::string& error) {
    // The inner query picks the newest rows and the outer one turns them oldest first: with times
    // 10, 20, 30 and a limit of 2, the visitor gets 20, then 30. It is called while the statement
    // is still open, so it must not close the reader.
    sqlite3_stmt* s = nullptr;
    if (!prepare_query(r, "SELECT * FROM (" + selection_sql(r, query) + ") ORDER BY time, id", query, s, error))
        return false;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        SpotRow row;
        row.time = column_text(s, 0);
        row.protocol = column_text(s, 1);
        // A NULL column reads as 0, so the type is what tells an unknown dial from a stored
        // number; the report below is treated alike.
        row.has_dial = sqlite3_column_type(s, 2) != SQLITE_NULL;
        row.dial = sqlite3_column_double(s, 2);
        row.snr = sqlite3_column_double(s, 3);
        row.dt = sqlite3_column_double(s, 4);
        row.freq = sqlite3_column_double(s, 5);
        row.text = column_text(s, 6);
        row.de_call = column_text(s, 7);
        row.to_call = column_text(s, 8);
        row.grid = column_text(s, 9);
        row.has_report = sqlite3_column_type(s, 10) != SQLITE_NULL;
        row.report = sqlite3_column_int64(s, 10);
        row.receiver = column_text(s, 11);
        if (!visit(row, context)) {
            // A visitor that has seen enough ends the query as a success, not as an error.
            rc = SQLITE_DONE;
            break;
        }
    }
    return finish_query(r, s, rc, error);
}

// The filters and the limit apply before the grouping, so count and best_snr cover the selected
// rows only. A call filter also matches to_call, so stations that called it get entries too. For
// the grid, 20-character times make strings like time plus "JO62"; the greatest belongs to the
// latest row with a grid, and substr from position 21 leaves "JO62".
bool spot_reader_summary(SpotReader& r, const SpotQuery& query, std::vector<CallSummary>& calls, std::string& error) {
    calls.clear();
    // The latest grid: times have one length, so the greatest time-and-grid string holds it.
    const std::string sql =
            "SELECT de_call, min(time), max(time), max(snr), count(*),"
            " substr(max(CASE WHEN grid IS NOT NULL THEN time || grid END), length(max(time)) + 1)"
            " FROM (" +
            selection_sql(r, query) + ") WHERE de_call IS NOT NULL GROUP BY de_call ORDER BY de_call";
    sqlite3_stmt* s = nullptr;
    if (!prepare_query(r, sql, query, s, error)) return false;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        CallSummary c;
        c.call = column_text(s, 0);
        c.first = column_text(s, 1);
        c.last = column_text(s, 2);
        c.best_snr = sqlite3_column_double(s, 3);
        c.count = sqlite3_column_int64(s, 4);
        // Empty when none of the call's selected rows has a grid.
        c.grid = column_text(s, 5);
        calls.push_back(c);
    }
    return finish_query(r, s, rc, error);
}

// One-shot form of opening, reading and closing. On an error in the middle, rows keeps what was
// read before it, so the result has to be checked first.
bool spot_log_query(const std::string& path, const SpotQuery& query, std::vector<SpotRow>& rows, std::string& error) {
    rows.clear();
    SpotReader r;
    bool ok = spot_reader_open(r, path, error) && spot_reader_rows(r, query, collect_row, &rows, error);
    spot_reader_close(r);
    return ok;
}

}  // namespace bft8_cli
