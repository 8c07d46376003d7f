// The spot log under faults, each with a real SQLite file: spots logged twice, a log of the first
// layout, of a newer schema, damaged, read-only for another user, on a full disk, two writers and a
// reader at once, and the tool's decode --log and spots over them.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "slot_clock.h"
#include "slot_synth.h"
#include "spot_log.h"

namespace {

namespace fs = std::filesystem;
using namespace bft8_cli;

// 2026-12-22T06:00:00Z, a whole number of FT8 slots.
constexpr double base_utc = 1797919200.0;
// The user a root test runs the "other user" in: nobody.
constexpr uid_t other_uid = 65534;
// run_tool switches to this group before it gives up root for other_uid, so the child keeps no
// group permission of the user who started the test.
constexpr gid_t other_gid = 65534;

// A folder of its own for one test, removed with everything in it when the test's scope ends. What
// lives inside, such as a mounted file system, has to be declared after it, so that it is
// destroyed first.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/bft8-spot-log-test-XXXXXX";
        path = mkdtemp(tmpl);
        chmod(path.c_str(), 0755);  // the other user reads what is in it
    }
    // The read-only tests leave folders at mode 0555, and a user other than root cannot unlink a
    // file in a folder without write permission. So the modes are opened up again before the tree
    // is removed.
    ~TempDir() {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(path, ec)) chmod(e.path().c_str(), 0755);
        chmod(path.c_str(), 0755);
        fs::remove_all(path, ec);
    }
};

Spot spot_at(double t, const std::string& text, double snr = -10, double dial = 14074000) {
    Spot s;
    s.time = t;
    s.dial = dial;
    s.snr = snr;
    s.dt = 0.1;
    s.freq = 1234.5;
    s.text = text;
    return s;
}

// A slot of `n` spots, texts distinct within the slot and across tags.
std::vector<Spot> slot_of(double t, int n, const std::string& tag) {
    std::vector<Spot> spots;
    // With tag "K" and n 30 the texts run from "CQ K0AB FN42" to "CQ K29AB FN42". A later slot
    // with the same tag repeats them, and those are new spots because the slot time differs.
    for (int i = 0; i < n; ++i) spots.push_back(spot_at(t, "CQ " + tag + std::to_string(i) + "AB FN42"));
    return spots;
}

// Opens the log for writing and drops the note on migration; the migration test calls
// spot_log_open itself to read that note.
bool open_log(SpotLog& log, const std::string& path, std::string& error) {
    std::string note;
    return spot_log_open(log, path, note, error);
}

// Reads the log back with a query that sets no filter. The check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value; after a failed query the caller goes on with
// whatever rows there are.
std::vector<SpotRow> all_rows(const std::string& path) {
    std::vector<SpotRow> rows;
    std::string error;
    EXPECT_TRUE(spot_log_query(path, SpotQuery{}, rows, error)) << error;
    return rows;
}

// Rows per slot time: every slot must be whole.
std::map<std::string, int> rows_per_slot(const std::vector<SpotRow>& rows) {
    std::map<std::string, int> n;
    // A time seen for the first time starts from 0. A slot with no rows has no entry at all, so
    // callers check the size of the map as well as its counts.
    for (const SpotRow& r : rows) n[r.time] += 1;
    return n;
}

// Reads the file as it lies on disk, to compare it before and after a refused write and to collect
// the tool's output. A file that cannot be opened gives an empty string.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs SQL on the file with a connection of its own.
void run_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates the file when it is missing, which is how the tests make logs of other
    // layouts without going through the spot log's own code.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // SQLite allocates the message, so it is freed with sqlite3_free, which accepts null when the
    // statement succeeded.
    sqlite3_free(message);
    sqlite3_close(db);
}

// What one run of the tool left behind, with standard output and standard error kept apart:
// decodes and listings are expected on the first, warnings and refusals on the second.
struct ToolRun {
    int status = -1;  // exit status, -1 when killed
    std::string out, err;
};

// other_user changes the user only when the test runs as root. Otherwise the tool runs as the same
// user, and it is the file modes that bind it.
enum class As { me, other_user };

// Runs the tool in a child; as another user (nobody) when asked and when run as root, and with
// its file size limited to fsize_limit bytes when that is not 0 (a write beyond it fails as on a
// full disk instead of raising SIGXFSZ).
ToolRun run_tool(const std::vector<std::string>& args, As as = As::me, rlim_t fsize_limit = 0) {
    char out_name[] = "/tmp/bft8-spot-log-out-XXXXXX", err_name[] = "/tmp/bft8-spot-log-err-XXXXXX";
    // The output goes to files and not to pipes, so the parent can simply wait for the child: a
    // tool that prints a lot never blocks on a full pipe that nobody is reading.
    const int out = mkstemp(out_name), err = mkstemp(err_name);
    pid_t child = fork();
    if (child == 0) {
        // The output files belong to the test's user and mkstemp makes them private. The child
        // uses the descriptors opened before the fork, so it can still write to them after it has
        // become another user.
        dup2(out, 1);
        dup2(err, 2);
        // The order matters: supplementary groups first, then the group, then the user, because
        // after setuid the process may no longer change its groups. Exit status 120 marks a
        // failure here, 121 one of the size limit and 122 one of execv, apart from the statuses
        // the tests expect of the tool.
        if (as == As::other_user && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(other_gid) != 0 || setuid(other_uid) != 0))
            _exit(120);
        if (fsize_limit > 0) {
            // An ignored signal stays ignored across execv, and the limit is inherited too, so
            // both hold for the tool itself. The limit also covers the files that take its output,
            // so a limited run must print less than that.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{fsize_limit, fsize_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
        }
        // execv wants an array of char pointers that ends in null, with the program's own path
        // first. The pointers refer to the strings in args, which live until the child is
        // replaced.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(BFT8_TOOL));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(BFT8_TOOL, argv.data());
        // Reached only when execv fails. _exit leaves without running the test program's exit
        // handlers or flushing its copied output buffers a second time.
        _exit(122);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ToolRun r;
    // The exit status is meaningful only for a child that ended by itself. One killed by a signal
    // gives -1, which equals none of the statuses expected of the tool.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = file_bytes(out_name);
    r.err = file_bytes(err_name);
    close(out);
    close(err);
    unlink(out_name);
    unlink(err_name);
    return r;
}

// Counts newlines, so a last line without one is not counted. The tool's listings end each record
// with a newline, which makes this the number of records.
size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

