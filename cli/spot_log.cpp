#include "spot_log.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "message_fields.h"
#include "slot_clock.h"

namespace bft8_cli {

namespace {

const char schema[] =
        "CREATE TABLE IF NOT EXISTS spots ("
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
        " report INTEGER);"
        "CREATE INDEX IF NOT EXISTS spots_time ON spots(time);"
        "CREATE INDEX IF NOT EXISTS spots_de_call ON spots(de_call);";

const char insert_sql[] =
        "INSERT INTO spots (time, protocol, dial, snr, dt, freq, text, de_call, to_call, grid, report)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// The newest `limit` matches (all when ?4 is 0 or less), returned oldest first.
const char query_sql[] =
        "SELECT time, protocol, dial, snr, dt, freq, text, de_call, to_call, grid, report FROM ("
        " SELECT * FROM spots"
        " WHERE (?1 = '' OR time >= ?1)"
        " AND (?2 = '' OR de_call = ?2 OR to_call = ?2)"
        " AND (?3 = '' OR substr(grid, 1, length(?3)) = ?3)"
        " ORDER BY time DESC, id DESC LIMIT CASE WHEN ?4 > 0 THEN ?4 ELSE -1 END)"
        " ORDER BY time, id";

std::string db_error(sqlite3* db, const char* what) {
    return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

void bind_text_or_null(sqlite3_stmt* s, int i, const std::string& v) {
    if (v.empty())
        sqlite3_bind_null(s, i);
    else
        sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
}

bool exec(SpotLog& log, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(log.db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = std::string(sql) + ": " + (message ? message : sqlite3_errmsg(log.db));
    sqlite3_free(message);
    return false;
}

}  // namespace

std::string default_spot_log_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data) return std::string(data) + "/bft8/spots.db";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/bft8/spots.db";
    return "";
}

bool spot_log_open(SpotLog& log, const std::string& path, std::string& error) {
    spot_log_close(log);
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) {
        error = "cannot create " + parent.string() + ": " + ec.message();
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &log.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        error = db_error(log.db, "open");
        spot_log_close(log);
        return false;
    }
    // A reader (bft8 spots) waits briefly for a slot being written instead of failing; write-ahead
    // logging lets it read while listen writes.
    sqlite3_busy_timeout(log.db, 5000);
    bool ok = exec(log, "PRAGMA journal_mode=WAL", error) && exec(log, schema, error);
    if (ok && sqlite3_prepare_v2(log.db, insert_sql, -1, &log.insert, nullptr) != SQLITE_OK) {
        error = db_error(log.db, "prepare");
        ok = false;
    }
    if (!ok) spot_log_close(log);
    return ok;
}

void spot_log_close(SpotLog& log) {
    sqlite3_finalize(log.insert);
    sqlite3_close(log.db);
    log = SpotLog{};
}

bool spot_log_begin(SpotLog& log, std::string& error) { return exec(log, "BEGIN IMMEDIATE", error); }

bool spot_log_commit(SpotLog& log, std::string& error) { return exec(log, "COMMIT", error); }

void spot_log_rollback(SpotLog& log) {
    std::string ignored;
    exec(log, "ROLLBACK", ignored);
}

bool spot_log_add(SpotLog& log, const Spot& spot, std::string& error) {
    sqlite3_stmt* s = log.insert;
    MessageFields f = message_fields(spot.text);
    const std::string time = utc_iso(spot.time);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    sqlite3_bind_text(s, 1, time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, spot.ft4 ? "FT4" : "FT8", -1, SQLITE_STATIC);
    if (spot.dial > 0) sqlite3_bind_double(s, 3, spot.dial);
    sqlite3_bind_double(s, 4, spot.snr);
    sqlite3_bind_double(s, 5, spot.dt);
    sqlite3_bind_double(s, 6, spot.freq);
    sqlite3_bind_text(s, 7, spot.text.c_str(), static_cast<int>(spot.text.size()), SQLITE_TRANSIENT);
    bind_text_or_null(s, 8, f.de_call);
    bind_text_or_null(s, 9, f.to_call);
    bind_text_or_null(s, 10, f.grid);
    if (f.has_report) sqlite3_bind_int(s, 11, f.report);
    if (sqlite3_step(s) != SQLITE_DONE) {
        error = db_error(log.db, "insert");
        return false;
    }
    return true;
}

bool spot_log_store_slot(SpotLog& log, const std::vector<Spot>& spots, std::string& error) {
    bool ok = spot_log_begin(log, error);
    for (size_t i = 0; ok && i < spots.size(); ++i) ok = spot_log_add(log, spots[i], error);
    ok = ok && spot_log_commit(log, error);
    if (!ok) spot_log_rollback(log);
    return ok;
}

bool spot_log_query(const std::string& path, const SpotQuery& query, std::vector<SpotRow>& rows, std::string& error) {
    rows.clear();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = db_error(db, "open");
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, query_sql, -1, &s, nullptr) != SQLITE_OK) {
        error = db_error(db, "query");
        sqlite3_close(db);
        return false;
    }
    sqlite3_bind_text(s, 1, query.since.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, query.call.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, query.grid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 4, query.limit);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        SpotRow r;
        r.time = column_text(s, 0);
        r.protocol = column_text(s, 1);
        r.has_dial = sqlite3_column_type(s, 2) != SQLITE_NULL;
        r.dial = sqlite3_column_double(s, 2);
        r.snr = sqlite3_column_double(s, 3);
        r.dt = sqlite3_column_double(s, 4);
        r.freq = sqlite3_column_double(s, 5);
        r.text = column_text(s, 6);
        r.de_call = column_text(s, 7);
        r.to_call = column_text(s, 8);
        r.grid = column_text(s, 9);
        r.has_report = sqlite3_column_type(s, 10) != SQLITE_NULL;
        r.report = sqlite3_column_int64(s, 10);
        rows.push_back(r);
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok) error = db_error(db, "query");
    sqlite3_finalize(s);
    sqlite3_close(db);
    return ok;
}

}  // namespace bft8_cli
