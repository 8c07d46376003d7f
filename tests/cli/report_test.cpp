// Spot reporting on the wire: a reporting session's datagrams received on a local UDP port, then
// dissected by tshark as IPFIX (templates, lengths, values), and the network's rules over a
// simulated hour (one datagram per five minutes unless full, templates in the first three and then
// hourly, each callsign once per five minutes per band, hashed senders never sent).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "report_ipfix.h"

namespace {

using namespace bft8_cli;

constexpr double session_start = 1798761600;  // 2027-01-01T00:00:00Z

double read_fake(void* context) { return *static_cast<double*>(context); }

struct Receiver {
    int fd = -1;
    int port = 0;
    Receiver() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Receiver() { close(fd); }
    // Every datagram waiting now.
    std::vector<std::vector<uint8_t>> take() {
        std::vector<std::vector<uint8_t>> out;
        for (;;) {
            std::vector<uint8_t> buf(65536);
            ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) return out;
            buf.resize(static_cast<size_t>(n));
            out.push_back(buf);
        }
    }
};

struct Sent {
    double at;
    std::vector<uint8_t> bytes;
};

struct Session {
    double now = session_start;
    UtcClock clock{read_fake, &now, 0};
    Receiver rx;
    IpfixReporter reporter;
    std::vector<Sent> sent;
    Session() {
        std::string error;
        ReporterStation st{"N0CALL", "FN42hn", "dipole", "bft8 test"};
        EXPECT_TRUE(reporter_open(reporter, st, "127.0.0.1", rx.port, clock, error)) << error;
    }
    void collect() {
        usleep(2000);
        for (auto& d : rx.take()) sent.push_back({now, d});
    }
};

