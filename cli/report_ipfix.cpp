/*
 * Collects decoded spots and sends them in batches as binary IPFIX messages over one connected UDP
 * socket. reporter_add filters a spot, queues it in pending and calls reporter_poll, which sends
 * when the queue fills a datagram or the flush time has come. Sending goes through send_datagram
 * to ipfix_datagram, which takes spots out of pending and advances the sequence number. The
 * templates describe the records byte for byte, so the field tables and the code writing the
 * records must change together.
 */
#include "report_ipfix.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>

namespace bft8_cli {

namespace {

// The spotting network's private enterprise number, under which its information elements sit.
constexpr uint32_t enterprise = 30351;
// Template ids are any value from 256 on; these are this program's own.
constexpr uint16_t receiver_template = 0x7a10;
constexpr uint16_t sender_template = 0x7a11;
constexpr uint16_t template_set = 2, options_template_set = 3;
constexpr uint16_t variable = 0xffff;
constexpr uint16_t flow_start_seconds = 150;  // IANA's element, no enterprise number
// informationSource: the spot was decoded automatically.
constexpr uint8_t source_automatic = 1;

struct Field {
    uint16_t id;
    uint16_t length;
    bool enterprise_field;
};

constexpr Field receiver_fields[] = {
        {2, variable, true}, {4, variable, true}, {8, variable, true}, {9, variable, true}};
// In the order sender_record writes: callsign, frequency, SNR, mode, locator, source, time heard.
// A new field must go at the same place in both and into the count in put_templates, or the
// collector misreads everything after it.
constexpr Field sender_fields[] = {{1, variable, true},           {5, 4, true},        {6, 1, true},
                                   {10, variable, true},          {3, variable, true}, {11, 1, true},
                                   {flow_start_seconds, 4, false}};

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xffff);
}
// Overwrites two bytes already in the buffer, for lengths known only once the rest is written.
void set16(std::vector<uint8_t>& b, size_t at, size_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
// A variable-length string: one length byte, then the bytes (the network's strings are short;
// anything longer than 254 bytes is cut there, so the short length form always serves).
void put_string(std::vector<uint8_t>& b, const std::string& s) {
    size_t n = std::min<size_t>(s.size(), 254);
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(n));
}

// Starts a set; returns where its header is, for end_set.
size_t begin_set(std::vector<uint8_t>& b, uint16_t id) {
    size_t at = b.size();
    put16(b, id);
    put16(b, 0);
    return at;
}
// Pads the set to a multiple of 4 bytes and writes its length.
void end_set(std::vector<uint8_t>& b, size_t at) {
    while ((b.size() - at) % 4) b.push_back(0);
    // The length covers the 4-byte header and the padding: 9 bytes of content make 13, padded to
    // 16.
    set16(b, at + 2, b.size() - at);
}

template <size_t N>
void put_fields(std::vector<uint8_t>& b, const Field (&fields)[N]) {
    for (const Field& f : fields) {
        // The top bit marks an enterprise element, whose number follows the length: id 2 goes out
        // as 0x8002, 0xffff, 30351, 8 bytes in all.
        put16(b, f.enterprise_field ? (0x8000u | f.id) : f.id);
        put16(b, f.length);
        if (f.enterprise_field) put32(b, enterprise);
    }
}

void put_templates(std::vector<uint8_t>& b) {
    size_t at = begin_set(b, options_template_set);
    put16(b, receiver_template);
    put16(b, 4);
    put16(b, 1);  // scope field count: the receiver's callsign scopes the record
    put_fields(b, receiver_fields);
    end_set(b, at);
    at = begin_set(b, template_set);
    put16(b, sender_template);
    put16(b, 7);
    put_fields(b, sender_fields);
    end_set(b, at);
}

std::vector<uint8_t> sender_record(const ReportedSpot& s) {
    std::vector<uint8_t> b;
    put_string(b, s.callsign);
    put32(b, static_cast<uint32_t>(std::llround(s.rf)));
    // Clamped to a signed byte and sent as two's complement: -12 becomes 0xf4.
    b.push_back(static_cast<uint8_t>(static_cast<int8_t>(std::max(-128, std::min(127, s.snr)))));
    put_string(b, s.ft4 ? "FT4" : "FT8");
    put_string(b, s.locator);
    b.push_back(source_automatic);
    put32(b, static_cast<uint32_t>(std::llround(s.heard)));
    return b;
}

