// The skimmer end to end on synthetic IQ: each input form (headerless cu8, ci16 and cf32 from a
// file and from standard input, two-channel WAV and FLAC, SigMF), the channelizer against decoding
// the same transmissions as audio, the band plan, and the loop's spots in the spot log.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sqlite3.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "band_plan.h"
#include "channelizer.h"
#include "decode_run.h"
#include "iq_soapy.h"
#include "iq_source.h"
#include "iq_synth.h"
#include "message_fields.h"
#include "report_mqtt.h"
#include "skim_run.h"

// Under LeakSanitizer: PulseAudio's client library, which SoapySDR's audio module loads through
// RtAudio, leaves a few of its allocations at exit that no caller can free. Only those are
// suppressed; the skimmer's own leaks are still caught.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace {

using namespace bft8_cli;

// The recording covers centre plus or minus rate / 2, 14.052 to 14.148 MHz, so both dials lie
// inside it: FT8 at -26 kHz and FT4 at -20 kHz from the centre.
constexpr double centre = 14.1e6;
constexpr double rate = 96000;
constexpr double start_utc = 1798761600;  // 2027-01-01T00:00:00Z, a slot boundary
constexpr double ft8_dial = 14.074e6, ft4_dial = 14.080e6;

// mkstemps rewrites the X's in place, so it gets a writable, zero-terminated copy, and it needs
// the length of the tail to find them. The file is created and closed at once, which reserves the
// name; removing it is left to the caller.
std::string temp_path(const char* tail) {
    std::string p = std::string("/tmp/bft8-skim-test-XXXXXX") + tail;
    std::vector<char> buf(p.begin(), p.end());
    buf.push_back(0);
    int fd = mkstemps(buf.data(), static_cast<int>(std::strlen(tail)));
    if (fd >= 0) close(fd);
    return buf.data();
}

// 30 s: two FT8 slots of 8 signals and four FT4 slots of 4, -12..+6 dB, with receiver faults.
struct Recording {
    std::vector<SynthSignal> signals;
    std::vector<Iq> iq;
};

// Built on the first call and kept for the life of the process, so the tests share one synthesis
// and must not change it. A synthesis failure is charged to whichever test calls first.
const Recording& recording() {
    static Recording r = [] {
        Recording rec;
        // Both modes go into one vector; the ft4 flag of each signal is what sent_texts later
        // separates them by.
        busy_segment(ft8_dial, false, 8, start_utc, 2, -12, 6, 11, rec.signals);
        busy_segment(ft4_dial, true, 4, start_utc, 4, -12, 6, 12, rec.signals);
        IqSynthSetup s;
        s.rate = rate;
        s.centre = centre;
        s.start_utc = start_utc;
        s.seconds = 30;
        s.faults.dc_i = 0.01f;
        s.faults.dc_q = -0.005f;
        s.faults.gain_imbalance = 0.02f;
        s.faults.phase_imbalance_deg = 1.0f;
        // A sample clock error moves a signal in proportion to its distance from the centre.
        // expect_found widens its frequency tolerance by the same 30 ppm, so the two numbers must
        // change together.
        s.faults.rate_error_ppm = 30;
        s.seed = 5;
        std::string error;
        EXPECT_TRUE(iq_synthesise(s, rec.signals, rec.iq, error)) << error;
        return rec;
    }();
    return r;
}

// A set, so a text sent more than once counts once and the shares in expect_found are shares of
// distinct texts.
std::set<std::string> sent_texts(bool ft4) {
    std::set<std::string> out;
    for (const SynthSignal& s : recording().signals)
        if (s.ft4 == ft4) out.insert(s.text);
    return out;
}

struct Collected {
    std::vector<SkimSpot> spots;
};

// Runs the whole loop over a source until it ends, with the printed spots thrown away and the
// diagnostics left on stderr. Spots reach the caller through the callback, which appends because
// it may be called more than once.
SkimStats skim(IqSource& source, std::vector<SkimSpot>& spots, const std::string& db = "") {
    SkimSetup setup;
    setup.segments = {{ft8_dial, false}, {ft4_dial, true}};
    setup.receiver = "TESTRX";
    setup.threads = 2;
    setup.db_path = db;
    setup.on_spots = [&spots](const std::vector<SkimSpot>& s) { spots.insert(spots.end(), s.begin(), s.end()); };
    FILE* out = std::fopen("/dev/null", "w");
    SkimStats stats;
    EXPECT_EQ(skim_loop(setup, iq_source_stream(source), out, stderr, stats), 0);
    std::fclose(out);
    return stats;
}