bool holds(const std::string& said, const std::string& phrase) { return said.find(phrase) != std::string::npos; }

// Half a minute from 06:00:00 UTC, one transmission on time in each of its two FT8 slots, as raw
// float samples; the decode options that read it as such.
std::vector<std::string> recording(const TempDir& dir) {
    bft8_test::SlotSetup setup;
    // 30 s hold two FT8 slots of 15 s. The transmissions at 0.5 s and 15.5 s each begin half a
    // second into their slot, the slots of 06:00:00 and 06:00:15.
    setup.seconds = 30.0f;
    const std::vector<float> samples = bft8_test::make_slot(
            setup, {{"CQ K1ABC FN42", 1300.0f, 0.5f, -8.0f}, {"K1ABC W9XYZ EN37", 1300.0f, 15.5f, -8.0f}});
    const std::string raw = (dir.path / "half-minute.f32").string();
    FILE* f = std::fopen(raw.c_str(), "wb");
    std::fwrite(samples.data(), sizeof(float), samples.size(), f);
    std::fclose(f);
    // The tool may run as nobody, who must be able to read the recording whatever the umask of the
    // test was.
    chmod(raw.c_str(), 0644);
    // A raw file has no header, so rate, format and start time must be given here. The start time
    // equals base_utc, which lets a test build by hand the same spot that the tool logged.
    return {"--basic", "--start-time", "2026-12-22T06:00:00Z", "--raw-rate", "12000", "--raw-format", "float32", raw};
}

std::vector<std::string> decode_log(const std::vector<std::string>& input, const std::string& db) {
    // The dial's value stands at index 5, and the identity test replaces it there. An argument put
    // in before it would move it.
    std::vector<std::string> args = {"decode", "--log", "--db", db, "--dial", "14074k"};
    args.insert(args.end(), input.begin(), input.end());
    return args;
}

// Runs the same decode twice on one log, then once with another dial, then stores hand-made spots.
// The number of spots to expect is taken from the lines of the first run, so it doesn't depend on
// exactly how many messages the decoder finds.
TEST(SpotLogIdentity, LoggingARecordingTwiceAddsNothingAndSaysSo) {
    TempDir dir;
    const std::string db = (dir.path / "spots.db").string();
    const std::vector<std::string> input = recording(dir);
    ToolRun first = run_tool(decode_log(input, db));
    ASSERT_EQ(first.status, 0) << first.err;
    const size_t decodes = count_lines(first.out);
    // Both transmissions of the recording must be found, or the counts compared below would prove
    // little.
    ASSERT_GE(decodes, 2u) << first.out;
    EXPECT_TRUE(holds(first.err, ": " + std::to_string(decodes) + " new spots stored, 0 already logged")) << first.err;
    ToolRun again = run_tool(decode_log(input, db));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, first.out);  // decoded and printed as before
    EXPECT_TRUE(holds(again.err, ": 0 new spots stored, " + std::to_string(decodes) + " already logged")) << again.err;
    EXPECT_EQ(all_rows(db).size(), decodes);
    // Another dial is another spot.
    std::vector<std::string> other = decode_log(input, db);
    // Changes 14074k to 7074k, so the same texts at the same times count as new spots and the log
    // ends up with twice the rows.
    other[5] = "7074k";
    ToolRun other_band = run_tool(other);
    EXPECT_TRUE(holds(other_band.err, ": " + std::to_string(decodes) + " new spots stored, 0 already logged"))
            << other_band.err;
    EXPECT_EQ(all_rows(db).size(), 2 * decodes);

    // Through the API: the identity is slot, protocol, dial and text; SNR, dt, frequency and the
    // receiver are not part of it, an undialled spot is a spot of its own.
    SpotLog log;
    std::string error;
    ASSERT_TRUE(open_log(log, db, error)) << error;
    // The tool has already logged this text at 06:00:00 on 14074000 Hz. With a different SNR and a
    // receiver named it must still be taken for the same spot.
    Spot louder = spot_at(base_utc, "CQ K1ABC FN42", 0);
    louder.receiver = "west";
    Spot ft4 = louder;
    ft4.ft4 = true;
    long long added = 0, already = 0;
    ASSERT_TRUE(spot_log_store_batch(
            log, {louder, ft4, spot_at(base_utc, "CQ K1ABC FN42", -1, 0), spot_at(base_utc, "CQ K1ABC FN42", -1, 0)},
            added, already, error))
            << error;
    EXPECT_EQ(added, 2);    // FT4, and the undialled one once
    EXPECT_EQ(already, 2);  // the louder copy on 20 m, and the undialled one again
    spot_log_close(log);
}

// The first layout, as bft8 wrote it before schema versions: no user_version, no receiver.
const char first_layout[] =
        "CREATE TABLE spots (id INTEGER PRIMARY KEY, time TEXT NOT NULL, protocol TEXT NOT NULL, dial REAL,"
        " snr REAL NOT NULL, dt REAL NOT NULL, freq REAL NOT NULL, text TEXT NOT NULL, de_call TEXT, to_call TEXT,"
        " grid TEXT, report INTEGER);"
        "CREATE INDEX spots_time ON spots(time); CREATE INDEX spots_de_call ON spots(de_call);"
        "INSERT INTO spots (time, protocol, dial, snr, dt, freq, text, de_call, grid) VALUES"
        " ('2026-12-22T06:00:00.000Z', 'FT8', 14074000, -10, 0.1, 1200, 'CQ K1ABC FN42', 'K1ABC', 'FN42'),"
        " ('2026-12-22T06:00:00.000Z', 'FT8', NULL, -11, 0.1, 1500, 'CQ W9XYZ EN37', 'W9XYZ', 'EN37'),"
        " ('2026-12-22T06:00:15.000Z', 'FT8', 14074000, -12, 0.1, 1200, 'CQ K1ABC FN42', 'K1ABC', 'FN42'),"
        " ('2026-12-22T06:00:00.000Z', 'FT8', 14074000, -9, 0.1, 1200, 'CQ K1ABC FN42', 'K1ABC', 'FN42'),"
        " ('2026-12-22T06:00:00.000Z', 'FT8', NULL, -11, 0.1, 1500, 'CQ W9XYZ EN37', 'W9XYZ', 'EN37'),"
        " ('2026-12-22T06:00:00.000Z', 'FT8', NULL, -11, 0.1, 1500, 'CQ W9XYZ EN37', 'W9XYZ', 'EN37');";