ReportedSpot spot(const std::string& call, double rf, double heard) {
    ReportedSpot s;
    s.callsign = call;
    s.locator = "JO62";
    s.rf = rf;
    s.snr = -12;
    s.band = "20m";
    s.heard = heard;
    return s;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// tshark's fields of one datagram sent to port 14739.
std::vector<std::string> dissect(const std::vector<uint8_t>& d) {
    char dir[] = "/tmp/bft8-report-test-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string hex = std::string(dir) + "/d.txt", pcap = std::string(dir) + "/d.pcap";
    FILE* f = std::fopen(hex.c_str(), "w");
    for (size_t i = 0; i < d.size(); ++i) {
        if (i % 16 == 0) std::fprintf(f, "%s%06zx", i ? "\n" : "", i);
        std::fprintf(f, " %02x", d[i]);
    }
    std::fprintf(f, "\n");
    std::fclose(f);
    run("text2pcap -q -u 50000,14739 " + hex + " " + pcap);
    std::string out = run("tshark -r " + pcap +
                          " -d udp.port==14739,cflow -T fields -E separator=/t -E occurrence=a -E aggregator=, "
                          "-e cflow.version -e cflow.len -e cflow.flowset_id -e cflow.flowset_length "
                          "-e cflow.template_ipfix_total_field_count -e cflow.template_ipfix_scope_field_count "
                          "-e cflow.template_field_count -e cflow.template_ipfix_field_pen "
                          "-e cflow.template_ipfix_field_type_enterprise -e cflow.template_field_length "
                          "-e cflow.enterprise_private_entry -e cflow.sequence -e _ws.expert.message 2>/dev/null");
    run("rm -rf " + std::string(dir));
    std::vector<std::string> fields;
    std::string line = out.substr(0, out.find('\n'));
    std::stringstream s(line);
    std::string v;
    while (std::getline(s, v, '\t')) fields.push_back(v);
    fields.resize(13);
    return fields;
}

bool have_tshark() {
    return run("command -v tshark >/dev/null && command -v text2pcap 2>/dev/null").find("text2pcap") !=
           std::string::npos;
}

std::string hex_of(const std::string& s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

TEST(Reporting, TsharkReadsTheTemplatesAndRecords) {
    if (!have_tshark()) GTEST_SKIP() << "tshark not installed";
    Session s;
    s.reporter.domain = 0x12345678;
    ASSERT_TRUE(reporter_add(s.reporter, spot("DL1ABC", 14075000, session_start + 15)));
    ASSERT_TRUE(reporter_add(s.reporter, spot("K1ABC", 14076123, session_start + 15)));
    s.collect();
    EXPECT_TRUE(s.sent.empty()) << "a datagram before five minutes had passed";
    s.now += report_interval;
    std::string error;
    ASSERT_TRUE(reporter_poll(s.reporter, error)) << error;
    s.collect();
    ASSERT_EQ(s.sent.size(), 1u);
    const std::vector<uint8_t>& d = s.sent[0].bytes;
    std::vector<std::string> f = dissect(d);
    EXPECT_EQ(f[0], "10");
    EXPECT_EQ(f[1], std::to_string(d.size()));
    // Options template (receiver), template (sender), receiver data, sender data.
    EXPECT_EQ(f[2], "3,2,31248,31249");
    // 4 + 6 + 4 x 8 = 42, padded to 44; 4 + 4 + 6 x 8 + 4 = 60; receiver "N0CALL" "FN42hn"
    // "bft8 test" "dipole" = 4 + 7 + 7 + 10 + 7 = 35 -> 36; two senders.
    const size_t sender_bytes = (7 + 4 + 1 + 4 + 5 + 1 + 4) + (6 + 4 + 1 + 4 + 5 + 1 + 4);
    EXPECT_EQ(f[3], "44,60,36," + std::to_string((4 + sender_bytes + 3) / 4 * 4));
    EXPECT_EQ(f[4], "4");
    EXPECT_EQ(f[5], "1");
    EXPECT_EQ(f[6], "7");
    EXPECT_EQ(f[7], "30351,30351,30351,30351,30351,30351,30351,30351,30351,30351");
    EXPECT_EQ(f[8], "2,4,8,9,1,5,6,10,3,11");
    EXPECT_EQ(f[9], "65535,65535,65535,65535,65535,4,1,65535,65535,1,4");
    // The senders' values: callsign, frequency, SNR, mode, locator, information source, per record.
    EXPECT_EQ(f[10], hex_of("DL1ABC") + ",00d6c478,f4," + hex_of("FT8") + "," + hex_of("JO62") + ",01," +
                             hex_of("K1ABC") + ",00d6c8db,f4," + hex_of("FT8") + "," + hex_of("JO62") + ",01");
    EXPECT_EQ(f[11], "0");
    // tshark decodes no data set whose template holds variable-length fields alone (the receiver
    // record); that is its only remark, so nothing is malformed.
    EXPECT_EQ(f[12], "Data (32 bytes), no template found");
    // The receiver record's bytes (tshark cannot decode a template of variable fields alone).
    const uint8_t receiver[] = {0x7a, 0x10, 0x00, 0x24, 6,   'N', '0', 'C', 'A', 'L', 'L', 6,
                                'F',  'N',  '4',  '2',  'h', 'n', 9,   'b', 'f', 't', '8', ' ',
                                't',  'e',  's',  't',  6,   'd', 'i', 'p', 'o', 'l', 'e', 0};
    ASSERT_GE(d.size(), 16u + 44 + 60 + 36);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 120, d.begin() + 156),
              std::vector<uint8_t>(receiver, receiver + sizeof receiver));
    reporter_close(s.reporter);
}

