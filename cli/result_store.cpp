/*
 * Writes batches of decoded results to PostgreSQL and reads spots back, as rows or summed up by
 * call. Writing goes through a ResultStore's lasting connection: connect prepares the session, the
 * batch is turned into COPY text, and one transaction stages it and moves it into the real tables.
 * Reading takes a connection string instead, builds a parameterised WHERE clause, and hands the
 * result rows to a callback on a connection closed afterwards. The temporary tables belong to the
 * session, so a new writing connection has to go through connect before write_batch can use it.
 */
#include "result_store.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "message_fields.h"
#include "slot_clock.h"

namespace bft8_cli {

namespace {

// A transmission sent on time starts this long after the slot boundary.
constexpr double nominal_start = 0.5;

// The column order here is a contract: COPY names no columns and the inserts use SELECT *, so
// spot_rows and slot_rows must write their fields in this order. The primary keys are what ON
// CONFLICT DO NOTHING tests. A table that already exists is left as it is, so editing this text
// does not alter it.
constexpr const char* schema =
        "CREATE TABLE IF NOT EXISTS spots ("
        " receiver text NOT NULL, segment text NOT NULL, slot timestamptz NOT NULL, protocol text NOT NULL,"
        " dial double precision NOT NULL, rf double precision NOT NULL, snr real NOT NULL, dt real NOT NULL,"
        " freq real NOT NULL, text text NOT NULL, de_call text, to_call text, grid text, report integer,"
        " PRIMARY KEY (receiver, segment, slot, text));"
        "CREATE INDEX IF NOT EXISTS spots_slot ON spots (slot);"
        "CREATE TABLE IF NOT EXISTS slots ("
        " receiver text NOT NULL, segment text NOT NULL, slot timestamptz NOT NULL, records integer NOT NULL,"
        " dropped boolean NOT NULL, PRIMARY KEY (receiver, segment, slot));";

// Each batch goes through temporary tables by COPY, the fastest way in, and then into the real
// tables with duplicates skipped.
constexpr const char* staging =
        "CREATE TEMP TABLE IF NOT EXISTS spots_in (LIKE spots) ON COMMIT DELETE ROWS;"
        "CREATE TEMP TABLE IF NOT EXISTS slots_in (LIKE slots) ON COMMIT DELETE ROWS;";

// COPY's text format: a backslash, tab, line feed or carriage return inside a value is escaped.
void copy_field(std::string& out, const std::string& value) {
    for (char c : value) {
        switch (c) {
            // Doubling the backslash also keeps a value that reads \N from being taken for NULL.
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// Unescaped \N is COPY's mark for NULL, so an empty value is stored as NULL and the IS NOT NULL
// tests in store_summary pass over it.
void copy_optional(std::string& out, const std::string& value) {
    if (value.empty())
        out += "\\N";
    else
        copy_field(out, value);
}

// Nine significant digits: 14075234.56 is written as 14075234.6, while an audio frequency of
// 1234.56 keeps all its digits.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string slot_time(long long slot_ms) { return utc_iso(static_cast<double>(slot_ms) / 1000.0); }

// Gives one line per record, so a result without records adds nothing here and shows up through
// slot_rows alone.
std::string spot_rows(const std::vector<StoredResult>& batch) {
    std::string rows;
    for (const auto& stored : batch) {
        const SlotResult& r = stored.result;
        for (const bft8x_record& rec : r.records) {
            const MessageFields f = message_fields(rec.text);
            copy_field(rows, r.key.receiver);
            rows += '\t';
            copy_field(rows, r.key.segment);
            // The string from slot_time must follow the first tab directly: a char plus a string
            // literal would be pointer arithmetic, not joining. With dial 14074000, freq 1500 and
            // time 0.7, rf becomes 14075500 and dt 0.2.
            rows += '\t' + slot_time(r.slot_ms) + '\t' + (r.ft4 ? "FT4" : "FT8") + '\t' + number(r.dial) + '\t' +
                    number(r.dial + rec.freq) + '\t' + number(rec.snr) + '\t' + number(rec.time - nominal_start) +
                    '\t' + number(rec.freq) + '\t';
            copy_field(rows, rec.text);
            rows += '\t';
            copy_optional(rows, f.de_call);
            rows += '\t';
            copy_optional(rows, f.to_call);
            rows += '\t';
            copy_optional(rows, f.grid);
            rows += '\t';
            // Zero is a possible report, so the flag and not the value decides on NULL.
            rows += f.has_report ? std::to_string(f.report) : "\\N";
            rows += '\n';
        }
    }
    return rows;
}

// Gives one line per result even when it holds no records; the count is then 0, which tells a
// quiet slot from one that has no row.
std::string slot_rows(const std::vector<StoredResult>& batch) {
    std::string rows;
    for (const auto& stored : batch) {
        const SlotResult& r = stored.result;
        copy_field(rows, r.key.receiver);
        rows += '\t';
        copy_field(rows, r.key.segment);
        rows += '\t' + slot_time(r.slot_ms) + '\t' + std::to_string(r.records.size()) + '\t' +
                (stored.dropped ? "t" : "f") + '\n';
    }
    return rows;
}

// A null result counts as a failure, since PQresultStatus reports it as a fatal error. The row
// count has to be read before PQclear frees the result; for an insert it leaves out the rows
// skipped as conflicts.
bool run(pg_conn* c, const char* sql, std::string& error, long long* rows = nullptr) {
    PGresult* res = PQexec(c, sql);
    const ExecStatusType status = PQresultStatus(res);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) error = PQerrorMessage(c);
    if (ok && rows != nullptr) *rows = std::atoll(PQcmdTuples(res));
    PQclear(res);
    return ok;
}

bool copy_in(pg_conn* c, const char* sql, const std::string& rows, std::string& error) {
    PGresult* res = PQexec(c, sql);
    const bool started = PQresultStatus(res) == PGRES_COPY_IN;
    PQclear(res);
    if (!started) return error = PQerrorMessage(c), false;
    if (PQputCopyData(c, rows.data(), static_cast<int>(rows.size())) != 1 || PQputCopyEnd(c, nullptr) != 1)
        return error = PQerrorMessage(c), false;
    // The server's verdict on the rows comes as a separate result after the end of the data, so a
    // malformed line shows here and not in the calls above. Results must then be read until null
    // before the connection takes another command.
    res = PQgetResult(c);
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok) error = PQerrorMessage(c);
    PQclear(res);
    while ((res = PQgetResult(c)) != nullptr) PQclear(res);
    return ok;
}

// A failed connection object stays in the store: its error text is read from it, and the next
// connect or the destructor frees it.
bool connect(ResultStore& store, std::string& error) {
    if (store.connection != nullptr) PQfinish(store.connection);
    store.connection = PQconnectdb(store.dsn.c_str());
    if (PQstatus(store.connection) != CONNECTION_OK) return error = PQerrorMessage(store.connection), false;
    // Raising the message level silences the notices that IF NOT EXISTS gives for tables already
    // there.
    return run(store.connection, "SET client_min_messages = warning", error) && run(store.connection, schema, error) &&
           run(store.connection, staging, error);
}

// The chain stops at the first failure and leaves the rollback to store_results. LIKE copies no
// primary key, so a spot that occurs twice in one batch can be staged twice; the insert then keeps
// one. The staging tables empty themselves at COMMIT. new_spots is set before COMMIT, so it holds
// good only when the whole chain returns true.
bool write_batch(pg_conn* c, const std::vector<StoredResult>& batch, long long& new_spots, std::string& error) {
    return run(c, "BEGIN", error) && copy_in(c, "COPY spots_in FROM STDIN", spot_rows(batch), error) &&
           copy_in(c, "COPY slots_in FROM STDIN", slot_rows(batch), error) &&
           run(c, "INSERT INTO spots SELECT * FROM spots_in ON CONFLICT DO NOTHING", error, &new_spots) &&
           run(c, "INSERT INTO slots SELECT * FROM slots_in ON CONFLICT DO NOTHING", error) && run(c, "COMMIT", error);
}

// The WHERE clause of a query, every value a parameter.
struct Selection {
    std::string where;
    std::vector<std::string> values;
    // Each question mark becomes the number of the value just added: as second condition,
    // "(de_call = ? OR to_call = ?)" turns into "(de_call = $2 OR to_call = $2)". A condition can
    // therefore hold no literal question mark.
    void add(const std::string& condition, const std::string& value) {
        values.push_back(value);
        const std::string n = "$" + std::to_string(values.size());
        std::string c = condition;
        for (size_t at; (at = c.find('?')) != std::string::npos;) c.replace(at, 1, n);
        where += (where.empty() ? " WHERE " : " AND ") + c;
    }
};

Selection selection(const SpotQuery& q) {
    Selection s;
    if (!q.since.empty()) s.add("slot >= ?::timestamptz", q.since);
    if (!q.call.empty()) s.add("(de_call = ? OR to_call = ?)", q.call);
    // Compares a prefix, so JO finds JO62. Unlike LIKE, it gives % and _ no special meaning, and
    // spots without a grid do not match.
    if (!q.grid.empty()) s.add("left(grid, length(?)) = ?", q.grid);
    // Either limit above zero sends both, so a caller sets them as a pair.
    if (q.dial_low > 0 || q.dial_high > 0) {
        s.add("dial >= ?::float8", number(q.dial_low));
        s.add("dial <= ?::float8", number(q.dial_high));
    }
    return s;
}

// The pointers refer to the strings inside the selection, which must stay unchanged during the
// call. With no types given, the server infers them from the SQL and its casts.
PGresult* query(pg_conn* c, const std::string& sql, const Selection& s) {
    std::vector<const char*> values;
    for (const auto& v : s.values) values.push_back(v.c_str());
    return PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
}

// Converting to UTC first makes the text independent of the session's time zone.
constexpr const char* iso_time = "to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

std::string iso(const char* column) {
    char text[120];
    std::snprintf(text, sizeof text, iso_time, column);
    return text;
}

// Runs a read on a connection of its own; false with the reason.
bool read_query(const std::string& dsn, const std::string& sql, const Selection& s,
                const std::function<bool(PGresult*, int)>& row, std::string& error) {
    if (!check_postgres_dsn(dsn, error)) return false;
    pg_conn* c = PQconnectdb(dsn.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        error = PQerrorMessage(c);
        PQfinish(c);
        return false;
    }
    PGresult* r = query(c, sql, s);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) error = PQerrorMessage(c);
    // A visitor that returns false ends the loop, but the read still counts as successful.
    for (int i = 0; ok && i < PQntuples(r) && row(r, i); ++i) {}
    PQclear(r);
    PQfinish(c);
    return ok;
}

std::string text_at(PGresult* r, int row, int column) {
    return PQgetisnull(r, row, column) ? std::string() : std::string(PQgetvalue(r, row, column));
}

}  // namespace

// Parsing with libpq finds a password in both the keyword and the URI form. An option that was not
// given has a null value, and an empty password passes.
bool check_postgres_dsn(const std::string& dsn, std::string& error) {
    if (dsn.empty()) return error = "no PostgreSQL connection string", false;
    PQconninfoOption* options = PQconninfoParse(dsn.c_str(), nullptr);
    if (options == nullptr) return error = "malformed PostgreSQL connection string", false;
    bool has_password = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (std::string(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0') has_password = true;
    PQconninfoFree(options);
    if (has_password)
        return error = "the PostgreSQL connection string carries a password, which other users can read in the "
                       "process list: put it in ~/.pgpass or the file PGPASSFILE names",
               false;
    return true;
}

ResultStore::~ResultStore() {
    if (connection != nullptr) PQfinish(connection);
}

bool open_store(ResultStore& store, const std::string& dsn, std::string& error) {
    if (!check_postgres_dsn(dsn, error)) return false;
    // Kept even if connecting fails, because store_results reconnects with it.
    store.dsn = dsn;
    return connect(store, error);
}

bool store_results(ResultStore& store, const std::vector<StoredResult>& batch, long long& new_spots,
                   std::string& error) {
    new_spots = 0;
    // The status is what libpq last saw: a link lost while idle may still look good here, and then
    // shows as a failed batch below.
    if (store.connection == nullptr || PQstatus(store.connection) != CONNECTION_OK) {
        if (!connect(store, error)) return false;
    }
    if (write_batch(store.connection, batch, new_spots, error)) return true;
    // A failed transaction leaves nothing behind; the connection is made anew for the next try.
    std::string ignored;
    // Errors from here on go to a separate string so that the caller sees why the batch failed.
    run(store.connection, "ROLLBACK", ignored);
    if (PQstatus(store.connection) != CONNECTION_OK) connect(store, ignored);
    return false;
}

bool store_rows(const std::string& dsn, const SpotQuery& q, bool (*visit)(const SpotRow& row, void* context),
                void* context, std::string& error) {
    const Selection s = selection(q);
    // The inner query sorts newest first so that LIMIT keeps the latest spots, and the outer one
    // turns them back to oldest first: of spots at 0, 15 and 30 s, a limit of 2 gives 15, then 30.
    // The bare slot column at the end serves that outer sort; the numbers below follow this list.
    std::string sql = "SELECT " + iso("slot") +
                      ", protocol, text, de_call, to_call, grid, receiver, dial, snr, dt, freq, report, slot"
                      " FROM spots" +
                      s.where + " ORDER BY slot DESC, receiver, segment, freq";
    if (q.limit > 0) sql += " LIMIT " + std::to_string(q.limit);
    sql = "SELECT * FROM (" + sql + ") AS latest ORDER BY slot, receiver, freq";
    return read_query(
            dsn, sql, s,
            [&](PGresult* r, int i) {
                SpotRow row;
                row.time = text_at(r, i, 0);
                row.protocol = text_at(r, i, 1);
                row.text = text_at(r, i, 2);
                row.de_call = text_at(r, i, 3);
                row.to_call = text_at(r, i, 4);
                row.grid = text_at(r, i, 5);
                row.receiver = text_at(r, i, 6);
                row.has_dial = true;
                row.dial = std::atof(PQgetvalue(r, i, 7));
                row.snr = std::atof(PQgetvalue(r, i, 8));
                row.dt = std::atof(PQgetvalue(r, i, 9));
                row.freq = std::atof(PQgetvalue(r, i, 10));
                row.has_report = !PQgetisnull(r, i, 11);
                row.report = std::atoll(PQgetvalue(r, i, 11));
                return visit(row, context);
            },
            error);
}

bool store_summary(const std::string& dsn, const SpotQuery& q, std::vector<CallSummary>& calls, std::string& error) {
    calls.clear();
    const Selection s = selection(q);
    // The grid is the newest one known: FILTER drops spots without a grid before the first element
    // is taken, so a later message lacking one does not hide it. A call never heard with a grid
    // gets an empty string.
    const std::string sql = "SELECT de_call, " + iso("min(slot)") + ", " + iso("max(slot)") +
                            ", max(snr), count(*), (array_agg(grid ORDER BY slot DESC)"
                            " FILTER (WHERE grid IS NOT NULL))[1] FROM spots" +
                            (s.where.empty() ? " WHERE " : s.where + " AND ") +
                            "de_call IS NOT NULL GROUP BY de_call ORDER BY de_call";
    return read_query(
            dsn, sql, s,
            [&](PGresult* r, int i) {
                CallSummary c;
                c.call = text_at(r, i, 0);
                c.first = text_at(r, i, 1);
                c.last = text_at(r, i, 2);
                c.best_snr = std::atof(PQgetvalue(r, i, 3));
                c.count = std::atoll(PQgetvalue(r, i, 4));
                c.grid = text_at(r, i, 5);
                calls.push_back(c);
                return true;
            },
            error);
}

}  // namespace bft8_cli