// The six rows hold three different spots: ids 1 and 4 are one, ids 2, 5 and 6 another, and id 3
// stands alone at 06:00:15. Migration therefore sets three rows aside and keeps three, and the
// store after it adds one more, for four in the end.
TEST(SpotLogSchema, AFirstLayoutLogIsReadAsItIsAndMigratedByAWriter) {
    TempDir dir;
    const std::string db = (dir.path / "spots.db").string();
    run_sql(db, first_layout);
    // Read before any writer: all six rows, the duplicates among them.
    EXPECT_EQ(all_rows(db).size(), 6u);
    // The listing must neither migrate the log nor hide its repeats, so the tool prints six lines
    // before a writer has opened it.
    ToolRun listed = run_tool({"spots", "--db", db});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(count_lines(listed.out), 6u);

    SpotLog log;
    std::string note, error;
    ASSERT_TRUE(spot_log_open(log, db, note, error)) << error;
    EXPECT_TRUE(holds(note, "migrated to schema version 2: 3 rows that repeated a spot")) << note;
    long long added = 0, already = 0;
    // The first spot repeats the row kept as id 1 and the one at 06:00:30 is new, which also shows
    // that migrated rows take part in recognising repeats.
    ASSERT_TRUE(spot_log_store_batch(log, {spot_at(base_utc, "CQ K1ABC FN42"), spot_at(base_utc + 30, "CQ K1ABC FN42")},
                                     added, already, error))
            << error;
    EXPECT_EQ(added, 1);
    EXPECT_EQ(already, 1);
    spot_log_close(log);

    const std::vector<SpotRow> rows = all_rows(db);
    ASSERT_EQ(rows.size(), 4u);
    // Id 1 has an SNR of -10 and its repeat, id 4, has -9. So this tells the two copies apart and
    // shows that the stronger one doesn't win.
    EXPECT_EQ(rows[0].snr, -10);  // the first copy stays
    // A plain connection reads what the log's own functions don't return: the schema version and
    // the table that records which row each repeat was folded into.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    const char* checks[][2] = {
            {"PRAGMA user_version", "2"},
            {"SELECT group_concat(id || '>' || kept_id) FROM spots_duplicates", "4>1,5>2,6>2"},
            {"SELECT count(*) FROM spots WHERE receiver IS NULL", "4"},
    };
    // Each query yields one row with one column, read as text, so numbers and strings are compared
    // in the same way. The text belongs to the statement and is gone once that is finalized, so
    // the comparison comes first.
    for (const auto& c : checks) {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, c[0], -1, &s, nullptr), SQLITE_OK) << c[0];
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), c[1]) << c[0];
        sqlite3_finalize(s);
    }
    sqlite3_close(raw);
    // A second writer finds it migrated and says nothing.
    ASSERT_TRUE(spot_log_open(log, db, note, error)) << error;
    // note still held the migration message when it was passed in, so an empty string here also
    // shows that opening replaces the old text.
    EXPECT_EQ(note, "");
    spot_log_close(log);
}

// A writer must refuse both logs and leave every byte as it was, while the spots command tries to
// read them. It succeeds with a warning as long as the columns it asks for are there, even if one
// has another type.
TEST(SpotLogSchema, ANewerSchemaIsNeverWrittenAndReadWhereItCanBe) {
    struct Case {
        const char* name;
        const char* sql;
        // Whether the spots command can list it. This also picks the schema version looked for
        // below: 3 for the readable case, 7 for the other. A new case with another version needs
        // those checks changed.
        bool readable;
    };
    // A newer bft8's log: another column type and a column more; or the text column renamed.
    const Case cases[] = {
            {"another column type",
             "CREATE TABLE spots (id INTEGER PRIMARY KEY, time TEXT, protocol TEXT, dial TEXT, snr REAL, dt REAL,"
             " freq REAL, text TEXT, de_call TEXT, to_call TEXT, grid TEXT, report INTEGER, receiver TEXT,"
             " mode_detail BLOB);"
             "INSERT INTO spots (time, protocol, dial, snr, dt, freq, text, de_call) VALUES"
             " ('2026-12-22T06:00:00.000Z', 'FT8', '14.074 MHz', -10, 0.1, 1200, 'CQ K1ABC FN42', 'K1ABC');"
             "PRAGMA user_version = 3;",
             true},
            {"a column renamed",
             "CREATE TABLE spots (id INTEGER PRIMARY KEY, time TEXT, protocol TEXT, dial REAL, snr REAL, dt REAL,"
             " freq REAL, message TEXT, de_call TEXT, to_call TEXT, grid TEXT, report INTEGER);"
             "PRAGMA user_version = 7;",
             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string db = (dir.path / "spots.db").string();
        run_sql(db, c.sql);
        // Taken after run_sql has closed its connection and before the first attempt to write, so
        // that any change to the file shows up in the comparison below.
        const std::string before = file_bytes(db);
        SpotLog log;
        std::string error;
        EXPECT_FALSE(open_log(log, db, error));
        EXPECT_TRUE(holds(error, "is newer than this bft8 writes (2): not written")) << error;
        ToolRun logged = run_tool(decode_log(recording(dir), db));
        EXPECT_EQ(logged.status, 3);
        EXPECT_TRUE(holds(logged.err, "cannot write the spot log '" + db + "': its schema version")) << logged.err;
        // Compared inside EXPECT_TRUE so that a failure doesn't print two whole binary files.
        EXPECT_TRUE(file_bytes(db) == before) << "the file was written";

        ToolRun listed = run_tool({"spots", "--db", db});
        if (c.readable) {
            EXPECT_EQ(listed.status, 0) << listed.err;
            EXPECT_TRUE(holds(listed.err, "warning: the spot log '" + db + "': its schema version 3 is newer"))
                    << listed.err;
            EXPECT_TRUE(holds(listed.out, "\tCQ K1ABC FN42\n")) << listed.out;
        } else {
            EXPECT_EQ(listed.status, 3);
            // The query asks for the text column, which this log calls message. The error must
            // give SQLite's reason and also the newer schema that explains it.
            EXPECT_TRUE(holds(listed.err, "no such column")) << listed.err;
            EXPECT_TRUE(holds(listed.err, "its schema version 7 is newer than this bft8 reads")) << listed.err;
        }
    }
}

// Overwrites page `page` (counted from 1) of the file with a pattern no b-tree page has.
void scribble_page(const std::string& path, long page) {
    // Opened without truncation and written past SQLite, so the rest of the file stays intact and
    // no connection is told of the change.
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> garbage(4096, '\x5a');
    // Pages are counted from 1, so page 3 begins at byte 8192. This expects SQLite pages of 4096
    // bytes. Page 0, which root_page gives for an unknown name, leads to a negative offset, and
    // the write fails here.
    ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), (page - 1) * 4096), 4096);
    close(fd);
}