// Thirty stations in every FT8 slot for an hour, each heard again each slot, and a hashed sender.
TEST(Reporting, RulesHoldOverAnHour) {
    Session s;
    std::string error;
    for (int slot = 0; slot < 240; ++slot) {
        s.now = session_start + 15.0 * slot;
        for (int i = 0; i < 30; ++i)
            reporter_add(s.reporter, spot("K" + std::to_string(i) + "AB", 14074000 + 50 * i, s.now));
        EXPECT_FALSE(reporter_add(s.reporter, spot("<...>", 14075000, s.now)));
        // One station changes band at slot 100: that is a new spot at once.
        if (slot == 100)
            EXPECT_TRUE(reporter_add(s.reporter, [&] {
                auto sp = spot("K1AB", 7074000, s.now);
                sp.band = "40m";
                return sp;
            }()));
        reporter_poll(s.reporter, error);
        s.collect();
    }
    reporter_close(s.reporter);
    s.collect();
    ASSERT_GE(s.sent.size(), 11u);
    std::map<std::string, double> last;  // band|call -> when last heard in a report
    int reports = 0;
    int with_templates = 0;
    double previous = -1e9;
    uint32_t sequence = 0;
    for (size_t i = 0; i < s.sent.size(); ++i) {
        const std::vector<uint8_t>& d = s.sent[i].bytes;
        EXPECT_LE(d.size(), report_max_datagram);
        // Full datagrams go at once, and closing the session sends what is left.
        const bool full = d.size() > report_max_datagram - 60 || i + 1 == s.sent.size();
        if (!full) EXPECT_GE(s.sent[i].at - previous, report_interval - 1e-6) << "datagram " << i;
        if (!full) previous = s.sent[i].at;
        uint32_t seq = static_cast<uint32_t>(d[8] << 24 | d[9] << 16 | d[10] << 8 | d[11]);
        EXPECT_EQ(seq, sequence);
        // Walk the sets: templates, receiver record, sender records.
        size_t at = 16;
        bool templates = false;
        while (at + 4 <= d.size()) {
            unsigned id = d[at] << 8 | d[at + 1], len = d[at + 2] << 8 | d[at + 3];
            ASSERT_GE(len, 4u);
            if (id == 2 || id == 3) templates = true;
            if (id == 0x7a10) sequence += 1;
            if (id == 0x7a11) {
                size_t p = at + 4;
                while (p + 1 < at + len && d[p] > 0) {
                    std::string call(d.begin() + p + 1, d.begin() + p + 1 + d[p]);
                    EXPECT_EQ(call.find('<'), std::string::npos);
                    p += 1 + d[p];
                    uint32_t rf = static_cast<uint32_t>(d[p] << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3]);
                    p += 4 + 1;
                    p += 1 + d[p];  // mode
                    p += 1 + d[p];  // locator
                    p += 1;         // information source
                    const double heard = static_cast<double>(
                            static_cast<uint32_t>(d[p] << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3]));
                    p += 4;
                    std::string key = (rf < 10000000 ? "40m|" : "20m|") + call;
                    if (last.count(key)) EXPECT_GE(heard - last[key], report_call_repeat) << key;
                    last[key] = heard;
                    reports += 1;
                    sequence += 1;
                }
            }
            at += len;
        }
        if (templates) ++with_templates;
        if (i < 3) EXPECT_TRUE(templates) << "datagram " << i;
    }
    EXPECT_EQ(last.count("40m|K1AB"), 1u);
    EXPECT_EQ(s.reporter.refused_hashed, 240);
    // Every station of the hour reported once per five minutes: 30 x 12, plus the band change.
    EXPECT_EQ(last.size(), 31u);
    EXPECT_EQ(reports, 30 * 12 + 1);
    EXPECT_GE(with_templates, 3);
    EXPECT_LE(with_templates, 3 + 1 + 1);
}

TEST(Reporting, LocatorsTheServerRefusesAreLeftOut) {
    EXPECT_EQ(reportable_locator("FN42"), "FN42");
    EXPECT_EQ(reportable_locator("FN42hn"), "FN42hn");
    EXPECT_EQ(reportable_locator("RR73"), "");
    EXPECT_EQ(reportable_locator("RR12"), "");
    EXPECT_EQ(reportable_locator("JJ00"), "");
    EXPECT_EQ(reportable_locator(""), "");
}

}  // namespace