// The share of the sent texts of each mode found among the spots, at the right RF frequency.
void expect_found(const std::vector<SkimSpot>& spots, double min_share) {
    // The modes are judged separately, so a good FT8 result cannot hide a poor FT4 one. With 16
    // distinct texts and a share of 0.75, at least 12 must be found.
    for (bool ft4 : {false, true}) {
        std::set<std::string> sent = sent_texts(ft4), found;
        for (const SkimSpot& s : spots) {
            // A decoded text that was not sent in this mode is passed over and does not fail the
            // test; only missing texts and wrong details of sent ones do.
            if (s.ft4 != ft4 || !sent.count(s.text)) continue;
            found.insert(s.text);
            // A spot is compared with each signal carrying its text. The tolerance is 3 Hz plus
            // the clock error at the dial's distance from the centre: 3.78 Hz for FT8 at 26 kHz,
            // 3.6 Hz for FT4 at 20 kHz.
            for (const SynthSignal& g : recording().signals)
                if (g.text == s.text) EXPECT_NEAR(s.rf, g.dial + g.audio, 3.0 + 30e-6 * std::abs(g.dial - centre));
            EXPECT_EQ(s.band, "20m");
            EXPECT_EQ(s.receiver, "TESTRX");
        }
        EXPECT_GE(found.size(), min_share * sent.size()) << (ft4 ? "FT4" : "FT8");
    }
}

// The short-circuit keeps a null FILE from the writer, and the file is closed before returning so
// that its buffered samples are on disk when the caller opens it.
bool write_file(const std::string& path, const IqFormat& f, const std::vector<Iq>& iq) {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    bool ok = file && iq_write_raw(file, f, iq.data(), iq.size(), error);
    if (file) std::fclose(file);
    return ok;
}

TEST(SkimInput, HeaderlessFormatsFromAFile) {
    for (const char* name : {"cu8", "ci16", "cf32"}) {
        SCOPED_TRACE(name);
        IqFormat f;
        ASSERT_TRUE(parse_iq_format(name, f));
        std::string path = temp_path(".iq");
        ASSERT_TRUE(write_file(path, f, recording().iq));
        IqOpenOptions o;
        // Headerless samples say nothing about themselves, so the type, rate and centre are given
        // here and the start time is set on the source after opening.
        o.format = name;
        o.rate = rate;
        o.centre = centre;
        IqSource source;
        std::string error;
        ASSERT_TRUE(iq_open(path, o, source, error)) << error;
        source.start_utc = start_utc;
        std::vector<SkimSpot> spots;
        SkimStats stats = skim(source, spots);
        EXPECT_EQ(stats.late, 0);
        // Thirty seconds hold two 15 s FT8 slots and four 7.5 s FT4 slots. With none late, all six
        // windows must have been decoded.
        EXPECT_EQ(stats.slots, 2 + 4);
        expect_found(spots, 0.75);
        std::remove(path.c_str());
    }
}

TEST(SkimInput, SoundFilesCarryIAndQ) {
    for (int major : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        // The type mask strips the sample encoding from the combined format, leaving the container
        // that decides the file's extension.
        std::string path = temp_path((major & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ? ".wav" : ".flac");
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = 2;
        info.format = major;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> frames;
        for (const Iq& v : recording().iq) {
            frames.push_back(v.real());
            frames.push_back(v.imag());
        }
        // sf_writef_float counts frames, not floats: one frame is one complex sample, so the count
        // is half the size of the vector.
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(recording().iq.size()));
        sf_close(f);
        // Only the centre is given: the rate comes from the sound file's header, as the check
        // after opening confirms.
        IqOpenOptions o;
        o.centre = centre;
        IqSource source;
        std::string error;
        ASSERT_TRUE(iq_open(path, o, source, error)) << error;
        EXPECT_EQ(source.rate, rate);
        source.start_utc = start_utc;
        std::vector<SkimSpot> spots;
        skim(source, spots);
        expect_found(spots, 0.75);
        std::remove(path.c_str());
    }
}

TEST(SkimInput, SigmfGivesTypeRateCentreAndStart) {
    // The data and metadata files share this base name, and the file temp_path creates under the
    // bare name only holds it. That is why three files are removed at the end.
    std::string base = temp_path("");
    IqFormat f;
    ASSERT_TRUE(parse_iq_format("ci16_le", f));
    ASSERT_TRUE(write_file(base + ".sigmf-data", f, recording().iq));
    std::string error;
    ASSERT_TRUE(write_sigmf_meta(base + ".sigmf-meta", f, rate, centre, start_utc, error)) << error;
    IqSource source;
    // Opened by the metadata path with empty options, so the sample type, rate, centre and start
    // can come only from the metadata. Unlike the other input tests, start_utc is not set by hand
    // afterwards.
    ASSERT_TRUE(iq_open(base + ".sigmf-meta", {}, source, error)) << error;
    EXPECT_EQ(source.rate, rate);
    EXPECT_EQ(source.centre, centre);
    EXPECT_TRUE(source.has_start);
    EXPECT_DOUBLE_EQ(source.start_utc, start_utc);
    std::vector<SkimSpot> spots;
    skim(source, spots);
    expect_found(spots, 0.75);
    // A start time that was lost on the way to the loop would show here as slots earlier than the
    // recording.
    for (const SkimSpot& s : spots) EXPECT_GE(s.slot, start_utc);
    std::remove((base + ".sigmf-data").c_str());
    std::remove((base + ".sigmf-meta").c_str());
    std::remove(base.c_str());
}

