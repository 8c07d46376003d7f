// The on-air parts of the tool: slot timing under an injected clock, the listening loop fed by a test
// source, the message fields and the spot log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_file.h"
#include "listen_run.h"
#include "message_fields.h"
#include "options.h"
#include "slot_clock.h"
#include "slot_synth.h"
#include "spot_log.h"

namespace {

namespace fs = std::filesystem;
using namespace bft8_cli;

// A boundary that is a whole number of FT8 and FT4 slots: 2026-12-22T06:00:00Z.
constexpr double base_utc = 1797919200.0;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/bft8-live-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(SlotClock, TimesAndSlots) {
    EXPECT_EQ(utc_iso(base_utc + 22.5), "2026-12-22T06:00:22.500Z");
    EXPECT_EQ(utc_hhmmss(base_utc + 22.5, true), "060022.5");
    EXPECT_EQ(utc_hhmmss(base_utc + 45, false), "060045");
    EXPECT_EQ(slot_boundary(base_utc + 14.999, 15), base_utc);
    EXPECT_EQ(slot_boundary(base_utc + 15, 15), base_utc + 15);
    EXPECT_EQ(slot_boundary(base_utc + 7.5, 7.5), base_utc + 7.5);
    EXPECT_EQ(slot_index(base_utc + 30, 15) % 2, 0);  // the first and third slot of a minute are even
}

TEST(SampleClock, ReadJitterNeitherMovesNorTearsTheStream) {
    SampleClock clock;
    clock.rate = 12000;
    const long frames = 1200;
    double first = 0;
    for (int i = 0; i < 200; ++i) {
        // Each read is late by 0..9 ms, and the process is held up once, for 1.5 s: the blocks
        // buffered meanwhile are read all at once, the first 1.5 s late. The blocks stay exactly
        // one after the other.
        double now = base_utc + (i + 1) * 0.1 + 0.001 * (i * 7 % 10);
        if (i >= 100 && i < 115) now = base_utc + 11.6 + 0.001 * i;
        BlockTime b = place_block(clock, now, frames, 0.0);
        if (i == 0) first = b.utc;
        EXPECT_NEAR(b.utc, first + i * 0.1, 1e-6) << "block " << i;
        EXPECT_EQ(b.jump, 0.0);
    }
}

TEST(SampleClock, FollowsDriftInStepsAndJumpsWithTheClock) {
    SampleClock clock;
    clock.rate = 12000;
    double now = base_utc, first = 0;
    int steps = 0;
    double last = 0;
    for (int i = 0; i < 3000; ++i) {
        now += 0.1 * (1 + 100e-6);  // the system clock runs 100 ppm faster than the sound card
        BlockTime b = place_block(clock, now, 1200, 0.0);
        if (i == 0) first = b.utc;
        if (i > 0 && std::fabs(b.utc - last - 0.1) > 1e-6) ++steps;
        last = b.utc;
    }
    EXPECT_NEAR(last - first, 299.9 * (1 + 100e-6), 0.025);  // kept within the correction step
    EXPECT_GE(steps, 1);
    EXPECT_LE(steps, 2);
    // A jump shows in two blocks one after the other; the first still follows the count.
    BlockTime b = place_block(clock, now + 5.1, 1200, 0.0);
    EXPECT_EQ(b.jump, 0.0);
    b = place_block(clock, now + 5.2, 1200, 0.0);
    EXPECT_NEAR(b.jump, 5.0, 0.03);
    EXPECT_NEAR(b.utc, now + 5.1, 0.03);
}

// Cuts a ramp (sample i holds i) that starts at `start`, in blocks of 0.1 s, with the clock moved by
// `jump` s after `jump_after` blocks.
struct CutResult {
    std::vector<SlotWindow> windows;
    std::vector<CutterNote> notes;
};

CutResult cut_ramp(bool ft4, double start, double seconds, int jump_after, double jump) {
    const int rate = 1000;
    SlotCutter cutter;
    cutter_start(cutter, slot_layout(ft4), rate, start);
    CutResult r;
    std::vector<float> block(100);
    double utc = start;
    for (int b = 0; b * 0.1 < seconds; ++b) {
        if (b == jump_after) utc += jump;
        for (int i = 0; i < 100; ++i) block[i] = static_cast<float>(b * 100 + i);
        cutter_add(cutter, block.data(), 100, utc, r.windows, r.notes);
        utc += 0.1;
    }
    return r;
}

TEST(SlotCutter, StartingMidSlotWaitsForTheNextBoundary) {
    // FT8 from 3 s into a slot, 45 s of audio: the slots at +15 s and +30 s are whole, the one joined
    // late is skipped, the one still open at the end is not handed over.
    CutResult r = cut_ramp(false, base_utc + 3.0, 45.0, -1, 0);
    ASSERT_EQ(r.windows.size(), 2u);
    EXPECT_TRUE(r.notes.empty());
    const SlotLayout layout = slot_layout(false);
    for (size_t k = 0; k < 2; ++k) {
        const SlotWindow& w = r.windows[k];
        EXPECT_EQ(w.boundary, base_utc + 15.0 * (k + 1));
        EXPECT_EQ(w.start_time, -layout.before);
        ASSERT_EQ(w.samples.size(), static_cast<size_t>((layout.before + layout.length + layout.after) * 1000));
        // Sample 0 of the window is the one captured `before` s ahead of the boundary.
        EXPECT_EQ(w.samples.front(), std::round((w.boundary - layout.before - (base_utc + 3.0)) * 1000));
        for (size_t i = 1; i < w.samples.size(); ++i) ASSERT_EQ(w.samples[i], w.samples[i - 1] + 1) << i;
        EXPECT_EQ(w.missing, 0.0);
    }
}

TEST(SlotCutter, JoiningBeforeTheNominalStartKeepsTheSlot) {
    // FT4, listening from 0.3 s after a boundary: the transmissions, 0.5 s in, are whole.
    CutResult r = cut_ramp(true, base_utc + 0.3, 8.5, -1, 0);
    ASSERT_EQ(r.windows.size(), 1u);
    EXPECT_EQ(r.windows[0].boundary, base_utc);
    EXPECT_TRUE(r.notes.empty());  // audio before listening began is not lost audio
    // The first sample captured, 0.3 s after the boundary, and the one after it.
    const size_t first = static_cast<size_t>(std::lround((slot_layout(true).before + 0.3) * 1000));
    EXPECT_EQ(r.windows[0].samples[first], 0.0f);
    EXPECT_EQ(r.windows[0].samples[first + 1], 1.0f);
}

TEST(SlotCutter, AClockThatJumps) {
    // Forward 2 s in the middle of the first FT8 slot: the slot is decoded with 2 s of silence and the
    // loss is reported; the next slot is whole.
    CutResult forward = cut_ramp(false, base_utc + 14.0, 33.0, 50, 2.0);
    ASSERT_EQ(forward.windows.size(), 2u);
    EXPECT_NEAR(forward.windows[0].missing, 2.0, 0.002);
    ASSERT_EQ(forward.notes.size(), 1u);
    EXPECT_EQ(forward.notes[0].kind, CutterNote::lost_audio);
    EXPECT_EQ(forward.notes[0].boundary, base_utc + 15.0);
    EXPECT_EQ(forward.windows[1].missing, 0.0);
    // Back 3 s in the middle of a slot, to past its nominal start: that slot is dropped, listening
    // starts again from there.
    CutResult back = cut_ramp(false, base_utc + 14.0, 40.0, 60, -3.0);
    ASSERT_EQ(back.notes.size(), 1u);
    EXPECT_EQ(back.notes[0].kind, CutterNote::clock_back);
    EXPECT_EQ(back.notes[0].boundary, base_utc + 15.0);
    EXPECT_NEAR(back.notes[0].seconds, 3.0, 1e-6);
    ASSERT_EQ(back.windows.size(), 1u);
    EXPECT_EQ(back.windows[0].boundary, base_utc + 30.0);
    EXPECT_EQ(back.windows[0].missing, 0.0);
    // The sample clock's corrections, back or forward by a fraction of its jump limit: the slot is
    // kept whole, with nothing to report.
    for (double step : {-0.2, 0.02}) {
        CutResult corrected = cut_ramp(false, base_utc + 14.0, 20.0, 50, step);
        ASSERT_EQ(corrected.windows.size(), 1u) << step;
        EXPECT_TRUE(corrected.notes.empty()) << step;
    }
    // A jump of minutes opens no window for the slots it skipped, nor for the one it lands in after
    // that slot's transmissions began.
    CutResult far = cut_ramp(false, base_utc + 14.0, 20.0, 50, 600.0);
    ASSERT_EQ(far.windows.size(), 1u);
    EXPECT_EQ(far.windows[0].boundary, base_utc + 15.0);
}

// A capture source over a buffer, and a clock that reads the buffer's position plus a step taken
// once a given number of samples have been read.
// The position is atomic: the decoding thread reads the clock too.
struct FakeRadio {
    std::vector<float> samples;
    std::atomic<size_t> at{0};
    int rate = 12000;
    double start_utc = 0;
    size_t jump_at = SIZE_MAX;
    double jump = 0;
    size_t overrun_at = SIZE_MAX;  // the read that reaches this sample reports lost audio before it