// Finds the page at the top of an index's tree, which any search through that index has to read
// first. Damage there can't go unnoticed by code that uses the index.
long root_page(const std::string& path, const char* index) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?1", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, index, -1, SQLITE_STATIC);
    long page = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return page;
}

// A log of 40 slots of 30 spots; closed, so that every page is in the main file.
void fill_log(const std::string& db) {
    SpotLog log;
    std::string error;
    ASSERT_TRUE(open_log(log, db, error)) << error;
    long long added = 0, already = 0;
    // The slots are 15 s apart, from base_utc to 585 s after it, 1200 rows in all. Tests that add
    // to this log use times beyond that, so their spots are new.
    for (int k = 0; k < 40; ++k)
        ASSERT_TRUE(spot_log_store_batch(log, slot_of(base_utc + 15.0 * k, 30, "K"), added, already, error)) << error;
    spot_log_close(log);
}

// The damage is there before anything opens the log. Writer and reader must both recognise it, say
// so in the same words and exit with 3, and the file must stay as it was, so that what is left of
// it can still be rescued.
TEST(SpotLogDamage, ADamagedFileIsNeverWrittenAndSaysSo) {
    struct Case {
        const char* name;
        bool not_a_database;
        const char* said;  // by writers and by spots
    };
    const Case cases[] = {
            {"an index page scribbled over", false, " is damaged ("},
            {"not a database at all", true, " is not an SQLite database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string db = (dir.path / "spots.db").string();
        if (c.not_a_database) {
            // 8192 bytes of 'x' are long enough to be read as a header, but they don't begin with
            // the mark of an SQLite file.
            std::ofstream(db) << std::string(8192, 'x');
        } else {
            fill_log(db);
            scribble_page(db, root_page(db, "spots_time"));
        }
        const std::string before = file_bytes(db);
        SpotLog log;
        std::string error;
        EXPECT_FALSE(open_log(log, db, error));
        EXPECT_TRUE(holds(error, std::string("it") + c.said)) << error;
        ToolRun logged = run_tool(decode_log(recording(dir), db));
        EXPECT_EQ(logged.status, 3);
        EXPECT_TRUE(holds(logged.err, "cannot write the spot log '" + db + "': it" + c.said)) << logged.err;
        EXPECT_TRUE(file_bytes(db) == before) << "the file was written";
        ToolRun listed = run_tool({"spots", "--db", db});
        EXPECT_EQ(listed.status, 3);
        EXPECT_TRUE(holds(listed.err, std::string("cannot read the spot log '") + db + "': it" + c.said)) << listed.err;
    }
}

// Here the log is sound when it is opened and is damaged afterwards. The first store meets the
// damage and stops all writing; the second slot is then refused as well, but still gets an error
// with its own name.
TEST(SpotLogDamage, DamageFoundByAWriteStopsWritingAndNamesEverySlot) {
    TempDir dir;
    const std::string db = (dir.path / "spots.db").string();
    fill_log(db);
    SpotLog log;
    std::string error;
    ASSERT_TRUE(open_log(log, db, error)) << error;
    // Damage made after the check on open, under the writer: its cache forgotten, the next write
    // meets it.
    scribble_page(db, root_page(db, "spots_identity"));
    // Without this, SQLite could answer from its cached copy of the page and never read the
    // damaged one.
    sqlite3_db_release_memory(log.db);
    SpotLogReport report;
    // 3000 s lies well after the last filled slot, so these spots are not repeats and storing them
    // has to change the index.
    spot_log_store(log, "slot 0001", slot_of(base_utc + 3000, 5, "D"), report);
    spot_log_store(log, "slot 0002", slot_of(base_utc + 3015, 5, "D"), report);
    spot_log_finish(log, report);
    ASSERT_EQ(report.errors.size(), 2u);
    EXPECT_TRUE(holds(report.errors[0], "slot 0001 not stored in the spot log: it is damaged (")) << report.errors[0];
    EXPECT_TRUE(holds(report.errors[0], "nothing more is written to it")) << report.errors[0];
    EXPECT_TRUE(holds(report.errors[1], "slot 0002 not stored in the spot log: it is damaged (")) << report.errors[1];
    // lost counts slots while added counts spots: two slots of five spots each give 2, not 10.
    EXPECT_EQ(report.lost, 2);
    EXPECT_EQ(report.added, 0);
}

// Reading must work without write permission on the file, on its folder or on both, and also while
// the owner is writing. Logging must be refused with the reason. The modes are set only after the
// log has been filled, since filling needs write permission.
TEST(SpotLogReadOnly, AnotherUsersLogIsReadAndRefusedForWriting) {
    // The log of another user (as root, the tool runs as nobody; else the modes bind this user).
    struct Case {
        const char* name;
        mode_t file_mode, folder_mode;
        bool writer_open;       // the owner's writer holds the log open, rows in its write-ahead file
        mode_t companion_mode;  // of its write-ahead and shared-memory files
        const char* refusal;
    };
    const Case cases[] = {
            {"read-only file", 0444, 0777, false, 0, "the file is read-only for this user"},
            {"read-only folder", 0666, 0555, false, 0,
             "' is read-only for this user, and a writer needs its write-ahead files there"},
            {"read-only file and folder, the owner writing", 0444, 0555, true, 0644,
             "the file is read-only for this user"},
            {"the owner writing, its write-ahead files private", 0444, 0555, true, 0600,
             "the file is read-only for this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The log gets a folder of its own so that the folder's mode can be taken away without
        // touching the recording, which lies one level up and stays readable.
        fs::create_directories(dir.path / "log");
        const fs::path db = dir.path / "log" / "spots.db";
        const std::vector<std::string> input = recording(dir);
        fill_log(db.string());
        SpotLog owner;
        std::string error;
        long long added = 0, already = 0;
        if (c.writer_open) {
            ASSERT_TRUE(open_log(owner, db.string(), error)) << error;
            ASSERT_TRUE(spot_log_store_batch(owner, slot_of(base_utc + 900, 30, "W"), added, already, error)) << error;
            // While the owner keeps the log open, its last slot may still be in the write-ahead
            // file alone. If that file were missing, the two cases with an open writer would test
            // nothing.
            ASSERT_TRUE(fs::exists(db.string() + "-wal"));
            for (const char* companion : {"-wal", "-shm"}) chmod((db.string() + companion).c_str(), c.companion_mode);
        }
        chmod(db.c_str(), c.file_mode);
        chmod(db.parent_path().c_str(), c.folder_mode);
        // Another user cannot read private write-ahead files: the rows in them are not shown, and
        // spots says so.
        const bool unseen = c.companion_mode == 0600 && geteuid() == 0;
        // 41 slots give 1230 rows when the owner's extra slot can be seen, and 40 slots give 1200
        // when it can't or was never written.
        const size_t expected = c.writer_open && !unseen ? 41 * 30 : 40 * 30;
        if (geteuid() != 0) {
            // The same user through the API; as root the permissions would not bind.
            std::vector<SpotRow> rows;
            EXPECT_TRUE(spot_log_query(db.string(), SpotQuery{}, rows, error)) << error;
            EXPECT_EQ(rows.size(), expected);
        }
        ToolRun listed = run_tool({"spots", "--db", db.string()}, As::other_user);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(count_lines(listed.out), expected);
        // Compares two truth values, so the warning must appear when rows are hidden and must not
        // appear in the other cases.
        EXPECT_EQ(holds(listed.err,
                        "write-ahead file cannot be read by this user: spots written since its last "
                        "checkpoint are not shown"),
                  unseen)
                << listed.err;
        ToolRun logged = run_tool(decode_log(input, db.string()), As::other_user);
        EXPECT_EQ(logged.status, 3) << logged.err;
        EXPECT_TRUE(holds(logged.err, "cannot write the spot log '" + db.string() + "': ")) << logged.err;
        EXPECT_TRUE(holds(logged.err, c.refusal)) << logged.err;
        EXPECT_EQ(logged.out, "");  // refused before anything is decoded, so nothing is lost
        // The owner stays open until here, because closing the last connection would normally
        // empty and remove the write-ahead file that the runs above depend on.
        spot_log_close(owner);
    }
}

// A tmpfs of `bytes` on folder while it lives; mounted false when this user may not mount one.
struct SmallTmpfs {
    fs::path folder;
    bool mounted;
    SmallTmpfs(const fs::path& at, size_t bytes) : folder(at) {
        const std::string options = "size=" + std::to_string(bytes);
        // Mounting needs a privilege that an ordinary user lacks. The result is kept so that the
        // test can skip itself and the destructor unmounts only what was mounted.
        mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted) umount(folder.c_str());
    }
};

// Fills the file system that holds folder, leaving less than a page free.
void fill_disk(const fs::path& filler) {
    FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> block(1024, 'f');
    // Each block is flushed at once, since a full disk would otherwise show up only when the
    // stream's buffer is written out. The loop ends at the first write that fails, with less than
    // 1 KiB left over.
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
    std::fclose(f);
}

// Three slots are stored in turn: one with room, one on a full disk, one after room has been made.
// The middle one must wait in the queue and reach the log whole, with one error when it is put off
// and one note when it is stored.
TEST(SpotLogFullDisk, ASlotThatFindsTheDiskFullWaitsAndIsStoredWhenThereIsRoom) {
    TempDir dir;
    const fs::path disk = dir.path / "disk";
    fs::create_directories(disk);
    SmallTmpfs tmpfs(disk, 256 * 1024);
    if (!tmpfs.mounted) GTEST_SKIP() << "no tmpfs can be mounted by this user";
    const std::string db = (disk / "spots.db").string();
    SpotLog log;
    log.retry_after = 0;  // tried again at the next store
    std::string error;
    ASSERT_TRUE(open_log(log, db, error)) << error;
    SpotLogReport report;
    spot_log_store(log, "slot 060000", slot_of(base_utc, 20, "A"), report);
    fill_disk(disk / "filler");
    // 400 spots need far more new pages than the disk has left, so the transaction can't fit into
    // space that is already allocated.
    spot_log_store(log, "slot 060015", slot_of(base_utc + 15, 400, "B"), report);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_TRUE(holds(report.errors[0], "slot 060015 not stored in the spot log yet: ")) << report.errors[0];
    EXPECT_TRUE(holds(report.errors[0], "full")) << report.errors[0];
    EXPECT_TRUE(holds(report.errors[0], "queued (1 waiting)")) << report.errors[0];
    fs::remove(disk / "filler");
    // With retry_after at 0 this store tries the waiting slot again as well, and now both find
    // room.
    spot_log_store(log, "slot 060030", slot_of(base_utc + 30, 20, "C"), report);
    spot_log_finish(log, report);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0], "slot 060015 stored in the spot log after waiting");
    EXPECT_EQ(report.lost, 0);
    // 20 + 400 + 20 spots: the slot that waited is counted once, when it is stored, and not for
    // the failed attempt.
    EXPECT_EQ(report.added, 440);
    const std::map<std::string, int> slots = rows_per_slot(all_rows(db));
    EXPECT_EQ(slots, (std::map<std::string, int>{
                             {utc_iso(base_utc), 20}, {utc_iso(base_utc + 15), 400}, {utc_iso(base_utc + 30), 20}}));
}

