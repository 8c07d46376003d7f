// The receiver's web page: its server on a real port, the page rendered by headless Chromium, the
// status and api JSON, and 200 browsers that come and go while slots keep arriving.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "web_server.h"

namespace bft8_cli {
namespace {

namespace fs = std::filesystem;

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// A plain HTTP/1.0 GET: the whole answer, headers included; reads at most `limit` bytes.
std::string http_get(int port, const std::string& path, size_t limit = 1 << 20) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
        if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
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

struct Served {
    WebServer server;
    int port = free_port();
    bool start() {
        std::string error;
        server.my_call = "K1ABC";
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
    for (const Case& c :
         {Case{"8073", true, "127.0.0.1", 8073}, Case{"0.0.0.0:80", true, "0.0.0.0", 80},
          Case{"[::1]:8080", true, "::1", 8080}, Case{"localhost:80", false, "", 0}, Case{"127.0.0.1:0", false, "", 0},
          Case{"127.0.0.1:65536", false, "", 0}, Case{":80", false, "", 0}, Case{"[::1]8080", false, "", 0}}) {
        std::string address, error;
        int port = 0;
        EXPECT_EQ(parse_listen_address(c.text, address, port, error), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(address, c.address);
        if (c.ok) EXPECT_EQ(port, c.port);
    }
}

TEST(WebServerTest, ServesReadOnlyApiAndPictures) {
    Served s;
    ASSERT_TRUE(s.start());
    web_add_slot(s.server, "14074000-FT8", 1798000000, {decode("14074000-FT8", "CQ W9XYZ EN37", -7)}, tiny_png);
    const std::string decodes = http_get(s.port, "/api/decodes");
    EXPECT_NE(decodes.find("\"text\":\"CQ W9XYZ EN37\""), std::string::npos) << decodes;
    EXPECT_NE(decodes.find("\"segments\":[\"14074000-FT8\"]"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/api/heard").find("\"EN37\":1"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/api/counts").find("\"20m\":{\"2026-12-"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/api/status").find("\"slots\":7"), std::string::npos);
    const std::string png = http_get(s.port, "/waterfall/14074000-FT8");
    EXPECT_NE(png.find("image/png"), std::string::npos);
    EXPECT_NE(png.find("IEND"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/waterfall/nothing").find("404"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/../../etc/passwd").find("404"), std::string::npos);
    EXPECT_NE(http_get(s.port, "/").find("Content-Security-Policy: default-src 'self'"), std::string::npos);
}

TEST(WebServerTest, EventStreamCarriesNewSlots) {
    Served s;
    ASSERT_TRUE(s.start());
    std::string events;
    std::thread reader([&] { events = http_get(s.port, "/events", 600); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    web_add_slot(s.server, "14080000-FT4", 1798000007.5, {decode("14080000-FT4", "K1ABC W9XYZ -11", -11)}, {});
    reader.join();
    EXPECT_NE(events.find("event: status"), std::string::npos) << events;
    EXPECT_NE(events.find("event: slot"), std::string::npos) << events;
    EXPECT_NE(events.find("K1ABC W9XYZ -11"), std::string::npos) << events;
}

TEST(WebServerTest, ManyBrowsersComingAndGoingLeaveMemoryBounded) {
    Served s;
    ASSERT_TRUE(s.start());
    std::atomic<bool> done{false};
    std::atomic<long long> answered{0};
    std::vector<std::thread> browsers;
    for (int b = 0; b < 200; ++b)
        browsers.emplace_back([&, b] {
            for (int round = 0; !done.load() && round < 20; ++round) {
                const std::string path = b % 2 ? "/events" : "/api/decodes";
                if (!http_get(s.port, path, b % 2 ? 300 : 1 << 20).empty()) ++answered;
            }
        });
    for (int slot = 0; slot < 2000; ++slot)
        web_add_slot(s.server, "14074000-FT8", 1798000000 + 15.0 * slot,
                     {decode("14074000-FT8", "CQ W9XYZ EN37", -7), decode("14074000-FT8", "K1ABC W9XYZ R-03", -3)},
                     tiny_png);
    done = true;
    for (auto& t : browsers) t.join();
    EXPECT_GT(answered.load(), 200);
    std::lock_guard<std::mutex> held(s.server.lock);
    EXPECT_LE(s.server.decodes.size(), 1000u);
    EXPECT_LE(s.server.events.size(), 500u);
    EXPECT_EQ(s.server.waterfalls.size(), 1u);
    size_t hours = 0;
    for (const auto& band : s.server.counts) hours += band.second.size();
    EXPECT_LE(hours, 49u);
}

// Headless Chromium renders the page: the decodes in the table, the own call marked, a waterfall
// picture per segment. Skipped where no Chromium is installed.
TEST(WebPageTest, RendersDecodesAndWaterfallsInChromium) {
    if (std::system("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "no chromium here";
    Served s;
    ASSERT_TRUE(s.start());
    web_add_slot(s.server, "14074000-FT8", 1798000000,
                 {decode("14074000-FT8", "CQ W9XYZ EN37", -7), decode("14074000-FT8", "K1ABC W9XYZ R-03", -3)},
                 tiny_png);
    web_add_slot(s.server, "14080000-FT4", 1798000000, {decode("14080000-FT4", "CQ DL1ABC JO62", -12)}, tiny_png);
    const fs::path profile = fs::temp_directory_path() / ("bft8-web-test-" + std::to_string(getpid()));
    const std::string command =
            std::string(
                    "chromium --headless --disable-gpu --no-first-run --disable-background-networking "
                    "--disable-component-update --disable-sync --disable-quic") +
            (geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" + profile.string() +
            " --timeout=5000 --dump-dom http://127.0.0.1:" + std::to_string(s.port) + "/ 2>/dev/null";
    std::string dom;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
    if (p != nullptr) pclose(p);
    fs::remove_all(profile);
    EXPECT_NE(dom.find("CQ W9XYZ EN37"), std::string::npos) << dom.substr(0, 2000);
    EXPECT_NE(dom.find("CQ DL1ABC JO62"), std::string::npos);
    EXPECT_NE(dom.find("class=\"mine\""), std::string::npos);
    EXPECT_NE(dom.find("/waterfall/14074000-FT8"), std::string::npos);
    EXPECT_NE(dom.find("/waterfall/14080000-FT4"), std::string::npos);
    EXPECT_NE(dom.find("2 segments · 7 slots · reporting off"), std::string::npos) << dom.substr(0, 600);
}

}  // namespace
}  // namespace bft8_cli