    // Each read waits a tenth of the time its audio lasts: ten times as fast as a sound card, and
    // slow enough that the stream's worker keeps up, as it does with a sound card, so that no
    // audio is dropped for want of room.
    static ReadResult read(void* context, float* out, long frames, bool& overrun, std::string&) {
        FakeRadio* r = static_cast<FakeRadio*>(context);
        std::this_thread::sleep_for(std::chrono::microseconds(100000LL * frames / r->rate));
        const size_t at = r->at.load();
        if (at + frames > r->samples.size()) return ReadResult::ended;
        std::copy(r->samples.begin() + at, r->samples.begin() + at + frames, out);
        overrun = at < r->overrun_at && r->overrun_at <= at + frames;
        r->at.store(at + frames);
        return ReadResult::ok;
    }
    static double now(void* context) {
        FakeRadio* r = static_cast<FakeRadio*>(context);
        const size_t at = r->at.load();
        return r->start_utc + static_cast<double>(at) / r->rate + (at >= r->jump_at ? r->jump : 0.0);
    }
};

std::string slurp(FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

struct ListenCase {
    const char* name;
    bool ft4;
    double start;                       // s after base_utc at which listening starts
    double jump_after;                  // s of audio read before the clock steps
    double jump;                        // s
    std::vector<std::string> expected;  // "HHMMSS[.s]\ttext" of every decode, in order
    const char* err;                    // a phrase stderr must hold
    double overrun_after = -1;          // s of audio read when the source reports an overrun
    bool json = false;                  // expected then holds "ISO time\ttext"
    int rate = 12000;                   // of the device
};

bool open_log(SpotLog& log, const std::string& path, std::string& error);

// A JSON string field of a flat object ("" when absent); the tests' texts need no escapes.
std::string json_field(const std::string& line, const std::string& key) {
    const std::string open = "\"" + key + "\":\"";
    size_t at = line.find(open);
    if (at == std::string::npos) return "";
    at += open.size();
    return line.substr(at, line.find('"', at) - at);
}

double json_number(const std::string& line, const std::string& key) {
    const std::string open = "\"" + key + "\":";
    size_t at = line.find(open);
    return at == std::string::npos ? 1e9 : std::stod(line.substr(at + open.size()));
}

TEST(ListenLoop, DecodesEachSlotUnderAnInjectedClock) {
    // Two FT4 transmissions sent on time in the slots at 06:00:07.5 and 06:00:15, heard from
    // 06:00:04.5; and one FT8 transmission at 06:00:15, heard from 06:00:14.3.
    const std::vector<ListenCase> cases = {
            {"ft4 from mid-slot",
             true,
             4.5,
             0,
             0,
             {"060007.5\tCQ K1ABC FN42", "060015.0\tK1ABC W9XYZ -12"},
             "first slot 060007.5"},
            {"ft4 clock forward 15 s before the first slot",
             true,
             4.5,
             2.0,
             15.0,
             {"060022.5\tCQ K1ABC FN42", "060030.0\tK1ABC W9XYZ -12"},
             "15.0 s of audio missing"},
            {"ft4 clock back one slot in the first",
             true,
             4.5,
             4.5,
             -7.5,
             {"060007.5\tK1ABC W9XYZ -12"},
             "the clock stepped back 7.5 s"},
            {"ft8 from just before the boundary", false, 14.3, 0, 0, {"060015\tCQ DX W9XYZ EN37"}, "first slot 060015"},
            {"ft4 overrun in the second slot",
             true,
             4.5,
             0,
             0,
             {"060007.5\tCQ K1ABC FN42", "060015.0\tK1ABC W9XYZ -12"},
             "input overrun in slot 060015.0",
             12.0},
            {"ft8 as JSON",
             false,
             14.3,
             0,
             0,
             {"2026-12-22T06:00:15.000Z\tCQ DX W9XYZ EN37"},
             "first slot 060015",
             -1,
             true},
            {"ft8 from a device at 48000 Hz",
             false,
             14.3,
             0,
             0,
             {"060015\tCQ DX W9XYZ EN37"},
             "first slot 060015",
             -1,
             false,
             48000},
    };
    for (const ListenCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const double slot = c.ft4 ? 7.5 : 15.0;
        const double first_boundary = std::ceil(c.start / slot) * slot;
        bft8_test::SlotSetup setup;
        setup.sample_rate = c.rate;
        setup.protocol = c.ft4 ? 1 : 0;
        setup.seconds = static_cast<float>(first_boundary - c.start + (c.ft4 ? 2 * slot + 0.6 : slot + 1.1));
        setup.noise_sigma = 1.0f;
        const float on_time = static_cast<float>(first_boundary - c.start + 0.5);
        std::vector<bft8_test::SlotSignal> signals;
        if (c.ft4)
            signals = {{"CQ K1ABC FN42", 1200, on_time, 5}, {"K1ABC W9XYZ -12", 1600, on_time + 7.5f, 5}};
        else
            signals = {{"CQ DX W9XYZ EN37", 1400, on_time, 0}};
        FakeRadio radio;
        radio.samples = bft8_test::make_slot(setup, signals);
        radio.rate = c.rate;
        radio.start_utc = base_utc + c.start;
        radio.jump_at = c.jump == 0 ? SIZE_MAX : static_cast<size_t>(c.jump_after * radio.rate);
        radio.jump = c.jump;
        if (c.overrun_after >= 0) radio.overrun_at = static_cast<size_t>(c.overrun_after * radio.rate);

        ListenSetup ls;
        ls.ft4 = c.ft4;
        ls.decoder = DecoderChoice::basic;  // the slots' timing is under test; the basic decoder is quick
        ls.json = c.json;
        ls.db_path = (dir.path / "spots.db").string();
        ls.clock.read = FakeRadio::now;
        ls.clock.context = &radio;
        CaptureSource source;
        source.read = FakeRadio::read;
        source.context = &radio;
        source.rate = radio.rate;
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        ListenStats stats;
        EXPECT_EQ(listen_loop(ls, source, out, err, stats), 0);
        std::string printed = slurp(out), complaints = slurp(err);
        std::fclose(out);
        std::fclose(err);
        std::vector<std::string> got;
        for (size_t at = 0; at < printed.size();) {
            size_t end = printed.find('\n', at);
            std::string line = printed.substr(at, end - at);
            at = end + 1;
            // The slots' own lines, and later measurements of a message already shown, are no decodes.
            if (line.find("\"slot\":{") != std::string::npos || line.find("\tslot\t") != std::string::npos ||
                line.find("\"amends\":0") == std::string::npos && c.json ||
                (!c.json && line.size() >= 8 && line.compare(line.size() - 8, 8, "\tamended") == 0))
                continue;
            if (c.json) {
                got.push_back(json_field(line, "utc") + "\t" + json_field(line, "text"));
                EXPECT_LT(std::fabs(json_number(line, "dt")), 0.1) << line;
                continue;
            }
            std::vector<std::string> f;
            for (size_t p = 0; p <= line.size();) {
                size_t q = line.find('\t', p);
                if (q == std::string::npos) q = line.size();
                f.push_back(line.substr(p, q - p));
                p = q + 1;
            }
            ASSERT_GE(f.size(), 5u) << line;
            got.push_back(f[0] + "\t" + f[4]);
            EXPECT_LT(std::fabs(std::stod(f[2])), 0.1) << line;  // dt: sent on time
        }
        EXPECT_EQ(got, c.expected) << complaints;
        EXPECT_NE(complaints.find(c.err), std::string::npos) << complaints;
        std::vector<SpotRow> rows;
        std::string error;
        ASSERT_TRUE(spot_log_query(ls.db_path, SpotQuery{}, rows, error)) << error;
        EXPECT_EQ(rows.size(), c.expected.size());
        EXPECT_EQ(stats.decodes, static_cast<int>(c.expected.size()));
    }
}

TEST(ListenLoop, KeepsDecodingWhileTheSpotLogFailsAndNamesEverySlotNotStored) {
    // Another writer holds the log for the whole session: each slot is printed at once, the first
    // failure names its slot, and at the end every slot not stored is named and the exit says so.
    TempDir dir;
    bft8_test::SlotSetup setup;
    setup.protocol = 1;
    setup.seconds = static_cast<float>(3.0 + 2 * 7.5 + 0.6);
    const float on_time = 3.0f + 0.5f;
    FakeRadio radio;
    radio.samples = bft8_test::make_slot(
            setup, {{"CQ K1ABC FN42", 1200, on_time, 5}, {"K1ABC W9XYZ -12", 1600, on_time + 7.5f, 5}});
    radio.start_utc = base_utc + 4.5;
    ListenSetup ls;
    ls.ft4 = true;
    ls.decoder = DecoderChoice::basic;
    ls.db_path = (dir.path / "spots.db").string();
    ls.log_busy_ms = 100;
    ls.clock.read = FakeRadio::now;
    ls.clock.context = &radio;
    SpotLog created;
    std::string error;
    ASSERT_TRUE(open_log(created, ls.db_path, error)) << error;
    spot_log_close(created);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(ls.db_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    CaptureSource source;
    source.read = FakeRadio::read;
    source.context = &radio;
    source.rate = radio.rate;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ListenStats stats;
    EXPECT_EQ(listen_loop(ls, source, out, err, stats), 3);
    const std::string printed = slurp(out), complaints = slurp(err);
    std::fclose(out);
    std::fclose(err);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_NE(printed.find("060007.5\t"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\tCQ K1ABC FN42"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\tK1ABC W9XYZ -12"), std::string::npos) << printed;
    EXPECT_EQ(stats.slots, 2) << printed;
    EXPECT_NE(complaints.find("slot 060007.5 not stored in the spot log yet: database is locked"), std::string::npos)
            << complaints;
    for (const char* slot :
         {"slot 060007.5 not stored in the spot log: ", "slot 060015.0 not stored in the spot log: "})
        EXPECT_NE(complaints.find(slot), std::string::npos) << complaints;
    std::vector<SpotRow> rows;
    ASSERT_TRUE(spot_log_query(ls.db_path, SpotQuery{}, rows, error)) << error;
    EXPECT_TRUE(rows.empty());
}

TEST(MessageFields, StandardExchanges) {
    struct Case {
        const char* text;
        const char *de, *to, *grid;
        bool has_report;
        int report;
    };
    const Case cases[] = {
            {"CQ K1ABC FN42", "K1ABC", "", "FN42", false, 0},
            {"CQ DX W9XYZ EN37", "W9XYZ", "", "EN37", false, 0},
            {"CQ 290 K1ABC/P", "K1ABC/P", "", "", false, 0},
            {"QRZ K1ABC FN42", "K1ABC", "", "FN42", false, 0},
            {"K1ABC W9XYZ EN37", "W9XYZ", "K1ABC", "EN37", false, 0},
            {"K1ABC W9XYZ R EN37", "W9XYZ", "K1ABC", "EN37", false, 0},
            {"K1ABC W9XYZ -12", "W9XYZ", "K1ABC", "", true, -12},
            {"W9XYZ K1ABC R+05", "K1ABC", "W9XYZ", "", true, 5},
            {"K1ABC W9XYZ RR73", "W9XYZ", "K1ABC", "", false, 0},  // RR73 reads like a grid but is not one
            {"<PJ4/K1ABC> W9XYZ 73", "W9XYZ", "PJ4/K1ABC", "", false, 0},
            {"<...> W9XYZ -03", "W9XYZ", "", "", true, -3},
            {"TNX BOB 73 GL", "", "", "", false, 0},
            {"K1ABC W9XYZ 579 0001", "W9XYZ", "K1ABC", "", false, 0},
            {"", "", "", "", false, 0},
    };
    for (const Case& c : cases) {
        MessageFields f = message_fields(c.text);
        EXPECT_EQ(f.de_call, c.de) << c.text;
        EXPECT_EQ(f.to_call, c.to) << c.text;
        EXPECT_EQ(f.grid, c.grid) << c.text;
        EXPECT_EQ(f.has_report, c.has_report) << c.text;
        EXPECT_EQ(f.report, c.report) << c.text;
    }
}

Spot spot_at(double t, const std::string& text, double snr = -10) {
    Spot s;
    s.time = t;
    s.dial = 14074000;
    s.snr = snr;
    s.dt = 0.1;
    s.freq = 1234.5;
    s.text = text;
    return s;
}

bool write_slot(SpotLog& log, const std::vector<Spot>& spots) {
    std::string error;
    long long added = 0, already = 0;
    return spot_log_store_batch(log, spots, added, already, error);
}

bool open_log(SpotLog& log, const std::string& path, std::string& error) {
    std::string note;
    return spot_log_open(log, path, note, error);
}

TEST(SpotLog, StoresTextsAsTheyAreAndQueriesByCallGridTimeAndLimit) {
    TempDir dir;
    const std::string path = (dir.path / "data" / "bft8" / "spots.db").string();  // folders made as needed
    SpotLog log;
    std::string error;
    ASSERT_TRUE(open_log(log, path, error)) << error;
    const std::string tricky[] = {"IT'S \"OK\"; DROP TABLE spots; --", "'); DELETE FROM spots; --", "A;B'C\"D"};
    ASSERT_TRUE(write_slot(log,
                           {spot_at(base_utc, tricky[0]), spot_at(base_utc, tricky[1]), spot_at(base_utc, tricky[2])}));
    ASSERT_TRUE(
            write_slot(log, {spot_at(base_utc + 15, "CQ K1ABC FN42", -3), spot_at(base_utc + 15, "K1ABC W9XYZ EN37")}));
    ASSERT_TRUE(write_slot(log, {spot_at(base_utc + 30, "W9XYZ K1ABC -07")}));
    spot_log_close(log);

    std::vector<SpotRow> rows;
    ASSERT_TRUE(spot_log_query(path, SpotQuery{}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i].text, tricky[i]);
    EXPECT_EQ(rows[3].time, "2026-12-22T06:00:15.000Z");
    EXPECT_EQ(rows[3].protocol, "FT8");
    EXPECT_TRUE(rows[3].has_dial);
    EXPECT_EQ(rows[3].dial, 14074000);
    EXPECT_EQ(rows[3].snr, -3);
    EXPECT_EQ(rows[3].de_call, "K1ABC");
    EXPECT_EQ(rows[3].grid, "FN42");
    EXPECT_TRUE(rows[5].has_report);
    EXPECT_EQ(rows[5].report, -7);

    struct Query {
        SpotQuery q;
        std::vector<std::string> texts;
    };
    const Query queries[] = {
            {{"", "K1ABC", "", 0}, {"CQ K1ABC FN42", "K1ABC W9XYZ EN37", "W9XYZ K1ABC -07"}},  // sent or called
            {{"", "", "EN", 0}, {"K1ABC W9XYZ EN37"}},
            {{"", "", "FN42", 0}, {"CQ K1ABC FN42"}},
            {{utc_iso(base_utc + 15), "", "", 0}, {"CQ K1ABC FN42", "K1ABC W9XYZ EN37", "W9XYZ K1ABC -07"}},
            {{"", "", "", 2}, {"K1ABC W9XYZ EN37", "W9XYZ K1ABC -07"}},  // the most recent, oldest first
            {{"", tricky[1], "", 0}, {}},
    };
    for (const Query& q : queries) {
        ASSERT_TRUE(spot_log_query(path, q.q, rows, error)) << error;
        std::vector<std::string> texts;
        for (const SpotRow& r : rows) texts.push_back(r.text);
        EXPECT_EQ(texts, q.texts) << q.q.call << "|" << q.q.grid << "|" << q.q.since << "|" << q.q.limit;
    }
}

TEST(SpotLog, AProcessKilledMidSlotLeavesEveryCommittedSlot) {
    TempDir dir;
    const std::string path = (dir.path / "spots.db").string();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SpotLog log;
        std::string error;
        if (!open_log(log, path, error)) _exit(2);
        if (!write_slot(log, {spot_at(base_utc, "CQ K1ABC FN42"), spot_at(base_utc, "CQ W9XYZ EN37")})) _exit(3);
        if (!spot_log_begin(log, error)) _exit(4);
        bool added = false;
        for (int i = 0; i < 50; ++i)
            if (!spot_log_add(log, spot_at(base_utc + 15, "K1ABC W9XYZ -" + std::to_string(10 + i)), added, error))
                _exit(5);
        kill(getpid(), SIGKILL);  // in the middle of the second slot's transaction
        _exit(6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    std::vector<SpotRow> rows;
    std::string error;
    ASSERT_TRUE(spot_log_query(path, SpotQuery{}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "CQ K1ABC FN42");
    EXPECT_EQ(rows[1].text, "CQ W9XYZ EN37");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    sqlite3_close(db);
    // The log takes the next slot where it left off.
    SpotLog log;
    ASSERT_TRUE(open_log(log, path, error)) << error;
    EXPECT_TRUE(write_slot(log, {spot_at(base_utc + 30, "K1ABC W9XYZ RR73")}));
    spot_log_close(log);
    ASSERT_TRUE(spot_log_query(path, SpotQuery{}, rows, error)) << error;
    EXPECT_EQ(rows.size(), 3u);
}

// Runs the tool through the shell; the exit status and what it printed on both streams.
struct ToolRun {
    int status;
    std::string said;
};

ToolRun run_tool(const std::string& args) {
    std::string cmd = std::string(BFT8_TOOL) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, ""};
    std::string said;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) said += buf;
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(DecodeLog, EverySlotOfARecordingIsStoredWithItsUtcTime) {
    TempDir dir;
    // A minute recorded from 06:00:00 UTC: one transmission on time in each of its four slots.
    bft8_test::SlotSetup setup;
    setup.seconds = 60.0f;
    const std::vector<std::string> texts = {"CQ K1ABC FN42", "K1ABC W9XYZ EN37", "W9XYZ K1ABC -11", "K1ABC W9XYZ R-07"};
    std::vector<bft8_test::SlotSignal> signals;
    for (size_t k = 0; k < texts.size(); ++k) signals.push_back({texts[k], 1300.0f, 15.0f * k + 0.5f, -8.0f});
    const std::vector<float> minute = bft8_test::make_slot(setup, signals);
    const std::string raw = (dir.path / "minute.f32").string(), db = (dir.path / "spots.db").string();
    FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(minute.data(), sizeof(float), minute.size(), f), minute.size());
    std::fclose(f);
    const std::string input = "--raw-rate 12000 --raw-format float32 " + raw;

    ToolRun decoded =
            run_tool("decode --basic --start-time 2026-12-22T06:00:00Z --log --db " + db + " --dial 7074k " + input);
    ASSERT_EQ(decoded.status, 0) << decoded.said;
    std::vector<SpotRow> rows;
    std::string error;
    ASSERT_TRUE(spot_log_query(db, SpotQuery{}, rows, error)) << error;
    // The log holds exactly what was printed (a decoder may add a false decode to a slot, and then
    // both show it), with the slot's UTC time; each transmission is there in its own slot.
    std::vector<std::string> printed, logged;
    for (size_t at = 0; at < decoded.said.size();) {
        const size_t end = decoded.said.find('\n', at);
        const std::string line = decoded.said.substr(at, end - at);
        at = end + 1;
        if (line.rfind("bft8 decode: ", 0) == 0) continue;  // the spot log's closing line
        const size_t text = line.find('\t', line.find('\t', line.find('\t', line.find('\t') + 1) + 1) + 1);
        printed.push_back(line.substr(0, 19) + " " + line.substr(text + 1, line.find('\t', text + 1) - text - 1));
    }
    for (const SpotRow& r : rows) {
        logged.push_back(r.time.substr(0, 19) + " " + r.text);
        EXPECT_EQ(r.dial, 7074000);
    }
    std::sort(printed.begin(), printed.end());
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, printed) << decoded.said;
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::string slot = utc_iso(base_utc + 15.0 * k).substr(0, 19) + " " + texts[k];
        EXPECT_NE(std::find(logged.begin(), logged.end(), slot), logged.end()) << slot << " in\n" << decoded.said;
    }

    ToolRun since = run_tool("spots --db " + db + " --since 2026-12-22T06:00:30Z");
    EXPECT_EQ(since.status, 0);
    for (size_t at = 0; at < since.said.size(); at = since.said.find('\n', at) + 1)
        EXPECT_TRUE(since.said.compare(at, 19, "2026-12-22T06:00:30") == 0 ||
                    since.said.compare(at, 19, "2026-12-22T06:00:45") == 0)
                << since.said;
    EXPECT_NE(since.said.find("\tFT8\t7074000\t"), std::string::npos) << since.said;
    EXPECT_NE(since.said.find("\tW9XYZ K1ABC -11\n"), std::string::npos) << since.said;
    EXPECT_NE(since.said.find("\tK1ABC W9XYZ R-07\n"), std::string::npos) << since.said;
    ToolRun newest = run_tool("spots --db " + db + " --call k1abc --json --limit 1");
    EXPECT_EQ(newest.status, 0);
    EXPECT_EQ(newest.said.rfind("{\"utc\":\"2026-12-22T06:00:45.000Z\",\"protocol\":\"FT8\",\"dial\":7074000,", 0), 0u)
            << newest.said;
    EXPECT_NE(
            newest.said.find("\"text\":\"K1ABC W9XYZ R-07\",\"de_call\":\"W9XYZ\",\"to_call\":\"K1ABC\",\"grid\":null,"
                             "\"report\":-7,\"receiver\":null}\n"),
            std::string::npos)
            << newest.said;
    EXPECT_EQ(std::count(newest.said.begin(), newest.said.end(), '\n'), 1);

    // The slots' UTC times are needed; the log's options go with --log.
    EXPECT_EQ(run_tool("decode --log --db " + db + " " + input).status, 2);
    EXPECT_EQ(run_tool("decode --dial 7074k " + input).status, 2);
    ASSERT_TRUE(spot_log_query(db, SpotQuery{}, rows, error)) << error;
    EXPECT_EQ(rows.size(), logged.size());
}

TEST(ListenReplay, ARecordingIsHeardToItsEndFromAFileOrAPipe) {
    TempDir dir;
    // A minute recorded from 06:00:00 UTC, one transmission in each slot, and two seconds more so
    // that the last slot gets its final pass.
    bft8_test::SlotSetup setup;
    setup.seconds = 62.0f;
    const std::vector<std::string> texts = {"CQ K1ABC FN42", "K1ABC W9XYZ EN37", "W9XYZ K1ABC -11", "K1ABC W9XYZ R-07"};
    std::vector<bft8_test::SlotSignal> signals;
    for (size_t k = 0; k < texts.size(); ++k)
        signals.push_back({texts[k], 1300.0f + 200.0f * k, 15.0f * k + 0.5f, -8.0f});
    const std::vector<float> minute = bft8_test::make_slot(setup, signals);
    const std::string raw = (dir.path / "minute.f32").string(), wav = (dir.path / "minute.wav").string();
    FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(minute.data(), sizeof(float), minute.size(), f), minute.size());
    std::fclose(f);
    std::string error;
    ASSERT_TRUE(write_audio(wav, minute, 12000, SampleFormat::float32, error)) << error;