// Storing fails for every slot, yet the decodes must be printed as if no log had been asked for.
// Only the exit status and standard error tell of the failure.
TEST(SpotLogFullDisk, DecodeGoesOnWhenNoSlotCanBeStoredAndNamesEach) {
    // The disk made full by a file-size limit on the tool (it needs no root): a write that would
    // make a file larger than the limit fails. The limit leaves room for the shared-memory file
    // (32 KiB); the write-ahead file, held past it by a writer that never checkpoints, can take no
    // more frames.
    TempDir dir;
    const std::string db = (dir.path / "spots.db").string();
    const std::vector<std::string> input = recording(dir);
    SpotLog holder;
    std::string error;
    ASSERT_TRUE(open_log(holder, db, error)) << error;
    // The setting belongs to this connection alone. It keeps the frames in the write-ahead file,
    // which would otherwise be copied to the main file and then reused from the start, below the
    // limit.
    ASSERT_EQ(sqlite3_exec(holder.db, "PRAGMA wal_autocheckpoint = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    long long added = 0, already = 0;
    for (int k = 0; k < 20; ++k)
        ASSERT_TRUE(spot_log_store_batch(holder, slot_of(base_utc + 15.0 * k, 30, "K"), added, already, error))
                << error;
    // The limit for the tool is 40 KiB, so a write-ahead file over 64 KiB is certainly past it and
    // the next frame can't be added.
    ASSERT_GT(fs::file_size(db + "-wal"), 64u * 1024);
    // 40 KiB lies between the 32 KiB of the shared-memory file and the size of the write-ahead
    // file: the tool can open the log but can't append to it.
    ToolRun full = run_tool(decode_log(input, db), As::me, 40 * 1024);
    std::vector<std::string> plain = {"decode"};
    plain.insert(plain.end(), input.begin(), input.end());
    // The same recording decoded without a log gives the output that the run with the failing log
    // must match exactly.
    ToolRun unlogged = run_tool(plain);
    // Closed only after the tool has run. As the last connection it would copy the write-ahead
    // file into the main one and take away the condition being tested.
    spot_log_close(holder);
    EXPECT_EQ(full.status, 3) << full.err;
    EXPECT_EQ(full.out, unlogged.out);  // every slot decoded and printed
    EXPECT_GE(count_lines(full.out), 2u);
    for (const char* slot : {"slot 2026-12-22T06:00:00", "slot 2026-12-22T06:00:15"}) {
        EXPECT_TRUE(holds(full.err, std::string(slot))) << full.err;
    }
    EXPECT_TRUE(holds(full.err, "not stored in the spot log yet: ")) << full.err;
    EXPECT_TRUE(holds(full.err, "2 slots not stored")) << full.err;
    const std::vector<SpotRow> rows = all_rows(db);
    EXPECT_EQ(rows.size(), 20u * 30);
    // The holder's slots cover the same times as the recording, so a time can't show where a row
    // came from. The text can: slot_of makes calls such as K0AB, never K1ABC.
    for (const SpotRow& r : rows) EXPECT_NE(r.text, "CQ K1ABC FN42");
}

// Both writers store slots at the same 60 times but with different texts, so nothing counts as a
// repeat. Each must store 60 * 25 = 1500 spots without an error, and each time must end up with 50
// rows.
TEST(SpotLogConcurrency, TwoWritersAtOnceStoreEverySlotWhole) {
    TempDir dir;
    const std::string db = (dir.path / "spots.db").string();
    SpotLog first;
    std::string error;
    ASSERT_TRUE(open_log(first, db, error)) << error;
    // The log is created once beforehand, so the writers meet in storing and not in setting up the
    // tables. It is closed before the fork because an SQLite connection must not be carried into a
    // child process.
    spot_log_close(first);
    constexpr int slots = 60, per_slot = 25;
    std::vector<pid_t> writers;
    for (const char* tag : {"A", "B"}) {
        pid_t child = fork();
        if (child == 0) {
            SpotLog log;
            std::string e;
            // A failed check inside a child would not reach the parent's test result, so the child
            // reports through its exit status: 2 when the log can't be opened, 3 when a slot was
            // lost, delayed with an error or miscounted.
            if (!open_log(log, db, e)) _exit(2);
            SpotLogReport report;
            for (int k = 0; k < slots; ++k)
                spot_log_store(log, "slot " + std::to_string(k), slot_of(base_utc + 15.0 * k, per_slot, tag), report);
            // A batch may still be waiting for the lock after the last store, so the report is
            // complete only after this call.
            spot_log_finish(log, report);
            _exit(report.lost == 0 && report.errors.empty() && report.added == slots * per_slot ? 0 : 3);
        }
        writers.push_back(child);
    }
    for (pid_t w : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(w, &status, 0), w);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::map<std::string, int> per = rows_per_slot(all_rows(db));
    ASSERT_EQ(per.size(), static_cast<size_t>(slots));
    for (const auto& [time, n] : per) EXPECT_EQ(n, 2 * per_slot) << time;
}

// Another connection holds the write lock through two stores and releases it before the third. The
// slots must be queued in order, be named in the messages and be stored together once the lock is
// free.
TEST(SpotLogConcurrency, AWriterHeldUpBeyondItsWaitQueuesTheSlotAndNamesIt) {
    TempDir dir;
    const std::string db = (dir.path / "spots.db").string();
    SpotLog log;
    // Shorter than the default so that the test is quick, and set before the log is opened. The
    // 0.2 s in the message expected below is this value.
    log.busy_ms = 200;
    log.retry_after = 0;
    std::string error;
    ASSERT_TRUE(open_log(log, db, error)) << error;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, although nothing is written. A plain BEGIN
    // would take it only at the first write and hold nobody up.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    SpotLogReport report;
    spot_log_store(log, "slot 060000", slot_of(base_utc, 3, "A"), report);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0],
              "slot 060000 not stored in the spot log yet: database is locked (another writer held it for 0.2 s); "
              "queued (1 waiting) and tried again later");
    spot_log_store(log, "slot 060015", slot_of(base_utc + 15, 3, "B"), report);  // tried first, held up again
    // One more error, not two: the attempt begins with the oldest batch, and when that is held up
    // again the new slot joins the queue behind it without a message of its own.
    ASSERT_EQ(report.errors.size(), 2u);
    EXPECT_TRUE(holds(report.errors[1], "slot 060000 still not stored in the spot log: database is locked"))
            << report.errors[1];
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    spot_log_store(log, "slot 060030", slot_of(base_utc + 30, 3, "C"), report);
    EXPECT_EQ(report.notes, std::vector<std::string>{"2 queued batches, slot 060000 to slot 060015 stored in the spot "
                                                     "log after waiting"});
    spot_log_finish(log, report);
    // Three slots of three spots, two of them from the queue.
    EXPECT_EQ(report.added, 9);
    EXPECT_EQ(report.lost, 0);
    EXPECT_EQ(all_rows(db).size(), 9u);
}

