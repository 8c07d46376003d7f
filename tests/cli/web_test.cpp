// The receiver's web page: its server on a real port, the page rendered by headless Chromium, the
// status and api JSON, and 200 browsers that come and go while slots keep arriving.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio_ring.h"
#include "iq_synth.h"
#include "slot_clock.h"
#include "servers.h"
#include "web_server.h"

namespace bft8_cli {
namespace {

namespace fs = std::filesystem;
using bft8_test::free_port;

// A plain HTTP/1.0 GET: the whole answer, headers included; reads at most `limit` bytes, and with
// a wait in ms, what comes until nothing more has come for that long.
std::string http_get(int port, const std::string& path, size_t limit = 1 << 20, int wait_ms = 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // Without a receive timeout, a read on an event stream that the server keeps open blocks until
    // more data comes or the stream closes. The wait is split into seconds and microseconds: 500
    // ms gives {0, 500000}.
    if (wait_ms > 0) {
        timeval t{wait_ms / 1000, (wait_ms % 1000) * 1000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A refused connection leaves the answer empty, so callers see "" and not an error; the skim
    // test polls this way until its server listens.
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
        if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            // The limit is tested before each read and does not cut the data: with a limit of 600
            // and 599 bytes held, one more read may add up to 4096. End of stream, an error and an
            // expired timeout all end the loop the same way, keeping what has already come.
            for (ssize_t n; answer.size() < limit && (n = read(s, buf, sizeof buf)) > 0;)
                answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(s);
    return answer;
}

// The smallest valid PNG: one transparent pixel.
const std::vector<uint8_t> tiny_png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
        0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
        0x0d, 0x0a, 0x2d, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Builds a record with a fixed slot, band and frequency; rf is 14074000 + 1234 = 14075234 whatever
// the segment. Only the mode follows the segment name: "14080000-FT4" gives FT4, a name without
// FT4 gives FT8. The fields id, amends and early keep their defaults, so a test that needs them
// sets them on the returned copy.
WebDecode decode(const char* segment, const char* text, double snr) {
    WebDecode d;
    d.slot = 1798000000;
    d.segment = segment;
    d.band = "20m";
    d.mode = std::string(segment).find("FT4") != std::string::npos ? "FT4" : "FT8";
    d.text = text;
    d.snr = snr;
    d.freq = 1234;
    d.rf = 14074000 + 1234;
    return d;
}

// One server per test, on a port picked when the object is constructed. start() must succeed
// before any request is made, hence the ASSERT_TRUE around it in the tests.
struct Served {
    WebServer server;
    int port = free_port();
    bool start() {
        std::string error;
        server.my_call = "K1ABC";
        // The status is canned: it says 7 slots however many a test adds, and the status and page
        // tests look for exactly these values. It is set before web_start so that it is in place
        // for the first request.
        server.status = [] {
            WebStatus st;
            st.segments = 2;
            st.slots = 7;
            st.reporting = "off";
            return st;
        };
        return web_start(server, "127.0.0.1", port, web_page_folder(), error);
    }
};

TEST(WebServerTest, ListenAddressesParseAndDefaultToLoopback) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        int port;
    };
    // A port alone gets the loopback address. Refused are a host name in place of a numeric
    // address, port 0, 65536 (one above the largest 16-bit port), an empty address, and a
    // bracketed IPv6 address with no colon before its port.
    for (const Case& c :
         {Case{"8073", true, "127.0.0.1", 8073}, Case{"0.0.0.0:80", true, "0.0.0.0", 80},
          Case{"[::1]:8080", true, "::1", 8080}, Case{"localhost:80", false, "", 0}, Case{"127.0.0.1:0", false, "", 0},
          Case{"127.0.0.1:65536", false, "", 0}, Case{":80", false, "", 0}, Case{"[::1]8080", false, "", 0}}) {
        std::string address, error;
        int port = 0;
        EXPECT_EQ(parse_listen_address(c.text, address, port, error), c.ok) << c.text;
        // Address and port are compared only on success; what a failed parse leaves in them is not
        // part of the contract tested here.
        if (c.ok) EXPECT_EQ(address, c.address);
        if (c.ok) EXPECT_EQ(port, c.port);
    }
}

TEST(WebServerTest, ServesReadOnlyApiAndPictures) {
    Served s;
    ASSERT_TRUE(s.start());
    // The slot goes straight into the server with no decoder involved, so each answer below can be
    // predicted from this one record.
    web_add_slot(s.server, "14074000-FT8", 1798000000, {decode("14074000-FT8", "CQ W9XYZ EN37", -7)}, tiny_png);
    const std::string decodes = http_get(s.port, "/api/decodes");
    EXPECT_NE(decodes.find("\"text\":\"CQ W9XYZ EN37\""), std::string::npos) << decodes;
    EXPECT_NE(decodes.find("\"segments\":[\"14074000-FT8\"]"), std::string::npos);
    // The heard table is keyed by the grid locator taken from the message, here the EN37 that ends
    // the CQ.
    EXPECT_NE(http_get(s.port, "/api/heard").find("\"EN37\":1"), std::string::npos);
    // Slot 1798000000 is 2026-12-23 04:26:40 UTC, so the key under the band starts with that year
    // and month.
    EXPECT_NE(http_get(s.port, "/api/counts").find("\"20m\":{\"2026-12-"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/api/status").find("\"slots\":7"), std::string::npos);
    const std::string png = http_get(s.port, "/waterfall/14074000-FT8");
    EXPECT_NE(png.find("image/png"), std::string::npos);
    // IEND is the type of a PNG's closing chunk, so finding it shows that the picture arrived to
    // its end, zero bytes included.
    EXPECT_NE(png.find("IEND"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/waterfall/nothing").find("404"), std::string::npos);
    // http_get sends the path exactly as written, whereas a browser would fold the dots away
    // before asking; the server itself has to answer this with 404.
    EXPECT_NE(http_get(s.port, "/../../etc/passwd").find("404"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/").find("Content-Security-Policy: default-src 'self'"), std::string::npos);
}

TEST(WebServerTest, EventStreamCarriesNewSlots) {
    Served s;
    ASSERT_TRUE(s.start());
    std::string events;
    // No wait is given, so this returns once 600 bytes have come or the stream closes. The status
    // and slot events together have to reach that size, or the join below would keep waiting.
    std::thread reader([&] { events = http_get(s.port, "/events", 600); });
    // Gives the reader time to connect, so that the slot arrives while its stream is already open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    web_add_slot(s.server, "14080000-FT4", 1798000007.5, {decode("14080000-FT4", "K1ABC W9XYZ -11", -11)}, {});
    reader.join();
    EXPECT_NE(events.find("event: status"), std::string::npos) << events;
    EXPECT_NE(events.find("event: slot"), std::string::npos) << events;
    EXPECT_NE(events.find("K1ABC W9XYZ -11"), std::string::npos) << events;
}

// Odd-numbered browsers open the event stream and leave after about 300 bytes, with the stream
// still running; even-numbered ones fetch the whole decodes JSON. Meanwhile the main thread adds
// slots, so serving, disconnecting and trimming overlap.
TEST(WebServerTest, ManyBrowsersComingAndGoingLeaveMemoryBounded) {
    Served s;
    ASSERT_TRUE(s.start());
    std::atomic<bool> done{false};
    std::atomic<long long> answered{0};
    std::vector<std::thread> browsers;
    for (int b = 0; b < 200; ++b)
        browsers.emplace_back([&, b] {
            // A browser stops after 20 rounds or at the first check after done is set, which
            // bounds the test at 200 * 20 = 4000 requests.
            for (int round = 0; !done.load() && round < 20; ++round) {
                const std::string path = b % 2 ? "/events" : "/api/decodes";
                if (!http_get(s.port, path, b % 2 ? 300 : 1 << 20).empty()) ++answered;
            }
        });
    // 2000 slots of two decodes make 4000 records, four times the 1000 that may remain, so the
    // limits checked below are really reached.
    for (int slot = 0; slot < 2000; ++slot)
        web_add_slot(s.server, "14074000-FT8", 1798000000 + 15.0 * slot,
                     {decode("14074000-FT8", "CQ W9XYZ EN37", -7), decode("14074000-FT8", "K1ABC W9XYZ R-03", -3)},
                     tiny_png);
    done = true;
    for (auto& t : browsers) t.join();
    // Empty answers are not counted, so this demands more than one real answer per browser on
    // average; otherwise the size checks could pass with hardly any load.
    EXPECT_GT(answered.load(), 200);
    // The server is still running, so its containers may only be looked at under its lock, even
    // though the browsers have been joined.
    std::lock_guard<std::mutex> held(s.server.lock);
    EXPECT_LE(s.server.decodes.size(), 1000u);
    EXPECT_LE(s.server.events.size(), 500u);
    // Pictures are kept per segment: 2000 pictures for the same segment replace one another and
    // leave one.
    EXPECT_EQ(s.server.waterfalls.size(), 1u);
    size_t hours = 0;
    for (const auto& band : s.server.counts) hours += band.second.size();
    EXPECT_LE(hours, 49u);
}

// A stream's records: the first pass's decodes, then a better measurement of one of them.
TEST(WebServerTest, AmendedDecodesTakeTheirPlaceAndCountOnce) {
    Served s;
    ASSERT_TRUE(s.start());
    WebDecode cq = decode("14080000-FT4", "CQ W9XYZ EN37", -9), reply = decode("14080000-FT4", "K1ABC W9XYZ -05", -5);
    // Both records come from the early pass; their ids are what a later record names in amends.
    cq.id = 1, reply.id = 2, cq.early = reply.early = true;
    web_add_decodes(s.server, "14080000-FT4", cq.slot, {cq, reply});
    WebDecode better = cq;
    // The better measurement has an id of its own, 3, and names the record it replaces, 1. It
    // takes over that record's position in the list and is not appended.
    better.id = 3, better.amends = 1, better.early = false, better.snr = -6;
    web_add_decodes(s.server, "14080000-FT4", cq.slot, {better});
    // The same id in another slot is another record.
    WebDecode next = cq;
    // Id 2 exists, but in the slot 7.5 s earlier, so nothing matches and this record is appended.
    // The list then holds ids 3, 2, 4.
    next.slot += 7.5, next.id = 4, next.amends = 2;
    web_add_decodes(s.server, "14080000-FT4", next.slot, {next});
    {
        // The inner scope gives up the lock before the requests below, leaving the server free to
        // take it while it answers.
        std::lock_guard<std::mutex> held(s.server.lock);
        ASSERT_EQ(s.server.decodes.size(), 3u);
        EXPECT_EQ(s.server.decodes[0].id, 3);
        EXPECT_EQ(s.server.decodes[0].snr, -6);
        EXPECT_FALSE(s.server.decodes[0].early);
        EXPECT_EQ(s.server.decodes[1].id, 2);
        // EN37 was heard in the CQ and in the next slot's record. The amendment adds nothing, and
        // the reply carries no locator.
        EXPECT_EQ(s.server.heard.at("EN37"), 2);
    }
    // Four records were added and one was an amendment, so three count. Both slots, 04:26:40 and
    // 04:26:47.5, fall in the same hour and thus in one entry.
    EXPECT_NE(http_get(s.port, "/api/counts").find(":3}"), std::string::npos) << http_get(s.port, "/api/counts");
    const std::string page = http_get(s.port, "/");
    // http_get runs no scripts, so these table cells must already be in the HTML the server sends.
    EXPECT_NE(page.find("<td class=\"pass\">amended</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"pass\">early</td>"), std::string::npos);
}

// The page carries what the server holds and the last event; its stream resumes after that event,
// or after the one a reconnecting browser names, or from now when that one is gone.
TEST(WebServerTest, EventStreamResumesAfterTheNamedEvent) {
    Served s;
    ASSERT_TRUE(s.start());
    WebDecode tricky = decode("14074000-FT8", "CQ W9XYZ EN37", -7);
    tricky.text = "</script><b>";  // no decoder makes it, but the page must not break on it
    web_add_slot(s.server, "14074000-FT8", 1798000000, {tricky}, {});
    const std::string page = http_get(s.port, "/");
    EXPECT_EQ(page.find("</script><b>"), std::string::npos);
    // Event numbers start at 1 with the first slot; the two slots added after the page was fetched
    // become events 2 and 3.
    EXPECT_NE(page.find("\"event\":1}"), std::string::npos) << page;
    web_add_slot(s.server, "14074000-FT8", 1798000015, {decode("14074000-FT8", "CQ DL1ABC JO62", -3)}, {});
    web_add_slot(s.server, "14074000-FT8", 1798000030, {decode("14074000-FT8", "CQ VK2ABC QF56", -3)}, {});
    struct Case {
        const char* path;
        bool has_second, has_third;
    };
    // After 1 come events 2 and 3, after 2 only event 3. A malformed or negative number names no
    // event, so the stream starts from now and shows neither slot.
    for (const Case& c : {Case{"/events?after=1", true, true}, Case{"/events?after=2", false, true},
                          Case{"/events?after=0x", false, false}, Case{"/events?after=-5", false, false}}) {
        // The stream stays open after its last event, so half a second of quiet, not the size
        // limit, is what ends the read.
        const std::string events = http_get(s.port, c.path, 1 << 20, 500);
        EXPECT_EQ(events.find("JO62") != std::string::npos, c.has_second) << c.path << events;
        EXPECT_EQ(events.find("QF56") != std::string::npos, c.has_third) << c.path << events;
        EXPECT_EQ(events.find("EN37"), std::string::npos) << c.path;
    }
}

// The ring listen copies its audio into for the waterfall.
TEST(AudioRingTest, ReadsWhatItHoldsAndSilenceForTheRest) {
    AudioRing ring;
    audio_ring_init(ring, 100, 2.0);  // 200 samples
    std::vector<float> block(50);
    // 300 samples go into room for 200, so numbers 100 to 299 remain, that is UTC 1001.0 up to
    // 1003.0. The values start at 1, which leaves 0 to mean silence and nothing else.
    for (int b = 0; b < 6; ++b) {  // samples 0..299 from UTC 1000.0, value = number + 1
        for (int i = 0; i < 50; ++i) block[static_cast<size_t>(i)] = static_cast<float>(b * 50 + i + 1);
        audio_ring_push(ring, 1000.0 + b * 0.5, block.data(), 50);
    }
    struct Case {
        double utc, seconds;
        bool ok;
        float first, last;  // the first and last samples read
    };
    // From 1001.5, samples 150 to 249 are all held and read 151 to 250. From 1000.5, samples 50 to
    // 99 are overwritten and read 0, while the last, 149, reads 150. From 1002.5, sample 250 reads
    // 251 and those past 299 read 0. A span wholly outside the ring, or of no length, is refused.
    for (const Case& c :
         {Case{1001.5, 1.0, true, 151, 250}, Case{1000.5, 1.0, true, 0, 150}, Case{1002.5, 1.0, true, 251, 0},
          Case{999.0, 1.0, false, 0, 0}, Case{1003.0, 1.0, false, 0, 0}, Case{1001.0, 0.0, false, 0, 0}}) {
        std::vector<float> out;
        EXPECT_EQ(audio_ring_read(ring, c.utc, c.seconds, out), c.ok) << c.utc;
        if (!c.ok) {
            EXPECT_TRUE(out.empty());
            // front() and back() on an empty vector are undefined, so a refused read must not go
            // on to the checks below.
            continue;
        }
        ASSERT_EQ(out.size(), static_cast<size_t>(c.seconds * 100));
        EXPECT_EQ(out.front(), c.first) << c.utc;
        EXPECT_EQ(out.back(), c.last) << c.utc;
    }
    // A step of the clock moves the later samples, and those before with them.
    audio_ring_push(ring, 1010.0, block.data(), 50);
    std::vector<float> out;
    // The ring ended at 1003.0, so the last push jumped 7 s ahead; its block must be found at its
    // own new time. The block still holds the values 251 to 300 from the loop.
    EXPECT_TRUE(audio_ring_read(ring, 1010.0, 0.5, out));
    EXPECT_EQ(out.front(), block.front());
}

// A reader racing the producer gets every sample right or silent, never one of another time.
TEST(AudioRingTest, AReaderOvertakenByTheProducerGetsSilenceNotTornAudio) {
    AudioRing ring;
    const int rate = 1000;
    // Room for 500 samples, small enough for the producer to lap the reader constantly.
    audio_ring_init(ring, rate, 0.5);
    std::atomic<bool> done{false};
    std::atomic<long long> reads{0};
    const double start = 5000.0;
    // On a loaded machine the reader may be scheduled late: the producer goes on until the reader has read
    // a few times (within a bound), so that the overlap is exercised at all.
    std::thread producer([&] {
        std::vector<float> block(10);
        for (long n = 0; n < 400000 || (reads.load() < 100 && n < 100000000); n += 10) {
            // The values run from 1 to 100000, so none is 0 and a float holds each exactly. They
            // repeat only after 200 times the ring's length, so a sample left from a neighbouring
            // lap cannot pass for the right one.
            for (int i = 0; i < 10; ++i) block[static_cast<size_t>(i)] = static_cast<float>((n + i) % 100000 + 1);
            audio_ring_push(ring, start + static_cast<double>(n) / rate, block.data(), 10);
        }
        done = true;
    });
    long long wrong = 0, silent = 0;
    std::vector<float> out;
    while (!done.load()) {
        const uint64_t at = ring.written.load();
        // Before 490 samples exist, the unsigned subtraction below would wrap round to a huge
        // number.
        if (at < 490) continue;
        // Near the oldest sample held, where the producer overwrites what is being copied.
        const double from = start + static_cast<double>(at - 490) / rate;
        // Asks for 300 samples starting 490 back in a ring of 500: one more push of 10 just leaves
        // the first of them in place, a second overwrites it.
        if (!audio_ring_read(ring, from, 0.3, out)) continue;
        // The producer watches this count to decide whether it may stop.
        ++reads;
        for (size_t i = 0; i < out.size(); ++i) {
            silent += out[i] == 0;
            // Sample i of the read has number at - 490 + i, and its value is recomputed with the
            // producer's own formula. Silence is allowed; a non-zero value from another time is
            // counted as wrong.
            if (out[i] != 0 && out[i] != static_cast<float>((at - 490 + i) % 100000 + 1)) ++wrong;
        }
    }
    producer.join();
    // With no successful read, the zero in the next check would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(wrong, 0) << reads.load() << " reads, " << silent << " samples dropped to silence";
}

// Runs the browser as a child process and returns the DOM it prints after loading the page, so
// what scripts have added is included. An empty string means that it could not be run or printed
// nothing.
std::string chromium_dom(int port) {
    // The process id keeps test processes that run side by side from sharing a browser profile.
    const fs::path profile = fs::temp_directory_path() / ("bft8-web-test-" + std::to_string(getpid()));
    // Chromium refuses to run as root with its sandbox on, so the flag is added for that user
    // alone. Its error output is dropped, so that only the DOM is captured.
    const std::string command =
            std::string(
                    "chromium --headless --disable-gpu --no-first-run --disable-background-networking "
                    "--disable-component-update --disable-sync --disable-quic") +
            (geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" + profile.string() + " --timeout=5000" +
            " --dump-dom http://127.0.0.1:" + std::to_string(port) + "/ 2>/dev/null";
    std::string dom;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
    // pclose waits for the command to end, so it comes before the profile folder is removed from
    // under the browser.
    if (p != nullptr) pclose(p);
    fs::remove_all(profile);
    return dom;
}

// Headless Chromium renders the page: the decodes in the table, the own call marked, a waterfall
// picture per segment. Skipped where no Chromium is installed.
TEST(WebPageTest, RendersDecodesAndWaterfallsInChromium) {
    if (std::system("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "no chromium here";
    Served s;
    ASSERT_TRUE(s.start());
    // The second message contains K1ABC, the my_call set in start(), and is what earns the "mine"
    // class checked below.
    web_add_slot(s.server, "14074000-FT8", 1798000000,
                 {decode("14074000-FT8", "CQ W9XYZ EN37", -7), decode("14074000-FT8", "K1ABC W9XYZ R-03", -3)},
                 tiny_png);
    web_add_slot(s.server, "14080000-FT4", 1798000000, {decode("14080000-FT4", "CQ DL1ABC JO62", -12)}, tiny_png);
    const std::string dom = chromium_dom(s.port);
    EXPECT_NE(dom.find("CQ W9XYZ EN37"), std::string::npos) << dom.substr(0, 2000);
    EXPECT_NE(dom.find("CQ DL1ABC JO62"), std::string::npos);
    EXPECT_NE(dom.find("class=\"mine\""), std::string::npos);
    EXPECT_NE(dom.find("/waterfall/14074000-FT8"), std::string::npos);
    EXPECT_NE(dom.find("/waterfall/14080000-FT4"), std::string::npos);
    EXPECT_NE(dom.find("2 segments · 7 slots · reporting off"), std::string::npos) << dom.substr(0, 600);
}

// `bft8 skim --http` on a generated IQ recording replayed at its own pace: the page served while it
// decodes shows the decoded messages and a waterfall per segment, and the status endpoint counts
// the segments and slots with none late.
TEST(WebPageTest, SkimServesItsPageWhileDecoding) {
    if (std::system("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "no chromium here";
    const double start = 1798761600;  // 2027-01-01T00:00:00Z
    std::vector<SynthSignal> signals;
    busy_segment(14.074e6, false, 8, start, 2, -12, 6, 31, signals);
    busy_segment(14.080e6, true, 4, start, 4, -12, 6, 32, signals);
    IqSynthSetup synth;
    synth.rate = 48000;
    // The centre lies midway between the segments, which puts them 3 kHz below and above it, well
    // inside the 48 kHz recorded.
    synth.centre = 14.077e6;
    synth.start_utc = start;
    // 30 s hold two FT8 slots of 15 s and four FT4 slots of 7.5 s.
    synth.seconds = 30;
    synth.seed = 3;
    std::vector<Iq> iq;
    std::string error;
    ASSERT_TRUE(iq_synthesise(synth, signals, iq, error)) << error;
    const std::string recording = (fs::temp_directory_path() / ("bft8-web-" + std::to_string(getpid()) + ".cf32"));
    FILE* f = std::fopen(recording.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(iq.data(), sizeof(Iq), iq.size(), f), iq.size());
    // Closing flushes the buffered samples; the tool started below must find the whole recording.
    std::fclose(f);
    const int port = free_port();
    // Format, rate, centre and start repeat the synthesis settings by hand and must change with
    // them, or the tool would look at the wrong frequencies or times.
    const std::string command = std::string(BFT8_TOOL) + " skim " + recording +
                                " --format cf32 --rate 48000 --centre 14.077M --start 2027-01-01T00:00:00Z"
                                " --segment 14074000:FT8 --segment 14080000:FT4 --realtime --db " +
                                recording + ".db --callsign K1ABC --http 127.0.0.1:" + std::to_string(port) +
                                " >/dev/null 2>&1";
    pid_t skim = fork();
    if (skim == 0) {
        // The inner exec replaces the shell with the tool, so the pid from fork is the tool's own
        // and the SIGINT and waitpid below apply to it.
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; the child must leave at once and not go on running the
        // test as a second copy.
        _exit(127);
    }
    // The first FT8 slot ends 15 s in; wait for both segments' decodes.
    std::string decodes;
    // The replay runs in real time for 30 s, so 60 s leave room for start-up and decoding. Until
    // the server listens, the answer is empty and the loop simply tries again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        decodes = http_get(port, "/api/decodes");
        if (decodes.find("\"mode\":\"FT8\"") != std::string::npos &&
            decodes.find("\"mode\":\"FT4\"") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Page and status must be fetched before the signal, while the tool is still serving.
    const std::string dom = chromium_dom(port);
    const std::string status = http_get(port, "/api/status");
    kill(skim, SIGINT);
    int exit_status = 0;
    // Waits until the tool has exited, so that it no longer uses the recording and database
    // removed next.
    waitpid(skim, &exit_status, 0);
    fs::remove(recording);
    fs::remove(recording + ".db");
    int shown = 0;
    for (const SynthSignal& s : signals) shown += dom.find(s.text) != std::string::npos;
    // The page is read as soon as each mode has one decode, when later slots may still be missing,
    // so only part of the generated messages is required.
    EXPECT_GE(shown, 8) << dom.substr(0, 3000);
    EXPECT_NE(dom.find("/waterfall/14074000-FT8"), std::string::npos);
    EXPECT_NE(dom.find("/waterfall/14080000-FT4"), std::string::npos);
    EXPECT_NE(status.find("\"segments\":2"), std::string::npos) << status;
    EXPECT_NE(status.find("\"late\":0"), std::string::npos) << status;
    EXPECT_EQ(status.find("\"slots\":0,"), std::string::npos) << status;
}

}  // namespace
}  // namespace bft8_cli