// The counters advance even if the send fails, and the spots have already left pending, so they
// are not tried again. With no socket the datagram is built and dropped without an error.
bool send_datagram(IpfixReporter& r, bool templates, double now, std::string& error) {
    std::vector<uint8_t> d = ipfix_datagram(r, templates, static_cast<uint32_t>(std::llround(now)));
    if (templates) r.templates_sent = now;
    r.datagrams += 1;
    if (r.socket >= 0 && ::send(r.socket, d.data(), d.size(), 0) < 0) {
        error = std::string("report not sent: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// How many pending spots one datagram holds, without templates (the worst case is with them, but
// a full datagram only needs to be near the limit).
bool pending_fill_datagram(const IpfixReporter& r) {
    size_t size = 16 + 8 + 3 * 64;  // header, set headers, a generous receiver record
    for (const ReportedSpot& s : r.pending) {
        // 16 is the fixed part of a sender record: three length bytes, three mode letters and 4 +
        // 1 + 1 + 4 bytes. With 6-letter callsigns and 4-letter locators a spot takes 26, so the
        // 38th brings the initial 216 to 1204, which is full.
        size += 16 + s.callsign.size() + s.locator.size();
        if (size > report_max_datagram) return true;
    }
    return false;
}

// Keeps last_sent from growing all session. The limit matches reporter_add, so an entry goes only
// when it could no longer refuse a spot.
void forget_old_calls(IpfixReporter& r, double now) {
    for (auto it = r.last_sent.begin(); it != r.last_sent.end();)
        it = now - it->second >= report_call_repeat ? r.last_sent.erase(it) : std::next(it);
}

}  // namespace

std::string reportable_locator(const std::string& grid) {
    if (grid.size() != 4 && grid.size() != 6) return "";
    // The RR prefix already covers RR73; comparing just four characters also catches JJ00 with a
    // subsquare.
    if (grid == "RR73" || grid.compare(0, 2, "RR") == 0 || grid.compare(0, 4, "JJ00") == 0) return "";
    return grid;
}

std::vector<uint8_t> ipfix_datagram(IpfixReporter& r, bool with_templates, uint32_t export_time) {
    std::vector<uint8_t> b;
    put16(b, 10);
    put16(b, 0);
    put32(b, export_time);
    put32(b, r.sequence);
    put32(b, r.domain);
    if (with_templates) put_templates(b);
    size_t at = begin_set(b, receiver_template);
    put_string(b, r.station.callsign);
    put_string(b, r.station.locator);
    put_string(b, r.station.software);
    put_string(b, r.station.antenna);
    end_set(b, at);
    uint32_t records = 1;
    if (!r.pending.empty()) {
        at = begin_set(b, sender_template);
        size_t taken = 0;
        for (const ReportedSpot& s : r.pending) {
            std::vector<uint8_t> rec = sender_record(s);
            // The 3 leaves room for end_set's padding. The first spot goes in whatever its size,
            // so pending shrinks with each call and the sending loops come to an end.
            if (taken > 0 && b.size() + rec.size() + 3 > report_max_datagram) break;
            b.insert(b.end(), rec.begin(), rec.end());
            ++taken;
        }
        end_set(b, at);
        r.pending.erase(r.pending.begin(), r.pending.begin() + static_cast<long>(taken));
        records += static_cast<uint32_t>(taken);
    }
    set16(b, 2, b.size());
    // The header carries the count from before this message, and templates are not counted: a
    // first datagram with three spots carries 0 and leaves 4.
    r.sequence += records;
    return b;
}

bool reporter_open(IpfixReporter& r, const ReporterStation& station, const std::string& host, int port,
                   const UtcClock& clock, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve '" + host + "': " + gai_strerror(rc);
        return false;
    }
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        // On UDP, connect sends nothing; it fixes the peer so that send needs no address.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            r.socket = fd;
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    if (r.socket < 0) {
        error = "no UDP socket towards '" + host + "': " + std::strerror(errno);
        return false;
    }
    r.station = station;
    r.clock = clock;
    std::random_device random;
    r.domain = random();
    r.started = clock_now(clock);
    r.next_flush = r.started + report_interval;
    return true;
}

bool reporter_add(IpfixReporter& r, const ReportedSpot& spot) {
    const double now = clock_now(r.clock);
    if (spot.callsign.empty() || spot.callsign.find_first_of("<>") != std::string::npos) {
        r.refused_hashed += 1;
        return false;
    }
    // The frequency travels in four bytes.
    if (!(spot.rf > 0 && spot.rf < 4294967295.0)) return false;
    const std::string key = spot.band + "|" + spot.callsign;
    auto it = r.last_sent.find(key);
    // A repeat is refused at 299 s and queued at 300 s. A refusal leaves the stored time alone, so
    // a station heard constantly still gets through again.
    if (it != r.last_sent.end() && now - it->second < report_call_repeat) {
        r.refused_repeat += 1;
        return false;
    }
    r.last_sent[key] = now;
    r.pending.push_back(spot);
    std::string error;
    reporter_poll(r, error);
    return true;
}

bool reporter_poll(IpfixReporter& r, std::string& error) {
    const double now = clock_now(r.clock);
    bool ok = true;
    auto templates_due = [&] {
        return r.datagrams < template_first_datagrams || now - r.templates_sent >= template_repeat;
    };
    while (pending_fill_datagram(r)) ok = send_datagram(r, templates_due(), now, error) && ok;
    // Steps on from the old flush time, not from now: with a start at 1000 and a first poll at
    // 1950, next_flush moves from 1300 to 2200 and at most one datagram goes out for the missed
    // times.
    if (now >= r.next_flush) {
        if (!r.pending.empty()) ok = send_datagram(r, templates_due(), now, error) && ok;
        while (r.next_flush <= now) r.next_flush += report_interval;
        forget_old_calls(r, now);
    }
    return ok;
}

void reporter_close(IpfixReporter& r) {
    const double now = clock_now(r.clock);
    std::string error;
    // A failed send shortens pending too, so an unreachable network cannot keep this loop running.
    while (!r.pending.empty())
        send_datagram(r, r.datagrams < template_first_datagrams || now - r.templates_sent >= template_repeat, now,
                      error);
    if (r.socket >= 0) ::close(r.socket);
    r.socket = -1;
}

}  // namespace bft8_cli