    struct Case {
        const char* name;
        std::string input;  // what comes before and after "listen"
    } cases[] = {
            {"sound file", "--replay " + wav},
            {"raw samples from a file", "--replay " + raw + " --raw-rate 12000 --raw-format float32"},
            {"raw samples through a pipe", "--replay - --raw-rate 12000 --raw-format float32 < " + raw},
    };
    int run = 0;
    for (const Case& c : cases) {
        const std::string db = (dir.path / ("spots" + std::to_string(run++) + ".db")).string();
        ToolRun r =
                run_tool("listen --basic --start-time 2026-12-22T06:00:00Z --dial 7074k --db " + db + " " + c.input);
        ASSERT_EQ(r.status, 0) << c.name << ":\n" << r.said;
        // Faster than real time, and still nothing dropped or skipped for want of time.
        EXPECT_EQ(r.said.find("falls behind"), std::string::npos) << c.name << ":\n" << r.said;
        EXPECT_EQ(r.said.find("lost"), std::string::npos) << c.name << ":\n" << r.said;
        EXPECT_NE(r.said.find("4 slots"), std::string::npos) << c.name << ":\n" << r.said;
        std::vector<SpotRow> rows;
        ASSERT_TRUE(spot_log_query(db, SpotQuery{}, rows, error)) << error;
        for (size_t k = 0; k < texts.size(); ++k) {
            const std::string slot = utc_iso(base_utc + 15.0 * k).substr(0, 19);
            EXPECT_NE(r.said.find(slot.substr(11, 2) + slot.substr(14, 2) + slot.substr(17, 2) + "\tslot\t"),
                      std::string::npos)
                    << c.name << ": slot " << slot;
            bool logged = false;
            for (const SpotRow& row : rows) logged = logged || (row.time.substr(0, 19) == slot && row.text == texts[k]);
            EXPECT_TRUE(logged) << c.name << ": " << slot << " " << texts[k] << " in\n" << r.said;
        }
    }
    // What cannot be listened to is named; the replay's options need a recording.
    EXPECT_EQ(run_tool("listen --replay " + (dir.path / "none.wav").string()).status, exit_file);
    EXPECT_EQ(run_tool("listen --paced").status, exit_usage);
    EXPECT_EQ(run_tool("listen --replay " + wav + " --start-time 2026-02-29T00:00:00Z").status, exit_usage);
}

TEST(Transmit, RefusesATextThatCannotBeSent) {
    ToolRun r = run_tool("transmit 'THIS TEXT IS FAR TOO LONG'");
    EXPECT_EQ(r.status, 1) << r.said;
    EXPECT_NE(r.said.find("cannot be sent"), std::string::npos) << r.said;
}

}  // namespace