// One process stores 200 slots while this one queries the log again and again. Each slot is one
// transaction, so a query must see all 20 of its rows or none, and later queries must never see
// fewer rows than earlier ones.
TEST(SpotLogConcurrency, AReaderWhileAWriterWorksSeesWholeSlotsOnly) {
    TempDir dir;
    const std::string db = (dir.path / "spots.db").string();
    SpotLog first;
    std::string error;
    ASSERT_TRUE(open_log(first, db, error)) << error;
    spot_log_close(first);
    constexpr int slots = 200, per_slot = 20;
    pid_t writer = fork();
    if (writer == 0) {
        SpotLog log;
        std::string e;
        if (!open_log(log, db, e)) _exit(2);
        long long added = 0, already = 0;
        for (int k = 0; k < slots; ++k)
            if (!spot_log_store_batch(log, slot_of(base_utc + 15.0 * k, per_slot, "R"), added, already, e)) _exit(3);
        spot_log_close(log);
        _exit(0);
    }
    int reads = 0, status = 0;
    size_t last = 0;
    // With WNOHANG, waitpid returns 0 while the writer is still running. When it has ended the
    // call returns its pid and fills status, so the loop stops and the status can be checked
    // below.
    while (waitpid(writer, &status, WNOHANG) == 0) {
        std::vector<SpotRow> rows;
        ASSERT_TRUE(spot_log_query(db, SpotQuery{}, rows, error)) << error;
        EXPECT_GE(rows.size(), last);  // never a slot taken back
        last = rows.size();
        for (const auto& [time, n] : rows_per_slot(rows)) ASSERT_EQ(n, per_slot) << time << " after " << reads;
        ++reads;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // If the writer had finished before the first query, the loop would have checked nothing and
    // the test would pass without meaning.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(all_rows(db).size(), static_cast<size_t>(slots * per_slot));
}

// The child stores slots without end and tells the parent through a pipe when the first six are
// committed. Only then is it killed, so it's certain that some slots must have survived.
TEST(SpotLogConcurrency, AWriterKilledInASlotsTransactionLeavesEveryCommittedSlot) {
    // Killed at some point of a stream of slots, most likely inside a transaction: the slots
    // committed before are whole, no other is there in part, and the log takes more.
    TempDir dir;
    const std::string db = (dir.path / "spots.db").string();
    SpotLog first;
    std::string error;
    ASSERT_TRUE(open_log(first, db, error)) << error;
    spot_log_close(first);
    // Large slots make each transaction long, which raises the chance that the kill lands inside
    // one.
    constexpr int per_slot = 200;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t writer = fork();
    if (writer == 0) {
        close(pipe_fds[0]);
        SpotLog log;
        std::string e;
        if (!open_log(log, db, e)) _exit(2);
        long long added = 0, already = 0;
        for (int k = 0;; ++k) {
            if (!spot_log_store_batch(log, slot_of(base_utc + 15.0 * k, per_slot, "Q"), added, already, e)) _exit(3);
            // Sent after the store for k = 5 has returned, so slots 0 to 5 are committed by then.
            // That is where the lower bound of 6 slots below comes from.
            if (k == 5 && write(pipe_fds[1], "5", 1) != 1) _exit(4);
        }
    }
    // The parent gives up its copy of the writing end. If the child dies early, the read below
    // then meets the end of the pipe and fails, where it would otherwise wait for ever.
    close(pipe_fds[1]);
    char ready = 0;
    ASSERT_EQ(read(pipe_fds[0], &ready, 1), 1);
    close(pipe_fds[0]);
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    // A child that gave up by itself with 2, 3 or 4 would have exited and not been signalled, so
    // this also rules out an earlier error in the writer.
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::map<std::string, int> per = rows_per_slot(all_rows(db));
    EXPECT_GE(per.size(), 6u);
    for (const auto& [time, n] : per) EXPECT_EQ(n, per_slot) << time;
    SpotLog after;
    ASSERT_TRUE(open_log(after, db, error)) << error;  // its check on open passes
    long long added = 0, already = 0;
    // A slot before base_utc can't be one that the killed writer stored, so all 200 spots must
    // count as new.
    EXPECT_TRUE(spot_log_store_batch(after, slot_of(base_utc - 15, per_slot, "Q"), added, already, error)) << error;
    spot_log_close(after);
    EXPECT_EQ(added, per_slot);
}

}  // namespace