// Runs a shell command and returns its standard output. A failure to start gives an empty string
// and the exit status is dropped, so callers judge by the text; the broker and sound server use
// emptiness to mean a program is not installed.
std::string run_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Returns -1 when the database cannot be opened or the query fails, which no real count can equal.
// The where text is appended directly to the table name, so it must begin with a space.
long long count_rows(const std::string& db, const std::string& where = "") {
    sqlite3* h = nullptr;
    long long n = -1;
    if (sqlite3_open(db.c_str(), &h) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, ("SELECT COUNT(*) FROM spots" + where).c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // Both finalize and close accept null, and a handle must be closed even after a failed
        // open, so one path serves success and failure.
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

// Headerless cu8 on standard input through the tool, the segments chosen from the band plan, every
// spot printed also in the spot log.
TEST(SkimTool, StandardInputIntoTheSpotLog) {
    IqFormat f;
    ASSERT_TRUE(parse_iq_format("cu8", f));
    std::string path = temp_path(".cu8"), db = temp_path(".db");
    // Only the name is wanted: the tool starts with no database file and has to create its own.
    std::remove(db.c_str());
    ASSERT_TRUE(write_file(path, f, recording().iq));
    // Standard error is discarded so that the captured output holds only spot lines, which the
    // parser below relies on.
    std::string out = run_output(
            std::string("cat ") + path + " | " + BFT8_TOOL +
            " skim - --rate 96000 --centre 14.1M --start 2027-01-01T00:00:00Z --threads 2 --receiver RX1 --db " + db +
            " 2>/dev/null");
    std::vector<SkimSpot> spots;
    std::stringstream lines(out);
    std::string line;
    long long printed = 0;
    std::set<std::string> modes;
    while (std::getline(lines, line)) {
        ++printed;
        // A line has seven tab-separated fields, of which the band (1), mode (2), RF frequency in
        // Hz (3) and text (6) are used. The count is asserted before they are indexed.
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string v;
        while (std::getline(fields, v, '\t')) f.push_back(v);
        ASSERT_EQ(f.size(), 7u) << line;
        EXPECT_EQ(f[1], "20m");
        modes.insert(f[2]);
        SkimSpot s;
        s.ft4 = f[2] == "FT4";
        s.rf = std::stod(f[3]);
        s.band = f[1];
        s.text = f[6];
        // The receiver is filled in with the name expect_found demands, not read from the line.
        // The name really given to the tool, RX1, is checked in the database below.
        s.receiver = "TESTRX";
        spots.push_back(s);
    }
    EXPECT_EQ(modes, (std::set<std::string>{"FT8", "FT4"}));
    expect_found(spots, 0.75);
    EXPECT_EQ(count_rows(db), printed);
    // The same count with the condition added shows that no row has another receiver or a dial
    // outside the two chosen from the band plan.
    EXPECT_EQ(count_rows(db, " WHERE receiver = 'RX1' AND dial IN (14074000, 14080000)"), printed);
    std::remove(path.c_str());
    std::remove(db.c_str());
}

// --report through the tool to a local UDP port: at the end of the recording the pending spots go
// in one datagram, each sender the transmitting station of a decoded text, none hashed.
TEST(SkimTool, ReportsTheStationsItHeardWhenAsked) {
    // The port is left at zero, so the system picks a free one and getsockname reads it back for
    // the command line. The socket is bound before the tool runs, so the datagram waits in its
    // queue until it is read.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    IqFormat f;
    ASSERT_TRUE(parse_iq_format("cf32", f));
    std::string path = temp_path(".iq"), db = temp_path(".db");
    ASSERT_TRUE(write_file(path, f, recording().iq));
    std::string out = run_output(std::string(BFT8_TOOL) + " skim " + path +
                                 " --format cf32 --rate 96000 --centre 14.1M --start 2027-01-01T00:00:00Z --db " + db +
                                 " --report --callsign N0CALL --locator FN42hn --report-host 127.0.0.1 --report-port " +
                                 std::to_string(ntohs(a.sin_port)) + " 2>/dev/null");
    // The stations are taken from the printed lines: the text after the last tab is parsed and its
    // transmitting call kept, to compare with the report.
    std::set<std::string> heard;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) heard.insert(message_fields(line.substr(line.rfind('\t') + 1)).de_call);
    std::vector<uint8_t> d(65536);
    // The tool has already exited, so anything it sent over loopback is queued by now. A
    // non-blocking read makes a missing report fail at once instead of hanging the test.
    ssize_t n = recv(fd, d.data(), d.size(), MSG_DONTWAIT);
    close(fd);
    ASSERT_GT(n, 16) << "no datagram";
    d.resize(static_cast<size_t>(n));
    std::set<std::string> reported;
    // The first 16 bytes are the message header. After it come sets, each led by a two-byte id and
    // a two-byte length, high byte first, where the length includes those four bytes.
    size_t at = 16;
    while (at + 4 <= d.size()) {
        const unsigned id = d[at] << 8 | d[at + 1], length = d[at + 2] << 8 | d[at + 3];
        // A length below four could not cover the set's own header, and a length of zero would
        // keep this loop at the same place forever.
        ASSERT_GE(length, 4u);
        if (id == 0x7a11)
            for (size_t p = at + 4; p < at + length && d[p] > 0;) {
                // Strings are led by a length byte. For a five-letter call, d[p] is 5, the letters
                // are at p + 1 to p + 5, and the next step moves p by 1 + 5 + 5 = 11, past the
                // call and five fixed bytes. A zero length byte ends the records, which covers
                // padding at the end of the set.
                reported.emplace(d.begin() + static_cast<long>(p) + 1, d.begin() + static_cast<long>(p) + 1 + d[p]);
                p += 1 + d[p] + 4 + 1;
                p += 1 + d[p];  // mode
                p += 1 + d[p];  // locator
                p += 1 + 4;
            }
        at += length;
    }
    EXPECT_GT(reported.size(), 10u);
    for (const std::string& call : reported) {
        EXPECT_TRUE(heard.count(call)) << call;
        // An angle bracket would mark a call known only through its hash.
        EXPECT_EQ(call.find('<'), std::string::npos);
    }
    std::remove(path.c_str());
    std::remove(db.c_str());
}

TEST(BandPlan, StandardDialsInsideTheInputsBand) {
    struct Case {
        double low, high;
        std::vector<double> dials;
    } cases[] = {
            {14.0e6, 14.2e6, {14.074e6, 14.080e6}},
            {7.0e6, 7.1e6, {7.0475e6, 7.074e6}},  // FT4 below FT8 on 40 m
            {14.075e6, 14.2e6, {14.080e6}},       // a dial whose passband is cut off is left out
            {1.8e6, 2.0e6, {1.840e6}},            // no agreed FT4 dial on 160 m
            {0.5e6,
             30e6,
             {1.84e6, 3.573e6, 3.575e6, 5.357e6, 7.0475e6, 7.074e6, 10.136e6, 10.14e6, 14.074e6, 14.08e6, 18.1e6,
              18.104e6, 21.074e6, 21.14e6, 24.915e6, 24.919e6, 28.074e6, 28.18e6}},
            {15e6, 16e6, {}},
    };
    // The comparison is of whole vectors, so the segments must also come in ascending order of
    // dial, with FT4 and FT8 mixed as their frequencies fall.
    for (const Case& c : cases) {
        std::vector<double> got;
        for (const BandSegment& s : standard_segments(c.low, c.high, channel_pass_high)) got.push_back(s.dial);
        EXPECT_EQ(got, c.dials) << c.low;
    }
    EXPECT_EQ(band_name(14.074e6), "20m");
    EXPECT_EQ(band_name(50.313e6), "6m");
    // A frequency outside the known bands gives an empty name, not the nearest band.
    EXPECT_EQ(band_name(15e6), "");
    BandSegment s;
    // The frequency may carry a k or M suffix and the mode may be in either case; without a suffix
    // it is in Hz.
    EXPECT_TRUE(parse_segment("7.0475M:ft4", s));
    EXPECT_EQ(s.dial, 7.0475e6);
    EXPECT_TRUE(s.ft4);
    EXPECT_TRUE(parse_segment("14074000:FT8", s));
    EXPECT_FALSE(s.ft4);
    // In turn: no mode, an unknown mode, no frequency, not a number, and two numbers that fit a
    // double until the suffix is applied. 1e308 times 1e6 and 1e306 times 1e3 both exceed the
    // largest double, about 1.8e308.
    for (const char* bad : {"14074000", "14074000:JT65", ":FT8", "x:FT8", "1e308M:FT8", "1e306k:FT4"})
        EXPECT_FALSE(parse_segment(bad, s)) << bad;
}

// The recording three times over, delivered at once.
struct MemoryIq {
    // Borrowed, not owned: the samples must outlive the stream. Here they are the shared
    // recording, which lasts as long as the process.
    const std::vector<Iq>* iq;
    size_t at = 0;
    static constexpr size_t loops = 3;
    // A static function with the object passed as context, which is the form IqStream takes. It
    // fills up to max samples, wrapping round the recording by the remainder, and returns 0 once
    // three passes, about 90 s, have been delivered.
    static long read(void* context, Iq* out, long max, std::string&) {
        auto* m = static_cast<MemoryIq*>(context);
        const size_t size = m->iq->size();
        long n = 0;
        for (; n < max && m->at < loops * size; ++n, ++m->at) out[n] = (*m->iq)[m->at % size];
        return n;
    }
};

// Live input that arrives faster than one worker decodes: windows whose decode has not begun one
// slot after they ended are dropped, each with a line naming its segment and slot; every window is
// either decoded or reported.
TEST(SkimLoop, LateSlotsAreReportedNeverDroppedSilently) {
    MemoryIq m{&recording().iq};
    IqStream stream{MemoryIq::read, &m, rate, centre, start_utc, true};
    SkimSetup setup;
    // Two segments beyond the two that carry the planned signals double the work for the single
    // worker, so that it falls behind.
    setup.segments = {{ft8_dial, false}, {ft4_dial, true}, {ft4_dial + 3000, true}, {ft8_dial - 4000, false}};
    setup.threads = 1;
    FILE* out = std::fopen("/dev/null", "w");
    // The diagnostics go to a temporary file so that the lines about dropped windows can be read
    // back and counted after the loop.
    FILE* err = std::tmpfile();
    SkimStats stats;
    EXPECT_EQ(skim_loop(setup, stream, out, err, stats), 0);
    std::fclose(out);
    std::rewind(err);
    char line[512];
    long long reported = 0;
    while (std::fgets(line, sizeof line, err))
        if (std::strstr(line, "not decoded: decoding fell")) {
            ++reported;
            // The dials all lie between 14.070 and 14.083 MHz, so a line that names its segment
            // has a frequency beginning with 14.
            EXPECT_TRUE(std::strstr(line, "segment 14") != nullptr) << line;
        }
    std::fclose(err);
    // Without at least one late window the equalities below would hold trivially and prove nothing
    // about the reporting.
    EXPECT_GT(stats.late, 0);
    EXPECT_EQ(reported, stats.late);
    // One pass of 30 s gives two windows for each of the two FT8 segments and four for each of the
    // two FT4 segments, 12 in all, so three passes give 36.
    EXPECT_EQ(stats.slots + stats.late, static_cast<long long>(MemoryIq::loops) * (2 * 2 + 2 * 4));
}

// The audio's power at a frequency (a single-bin DFT over whole seconds).
double power_at(const std::vector<float>& audio, size_t from, size_t count, double hz) {
    // A real tone of amplitude A puts A / 2 in the bin, so doubling before squaring yields A
    // squared: 0.25 for an amplitude of 0.5. The count should hold whole cycles of hz or the tone
    // leaks; 6000 samples at 12000 Hz hold exactly 500 cycles of 1000 Hz.
    std::complex<double> sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(audio[from + i]) *
               std::polar(1.0, -2 * 3.14159265358979 * hz * static_cast<double>(i) / channel_audio_rate);
    return std::norm(sum / static_cast<double>(count) * 2.0);
}

// Tones at dial + 1000 Hz (upper sideband) come out at 1000 Hz with their amplitude, at every rate
// the transform sizes are chosen for; tones at dial - 1000 Hz (lower sideband) and in the
// neighbouring segment's band are rejected.
TEST(Channelizer, PassesTheUpperSidebandAtEveryRate) {
    for (double r : {44100.0, 48000.0, 96000.0, 192000.0, 250000.0, 1000000.0, 2048000.0, 2400000.0}) {
        SCOPED_TRACE(r);
        // An eighth of the rate below the centre keeps the dial and the three test tones inside
        // the input at the lowest rate too. At 44100 Hz the dial is at -5512.5 Hz and the tones
        // lie between -6512.5 and -512.5 Hz, well within 22050 Hz.
        const double dial = centre - r / 8;
        ChannelizerSetup cs;
        cs.rate = r;
        cs.centre = centre;
        cs.dials = {dial};
        Channelizer ch;
        std::string error;
        ASSERT_TRUE(channelizer_create(ch, cs, error)) << error;
        for (double offset : {1000.0, -1000.0, 5000.0}) {
            SCOPED_TRACE(offset);
            // A new channelizer for each tone, so that no samples of the previous one remain
            // inside it to disturb a measurement at -60 dB.
            Channelizer c;
            ASSERT_TRUE(channelizer_create(c, cs, error));
            const double f = dial + offset - centre;
            std::vector<Iq> in(static_cast<size_t>(r));  // 1 s
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = std::polar(0.5f, static_cast<float>(2 * 3.14159265358979 * f * static_cast<double>(i) / r));
            std::vector<std::vector<float>> audio;
            channelizer_push(c, in.data(), static_cast<long>(in.size()), audio);
            // The flush brings out what is still held inside; the full second of audio asserted
            // next is counted after it.
            channelizer_flush(c, audio);
            ASSERT_GE(audio[0].size(), size_t(channel_audio_rate));
            // The middle half second, clear of the start and end of the tone.
            const double p = power_at(audio[0], 3000, 6000, std::abs(offset));
            // Levels are relative to 0.25, the power of the tone at amplitude 0.5. The wanted tone
            // must be within 0.1 dB of it, the others below a millionth of it. Measuring at the
            // absolute offset catches the lower sideband where it would appear if it folded over,
            // at 1000 Hz.
            if (offset == 1000.0)
                EXPECT_NEAR(10 * std::log10(p / 0.25), 0.0, 0.1);
            else
                EXPECT_LT(10 * std::log10(p / 0.25), -60.0);
        }
    }
    Channelizer ch;
    ChannelizerSetup cs;
    cs.rate = 96000;
    cs.centre = centre;
    // The dial itself is inside the input, 3 kHz below the upper edge at +48 kHz. It is the
    // passband above it that does not fit.
    cs.dials = {centre + 45000};
    std::string error;
    EXPECT_FALSE(channelizer_create(ch, cs, error));
    EXPECT_NE(error.find("outside"), std::string::npos) << error;
    cs.rate = 12000 * 11 * 13;  // a ratio to 12000 Hz with factors no fast transform has
    cs.dials = {centre};
    EXPECT_FALSE(channelizer_create(ch, cs, error));
    EXPECT_NE(error.find("no transform size"), std::string::npos) << error;
}

TEST(SkimInput, RefusesWhatItCannotRead) {
    std::string meta = temp_path(".sigmf-meta");
    struct Case {
        const char* json;
        const char* reason;
    } cases[] = {
            {"not json", "not JSON"},
            {"{\"captures\":[]}", "global"},
            {"{\"global\":{\"core:datatype\":\"rf32_le\"},\"captures\":[]}", "datatype"},
            {"{\"global\":{\"core:datatype\":\"cf64_le\"},\"captures\":[]}", "datatype"},
            {"{\"global\":{\"core:datatype\":\"cf32_le\"},\"captures\":[]}", "sample rate"},
            {"{\"global\":{\"core:datatype\":\"cf32_le\",\"core:sample_rate\":48000},"
             "\"captures\":[{\"core:datetime\":\"2026-02-31T12:00:00Z\"}]}",
             "February 2026 has 28 days"},
            {"{\"global\":{\"core:datatype\":\"cf32_le\",\"core:sample_rate\":48000},"
             "\"captures\":[{\"core:datetime\":\"2026-12-31T23:59:60.5Z\"}]}",
             "no second 60"},
            {"{\"global\":{\"core:datatype\":\"cf32_le\",\"core:sample_rate\":48000},"
             "\"captures\":[{\"core:datetime\":\"2026-12-31T12:00:00\"}]}",
             "not an RFC 3339 UTC time"},
    };
    for (const Case& c : cases) {
        // Opening for writing empties the file, so one name serves the whole table.
        FILE* f = std::fopen(meta.c_str(), "w");
        std::fputs(c.json, f);
        std::fclose(f);
        IqSource source;
        std::string error;
        EXPECT_FALSE(iq_open(meta, {}, source, error)) << c.json;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::remove(meta.c_str());
    std::string wav = temp_path(".wav");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
    short zero[10] = {};
    sf_write_short(f, zero, 10);
    sf_close(f);
    IqSource source;
    std::string error;
    IqOpenOptions o;
    // The centre is supplied so that the single channel is the only thing to object to.
    o.centre = 14e6;
    EXPECT_FALSE(iq_open(wav, o, source, error));
    EXPECT_NE(error.find("two"), std::string::npos) << error;
    std::remove(wav.c_str());
}

// A mosquitto broker of the test's own on a free loopback port, stopped at the end.
struct Broker {
    // Stays -1 until the fork, so the destructor has nothing to stop when start gives up early. A
    // forked broker is stopped even if it never began to listen.
    pid_t pid = -1;
    int port = 0;
    std::string dir;
    bool start() {
        if (run_output("command -v mosquitto").empty()) return false;
        // Binding to port zero makes the system choose a free port. The socket is closed again
        // before the broker starts, because the broker has to bind that number itself; the address
        // in a keeps the port for the connection attempts below.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        close(fd);
        char tmpl[] = "/tmp/bft8-mqtt-test-XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string conf = dir + "/mosquitto.conf";
        FILE* f = std::fopen(conf.c_str(), "w");
        std::fprintf(f, "listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n", port);
        std::fclose(f);
        pid = fork();
        // The child replaces itself with the broker. If that fails it leaves by _exit, which skips
        // the exit handlers and buffered output inherited from the test process.
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // A new socket for each attempt, since one whose connect has failed cannot be relied on
        // for another.
        for (int i = 0; i < 100; ++i) {  // up to 5 s for the broker to listen
            int c = socket(AF_INET, SOCK_STREAM, 0);
            bool up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(c);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Broker() {
        if (pid > 0) {
            // The broker is asked to stop and then waited for, so no zombie remains and its
            // directory is deleted only after it has gone.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) run_output("rm -rf " + dir);
    }
};

// The callbacks run on the thread that mosquitto_loop_start creates, while the test reads from its
// own. The mutex guards messages, and the atomic flag carries the news that the subscription
// stands.
struct Subscriber {
    mosquitto* client = nullptr;
    std::mutex mutex;
    std::vector<std::string> messages;
    std::atomic<bool> subscribed{false};
    static void on_message(mosquitto*, void* self, const mosquitto_message* m) {
        auto* s = static_cast<Subscriber*>(self);
        std::lock_guard<std::mutex> lock(s->mutex);
        // The payload has a length but no terminating zero, and the library frees it after the
        // callback, so it is copied by length.
        s->messages.emplace_back(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    }
    static void on_subscribe(mosquitto*, void* self, int, int, const int*) {
        static_cast<Subscriber*>(self)->subscribed = true;
    }
    bool start(int port, const char* topic) {
        mosquitto_lib_init();
        // A null id with a clean session lets the library make up a client id. The last argument
        // comes back to the callbacks as self.
        client = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(client, on_message);
        mosquitto_subscribe_callback_set(client, on_subscribe);
        if (mosquitto_connect(client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return false;
        mosquitto_subscribe(client, nullptr, topic, 1);
        mosquitto_loop_start(client);
        // Waits up to 5 s for the broker's acknowledgement. A message published before the
        // subscription stands would not be delivered, and the test would count it as lost.
        for (int i = 0; i < 100 && !subscribed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return subscribed;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
    ~Subscriber() {
        if (!client) return;
        // The order matters: disconnecting lets the network thread end, stopping without force
        // joins it, and only then is the client freed. No callback can then touch the mutex or the
        // messages while they are destroyed.
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, false);
        mosquitto_destroy(client);
    }
};

TEST(SkimMqtt, ASubscriberReceivesEverySpot) {
    Broker broker;
    if (!broker.start()) GTEST_SKIP() << "no mosquitto broker could be started";
    // Declared after the broker and so destroyed before it: the client disconnects while the
    // broker is still running.
    Subscriber sub;
    ASSERT_TRUE(sub.start(broker.port, "bft8/#"));
    MqttTarget target;
    ASSERT_TRUE(parse_mqtt_url("mqtt://127.0.0.1:" + std::to_string(broker.port) + "/bft8/test", target));
    MqttPublisher pub;
    std::string error;
    ASSERT_TRUE(mqtt_open(pub, target, error)) << error;
    IqFormat f;
    ASSERT_TRUE(parse_iq_format("cf32", f));
    std::string path = temp_path(".iq");
    ASSERT_TRUE(write_file(path, f, recording().iq));
    IqOpenOptions o;
    o.format = "cf32";
    o.rate = rate;
    o.centre = centre;
    IqSource source;
    ASSERT_TRUE(iq_open(path, o, source, error)) << error;
    source.start_utc = start_utc;
    SkimSetup setup;
    setup.segments = {{ft8_dial, false}, {ft4_dial, true}};
    setup.receiver = "TESTRX";
    std::vector<std::string> published;
    // The exact JSON handed to the publisher is kept, so what arrives can be compared text for
    // text. Publishing takes place inside the loop's callback, as the spots come.
    setup.on_spots = [&](const std::vector<SkimSpot>& spots) {
        for (const SkimSpot& s : spots) {
            published.push_back(spot_json(s));
            std::string e;
            EXPECT_TRUE(mqtt_publish(pub, published.back(), e)) << e;
        }
    };
    FILE* out = std::fopen("/dev/null", "w");
    SkimStats stats;
    EXPECT_EQ(skim_loop(setup, iq_source_stream(source), out, stderr, stats), 0);
    std::fclose(out);
    mqtt_close(pub);
    // Delivery goes through the broker and another thread, so the messages may trail the
    // publisher. The wait ends as soon as the counts match, or after about 5 s.
    for (int i = 0; i < 100 && sub.count() < published.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(published.size(), 10u);
    std::lock_guard<std::mutex> lock(sub.mutex);
    // Multisets ignore the order of arrival but keep repeats, so a message delivered twice fails
    // as surely as one that is missing.
    std::multiset<std::string> got(sub.messages.begin(), sub.messages.end()), want(published.begin(), published.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(static_cast<long long>(published.size()), stats.decodes);
    EXPECT_NE(sub.messages[0].find("\"receiver\":\"TESTRX\""), std::string::npos) << sub.messages[0];
    std::remove(path.c_str());
}

// A PulseAudio daemon of the test's own, with a stereo null sink whose monitor is the default
// source: what is played into the sink is what SoapySDR's audio module captures.
struct SoundServer {
    pid_t pid = -1;
    std::string dir;
    bool start() {
        // Only the second command prints, and it runs only if the first succeeds, so empty output
        // means that one of the two programs is absent.
        if (run_output("command -v pulseaudio >/dev/null && command -v pacat").empty()) return false;
        char tmpl[] = "/tmp/bft8-soapy-test-XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string run = dir + "/run", home = dir + "/home", conf = dir + "/server.pa";
        mkdir(run.c_str(), 0700);
        mkdir(home.c_str(), 0700);
        // Set in the test process itself because the audio module loads its client library here.
        // The daemon, pactl and pacat inherit the same values, which leads them to this server and
        // away from a user's own.
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
        FILE* f = std::fopen(conf.c_str(), "w");
        std::fprintf(f,
                     "load-module module-null-sink sink_name=iq rate=48000 channels=2\n"
                     "set-default-sink iq\nset-default-source iq.monitor\n"
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native\n",
                     dir.c_str());
        std::fclose(f);
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // The daemon skips its default script and loads only the one written above. It stays
            // in the foreground, so pid is the process to stop, and it does not exit while no
            // client is connected.
            execlp("pulseaudio", "pulseaudio", "-n", "-F", conf.c_str(), "--exit-idle-time=-1", "--daemonize=no",
                   "--use-pid-file=no", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The server is ready when pactl can talk to it, which is more than the process having
        // started. The pauses add up to 10 s.
        for (int i = 0; i < 100; ++i) {
            if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    ~SoundServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) run_output("rm -rf " + dir);
    }
};

// The wall clock, not a monotonic one, because slots are fixed to UTC.
double now_utc() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// IQ played into the null sink as stereo (I left, Q right) at the slot times of the system clock,
// captured live through SoapySDR's audio module and skimmed: one FT4 slot in two segments.
TEST(SkimSoapy, AudioModuleOnANullSinkCarryingIq) {
    SoundServer server;
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server could be started";
    constexpr double live_rate = 48000, live_centre = 14.082e6;
    // The dials are at -2 and +1.5 kHz from the centre, so the two segments lie on both sides of
    // it.
    const double dials[] = {14.080e6, 14.0835e6};
    SoapySetup setup;
    setup.args = "driver=audio";
    setup.stream_args = "chan=stereo_iq";
    setup.rate = live_rate;
    setup.centre = live_centre;
    SoapyInput input;
    std::string error;
    if (!soapy_open(input, setup, UtcClock{[](void*) { return now_utc(); }, nullptr, 0}, error)) {
        // The input is closed after a failed open too, and the test is skipped, since the module
        // may not be installed on this machine.
        soapy_close(input);
        GTEST_SKIP() << "SoapySDR's audio module cannot be opened here: " << error;
    }
    // Playback starts a second from now; the slot is the first FT4 slot whose window (2.1 s before
    // its boundary) lies wholly after that.
    const double play_at = input.started + 1.0;
    // The 2.6 s are the 2.1 s before the boundary plus half a second of margin. If play_at were
    // 100, 102.6 / 7.5 = 13.68 rounds up to 14 and the boundary is 105; its window opens at 102.9,
    // after playback has begun.
    const double boundary = std::ceil((play_at + 2.6) / 7.5) * 7.5;
    std::vector<SynthSignal> signals;
    busy_segment(dials[0], true, 5, boundary, 1, -8, 8, 21, signals);
    busy_segment(dials[1], true, 5, boundary, 1, -8, 8, 22, signals);
    IqSynthSetup synth;
    synth.rate = live_rate;
    synth.centre = live_centre;
    // The first sample stands for the moment playback begins, which puts the signals on the slot
    // boundary by the system clock. The samples run on for 1 s after the slot ends.
    synth.start_utc = play_at;
    synth.seconds = boundary + 7.5 + 1.0 - play_at;
    synth.noise_sigma = 0.02f;
    synth.seed = 9;
    std::vector<Iq> iq;
    ASSERT_TRUE(iq_synthesise(synth, signals, iq, error)) << error;
    IqFormat f32;
    ASSERT_TRUE(parse_iq_format("cf32", f32));
    const std::string raw = server.dir + "/iq.raw";
    ASSERT_TRUE(write_file(raw, f32, iq));

    SkimSetup skim;
    skim.segments = {{dials[0], true}, {dials[1], true}};
    skim.receiver = "LIVE";
    // A live input has no end of its own, so the loop is given a duration. It runs to 1.2 s after
    // the slot ends, 0.2 s past the last synthesised sample.
    skim.duration = boundary + 7.5 + 1.2 - input.started;
    std::vector<SkimSpot> spots;
    skim.on_spots = [&spots](const std::vector<SkimSpot>& s) { spots.insert(spots.end(), s.begin(), s.end()); };
    SkimStats stats;
    int status = -1;
    // Capture and playback must overlap, so the loop gets its own thread while this one plays. The
    // status, statistics and spots it writes are read only after the join, and the input is closed
    // only then.
    std::thread skimmer([&] {
        FILE* out = std::fopen("/dev/null", "w");
        status = skim_loop(skim, soapy_stream(input), out, stderr, stats);
        std::fclose(out);
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, play_at - now_utc())));
    // Raw cf32 is interleaved pairs of 32-bit floats, which pacat reads as stereo frames. The call
    // blocks until playback is over.
    int played = std::system(
            ("pacat --raw --format=float32le --rate=48000 --channels=2 --latency-msec=50 " + raw + " >/dev/null 2>&1")
                    .c_str());
    skimmer.join();
    soapy_close(input);
    EXPECT_EQ(played, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(stats.late, 0);
    std::set<std::string> sent, found;
    for (const SynthSignal& s : signals) sent.insert(s.text);
    for (const SkimSpot& s : spots) {
        // Signals were sent in one slot only, so a spot in another slot means the capture times
        // are wrong. This is checked before unsent texts are passed over.
        EXPECT_EQ(s.slot, boundary) << s.text;
        if (!sent.count(s.text)) continue;
        found.insert(s.text);
        for (const SynthSignal& g : signals)
            if (g.text == s.text) EXPECT_NEAR(s.rf, g.dial + g.audio, 3.0);
    }
    // Five signals in each of two segments make ten at most, of which eight distinct texts must be
    // found.
    EXPECT_GE(found.size(), 8u) << "of " << sent.size();
}

TEST(SkimMqtt, Urls) {
    MqttTarget t;
    // With neither port nor path the defaults apply, 1883 and bft8/spots. A path becomes the topic
    // without its leading slash.
    EXPECT_TRUE(parse_mqtt_url("mqtt://broker", t));
    EXPECT_EQ(t.host, "broker");
    EXPECT_EQ(t.port, 1883);
    EXPECT_EQ(t.topic, "bft8/spots");
    EXPECT_TRUE(parse_mqtt_url("mqtt://10.0.0.2:1884/site/rx1", t));
    EXPECT_EQ(t.port, 1884);
    EXPECT_EQ(t.topic, "site/rx1");
    // In turn: another scheme, no host, port zero, and a port that is not a number.
    for (const char* bad : {"http://x", "mqtt://", "mqtt://x:0", "mqtt://x:port"}) EXPECT_FALSE(parse_mqtt_url(bad, t));
}

}  // namespace
