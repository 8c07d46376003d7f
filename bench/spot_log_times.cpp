// Times of the spot log on a large file (a plain timing program): storing slots, storing them again
// (a re-import, every spot already logged), the check on open for writing, queries, the summary per
// call, and the migration of a first-layout log that holds every spot twice.
//
//   build/release/bench/bft8_spot_log_times [slots] [spots per slot] [folder]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "spot_log.h"

namespace {

using namespace bft8_cli;

// 2026-12-22T06:00:00Z.
constexpr double base_utc = 1797919200.0;

// Reads the monotonic clock, so a change of the system time can't distort a result; only the
// difference of two calls has a meaning.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A busy slot: `n` stations, each calling CQ or answering, with a grid or a report.
std::vector<Spot> busy_slot(int k, int n) {
    // Nothing here is random: the same k and n give the same spots, which is what lets main store
    // the identical log twice and have the second pass meet known spots.
    std::vector<Spot> spots;
    for (int i = 0; i < n; ++i) {
        Spot s;
        s.time = base_utc + 15.0 * k;
        s.dial = 14074000;
        // Runs from -24 to +9, as the remainder is 0 to 33.
        s.snr = -24 + (i * 7 + k) % 34;
        s.dt = 0.1;
        s.freq = 200 + 50 * i;
        // One of 5000 numbers, each spelled as its own call: the last digit, then two letters
        // counting in tens and in 260s. For k = 2, i = 3 it is 26 + 93 = 119, which gives "CQ
        // K9ALA FN19".
        const int station = (k * 13 + i * 31) % 5000;
        char text[40];
        if (i % 2)
            std::snprintf(text, sizeof text, "CQ K%dA%c%c FN%02d", station % 10, 'A' + station / 10 % 26,
                          'A' + station / 260 % 26, station % 100);
        else
            std::snprintf(text, sizeof text, "W%dXY%c K%dA%c%c -%02d", i % 10, 'A' + k % 26, station % 10,
                          'A' + station / 10 % 26, 'A' + station / 260 % 26, 1 + k % 24);
        s.text = text;
        spots.push_back(s);
    }
    return spots;
}

bool store_all(SpotLog& log, int slots, int per_slot, long long& added, long long& already) {
    std::string error;
    // Reset here, so after a second call the totals describe that call alone.
    added = already = 0;
    for (int k = 0; k < slots; ++k) {
        long long a = 0, b = 0;
        // One batch per slot. Building the slot falls inside the caller's timing too, and a
        // failure leaves the totals of the slots before it.
        if (!spot_log_store_batch(log, busy_slot(k, per_slot), a, b, error)) {
            std::fprintf(stderr, "slot %d: %s\n", k, error.c_str());
            return false;
        }
        added += a;
        already += b;
    }
    return true;
}

// The pointer is the caller's long long, handed through the query untyped.
bool counter(const SpotRow&, void* n) {
    *static_cast<long long*>(n) += 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int slots = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int per_slot = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::filesystem::path folder = argc > 3 ? argv[3] : std::filesystem::temp_directory_path();
    const std::string db = (folder / "bft8-spot-log-times.db").string();
    // SQLite may keep -wal and -shm files beside a database; leftovers of an earlier run must not
    // join the new one. Removing a file that doesn't exist is no error.
    for (const char* companion : {"", "-wal", "-shm"}) std::filesystem::remove(db + companion);
    // Multiplied as double, so large arguments can't overflow int; the defaults give 1,000,000.
    const double spots = static_cast<double>(slots) * per_slot;
    std::printf("%d slots of %d spots (%.0f spots) in %s\n", slots, per_slot, spots, db.c_str());

    SpotLog log;
    std::string note, error;
    if (!spot_log_open(log, db, note, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    long long added = 0, already = 0;
    double t = now();
    if (!store_all(log, slots, per_slot, added, already)) return 1;
    double store = now() - t;
    t = now();
    if (!store_all(log, slots, per_slot, added, already)) return 1;
    double again = now() - t;
    // Closed before the size is read: in WAL mode, pages can stay outside the main file until the
    // last connection closes.
    spot_log_close(log);
    // Both counters were overwritten by the second pass, so this sum comes from that pass, which
    // was given the same spots as the first.
    std::printf("store:      %.2f ms a slot (%lld spots added)\n", 1e3 * store / slots, added + already);
    std::printf("re-import:  %.2f ms a slot (%lld added, %lld already logged)\n", 1e3 * again / slots, added, already);
    std::printf("file:       %.1f MB, %.0f bytes a spot\n", std::filesystem::file_size(db) / 1e6,
                std::filesystem::file_size(db) / spots);

    t = now();
    if (!spot_log_open(log, db, note, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    std::printf("open for writing (quick_check): %.0f ms\n", 1e3 * (now() - t));
    spot_log_close(log);

    SpotReader reader;
    if (!spot_reader_open(reader, db, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    struct Timed {
        const char* name;
        SpotQuery query;
    };
    SpotQuery by_call;
    // Station 133 in busy_slot's spelling. With 50 spots a slot it first appears in slot 278 (3614
    // + 1519 = 5133, less 5000), so a shorter run finds no such call.
    by_call.call = "K3ANA";
    SpotQuery last_hour;
    // An hour is 240 slots of 15 s, hence 12,000 rows at the default 50 a slot.
    last_hour.limit = 240 * per_slot;
    SpotQuery on_20m;
    on_20m.dial_low = 14e6;
    on_20m.dial_high = 14.35e6;
    const Timed queries[] = {
            {"every row", SpotQuery{}}, {"--call", by_call}, {"--limit (an hour)", last_hour}, {"--band 20m", on_20m}};
    for (const Timed& q : queries) {
        long long n = 0;
        t = now();
        if (!spot_reader_rows(reader, q.query, counter, &n, error))
            return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        std::printf("query %-18s %8.0f ms, %lld rows\n", q.name, 1e3 * (now() - t), n);
    }
    std::vector<CallSummary> calls;
    t = now();
    if (!spot_reader_summary(reader, SpotQuery{}, calls, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    std::printf("summary of every row: %.0f ms, %zu calls\n", 1e3 * (now() - t), calls.size());
    // The reader must be gone before another connection alters the table, as an open read could
    // block the change.
    spot_reader_close(reader);

    // A first-layout log holding every spot twice: drop the version, the receiver and the identity,
    // copy every row once more, and time the migration on open.
    sqlite3* raw = nullptr;
    sqlite3_open(db.c_str(), &raw);
    // The order matters: SQLite refuses to drop a column that an index uses, so the index goes
    // first. The INSERT reads only the rows present when it starts, so it exactly doubles the
    // table.
    const char* downgrade =
            "DROP INDEX spots_identity; ALTER TABLE spots DROP COLUMN receiver;"
            "INSERT INTO spots (time, protocol, dial, snr, dt, freq, text, de_call, to_call, grid, report)"
            " SELECT time, protocol, dial, snr, dt, freq, text, de_call, to_call, grid, report FROM spots;"
            "PRAGMA user_version = 0;";
    if (sqlite3_exec(raw, downgrade, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::fprintf(stderr, "%s\n", sqlite3_errmsg(raw)), 1;
    // Releases the file before the timed open, which has to rewrite it.
    sqlite3_close(raw);
    t = now();
    if (!spot_log_open(log, db, note, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    std::printf("migration of %.0f rows, half of them repeated: %.0f ms\n  %s\n", 2 * spots, 1e3 * (now() - t),
                note.c_str());
    spot_log_close(log);
    for (const char* companion : {"", "-wal", "-shm"}) std::filesystem::remove(db + companion);
    return 0;
}