namespace {

// A small log for the spots command: two stations on 20 m and 40 m, FT4 among them, a free text
// with a comma and a quote, a hashed call, a receiver named.
std::string spots_fixture(const TempDir& dir) {
    // Returns the path of a closed log with six decodes in four batches, one batch per slot time.
    // The listings expected below spell out these values, so a change here changes them too. The
    // folder must outlive the path.
    const std::string db = (dir.path / "spots.db").string();
    SpotLog log;
    std::string error;
    EXPECT_TRUE(open_log(log, db, error)) << error;
    Spot ft4 = spot_at(base_utc + 7.5, "K1ABC W9XYZ -12", -12, 14080000);
    ft4.ft4 = true;
    Spot named = spot_at(base_utc + 30, "CQ W9XYZ EN37", -3, 7074000);
    // The quotes have to be doubled in CSV and escaped with a backslash in JSON; the free text
    // below adds a comma, which forces a quoted CSV field.
    named.receiver = "roof \"west\"";
    const std::vector<std::vector<Spot>> slots = {
            {spot_at(base_utc, "CQ K1ABC FN42", -15), spot_at(base_utc, "TNX, BOB \"73\"", -20, 0)},
            {ft4},
            {spot_at(base_utc + 15, "W9XYZ K1ABC R-07", -9), spot_at(base_utc + 15, "<...> W9XYZ RR73", -1)},
            {named},
    };
    long long added = 0, already = 0;
    for (const auto& slot : slots) EXPECT_TRUE(spot_log_store_batch(log, slot, added, already, error)) << error;
    spot_log_close(log);
    return db;
}

}  // namespace

TEST(SpotsCommand, BandsFiltersAndEveryFormat) {
    TempDir dir;
    const std::string db = spots_fixture(dir);
    struct Case {
        // Options added after "spots --db <log>". Status 2 is for options that can't be used, an
        // unknown band or two forms of output at once, and then nothing may be printed on standard
        // output.
        std::vector<std::string> args;
        int status;
        std::string out;  // the whole of standard output, or a phrase of it (phrase true)
        bool phrase = false;
    };
    // In the summaries W9XYZ has SNRs of -12, -1 and -3, so its best is -1.0 out of 3. Its grid
    // comes from the CQ on 40 m alone, which is why the summary limited to 20 m leaves it empty.
    // With a limit of 1, the later of the matching decodes is the one kept.
    const Case cases[] = {
            {{},
             0,
             "2026-12-22T06:00:00.000Z\tFT8\t14074000\t20m\t-15.0\t0.10\t1234.5\tCQ K1ABC FN42\n"
             "2026-12-22T06:00:00.000Z\tFT8\t-\t-\t-20.0\t0.10\t1234.5\tTNX, BOB \"73\"\n"
             "2026-12-22T06:00:07.500Z\tFT4\t14080000\t20m\t-12.0\t0.10\t1234.5\tK1ABC W9XYZ -12\n"
             "2026-12-22T06:00:15.000Z\tFT8\t14074000\t20m\t-9.0\t0.10\t1234.5\tW9XYZ K1ABC R-07\n"
             "2026-12-22T06:00:15.000Z\tFT8\t14074000\t20m\t-1.0\t0.10\t1234.5\t<...> W9XYZ RR73\n"
             "2026-12-22T06:00:30.000Z\tFT8\t7074000\t40m\t-3.0\t0.10\t1234.5\tCQ W9XYZ EN37\n"},
            {{"--band", "40M"}, 0, "2026-12-22T06:00:30.000Z\tFT8\t7074000\t40m\t-3.0\t0.10\t1234.5\tCQ W9XYZ EN37\n"},
            {{"--band", "20m", "--call", "w9xyz", "--limit", "1"},
             0,
             "2026-12-22T06:00:15.000Z\tFT8\t14074000\t20m\t-1.0\t0.10\t1234.5\t<...> W9XYZ RR73\n"},
            {{"--band", "41m"}, 2, ""},
            {{"--summary"},
             0,
             "K1ABC\t2026-12-22T06:00:00.000Z\t2026-12-22T06:00:15.000Z\t-9.0\t2\tFN42\n"
             "W9XYZ\t2026-12-22T06:00:07.500Z\t2026-12-22T06:00:30.000Z\t-1.0\t3\tEN37\n"},
            {{"--summary", "--band", "20m", "--csv"},
             0,
             "call,first,last,best_snr,count,grid\n"
             "K1ABC,2026-12-22T06:00:00.000Z,2026-12-22T06:00:15.000Z,-9.0,2,FN42\n"
             "W9XYZ,2026-12-22T06:00:07.500Z,2026-12-22T06:00:15.000Z,-1.0,2,\n"},
            {{"--summary", "--call", "k1abc", "--json", "--since", "2026-12-22T06:00:10Z"},
             0,
             "{\"call\":\"K1ABC\",\"first\":\"2026-12-22T06:00:15.000Z\",\"last\":\"2026-12-22T06:00:15.000Z\","
             "\"best_snr\":-9.0,\"count\":1,\"grid\":null}\n"},
            {{"--csv", "--grid", "fn"},
             0,
             "utc,protocol,dial,band,snr,dt,freq,text,de_call,to_call,grid,report,receiver\n"
             "2026-12-22T06:00:00.000Z,FT8,14074000,20m,-15.0,0.10,1234.5,CQ K1ABC FN42,K1ABC,,FN42,,\n"},
            {{"--csv"}, 0, "2026-12-22T06:00:00.000Z,FT8,,,-20.0,0.10,1234.5,\"TNX, BOB \"\"73\"\"\",,,,,\n", true},
            {{"--csv", "--band", "40m"}, 0, ",EN37,,\"roof \"\"west\"\"\"\n", true},
            {{"--json", "--band", "40m"},
             0,
             "{\"utc\":\"2026-12-22T06:00:30.000Z\",\"protocol\":\"FT8\",\"dial\":7074000,\"band\":\"40m\",\"snr\":-3."
             "0,"
             "\"dt\":0.10,\"freq\":1234.5,\"text\":\"CQ W9XYZ EN37\",\"de_call\":\"W9XYZ\",\"to_call\":null,"
             "\"grid\":\"EN37\",\"report\":null,\"receiver\":\"roof \\\"west\\\"\"}\n"},
            {{"--adif", "--call", "K1ABC"},
             0,
             "<CALL:5>K1ABC <QSO_DATE:8>20261222 <TIME_ON:6>060000 <BAND:3>20m <FREQ:9>14.075235 <MODE:3>FT8 "
             "<RST_RCVD:3>-15 <GRIDSQUARE:4>FN42 <SWL:1>Y <COMMENT:13>CQ K1ABC FN42 <EOR>\n"
             "<CALL:5>W9XYZ <QSO_DATE:8>20261222 <TIME_ON:6>060007 <BAND:3>20m <FREQ:9>14.081235 <MODE:4>MFSK "
             "<SUBMODE:3>FT4 <RST_RCVD:3>-12 <SWL:1>Y <COMMENT:15>K1ABC W9XYZ -12 <EOR>\n",
             true},
            {{"--adif", "--summary"}, 2, ""},
            {{"--json", "--csv"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"spots", "--db", db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The options joined into one string name the failing case in the trace.
        std::string named;
        for (const std::string& a : c.args) named += a + " ";
        SCOPED_TRACE(named);
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.phrase)
            EXPECT_TRUE(holds(r.out, c.out)) << r.out;
        else
            EXPECT_EQ(r.out, c.out);
    }
    // ADIF: a header, then one record per decode with a sending station; the rest counted.
    ToolRun adif = run_tool({"spots", "--db", db, "--adif"});
    EXPECT_EQ(adif.out.rfind("Stations heard", 0), 0u) << adif.out;
    EXPECT_TRUE(holds(adif.out, "<ADIF_VER:5>3.1.4 <PROGRAMID:4>bft8 ")) << adif.out;
    // Two lines of header and five records: of the six decodes, the free text names no sending
    // station and is left out, and the message on standard error accounts for it.
    EXPECT_EQ(std::count(adif.out.begin(), adif.out.end(), '\n'), 2 + 5);
    EXPECT_TRUE(holds(adif.err, "1 decodes name no sending station")) << adif.err;
}

// A listing that is cut short must not look like a success to a script. The text here is small and
// may sit in a buffer until the end, so the failure may first show when the output is flushed,
// after everything seems to have been printed.
TEST(SpotsCommand, AnOutputThatCannotBeWrittenIsAnError) {
    TempDir dir;
    const std::string db = spots_fixture(dir);
    for (const char* format : {"--json", "--adif", "--summary"}) {
        // A write to /dev/full fails as on a disk with no space left. The redirection needs a
        // shell, so the command goes through popen and not through run_tool.
        const std::string cmd = std::string(BFT8_TOOL) + " spots --db " + db + " " + format + " >/dev/full 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char said[512] = "";
        const size_t n = std::fread(said, 1, sizeof said - 1, p);
        said[n] = 0;
        // pclose gives a wait status, not an exit code, so it is taken apart with the same macros
        // as after waitpid. The shell passes on the exit status of the tool.
        const int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << format << ": " << said;
    }
}
