// Reporting spots to the public spotting network: IPFIX messages (RFC 7011) over UDP, with the
// network's own information elements (enterprise 30351) and its rules:
//   - one receiver record (callsign, locator, software, antenna) and the sender records of the spots
//     heard since the last datagram, each sender record: callsign, RF frequency, SNR, mode, locator
//     when known, information source (1: decoded automatically) and the time heard;
//   - at most one datagram per five minutes unless it is full (kept under 1200 bytes, so it never
//     fragments); the flush times count from the reporter's start, never from the wall clock's
//     minutes, so that receivers started at different times do not send together;
//   - templates in the first three datagrams, then once an hour;
//   - each callsign at most once per five minutes per band;
//   - hashed "<...>" senders are never sent (the server drops them), nor locators it refuses (the
//     RR73 token, square JJ00, field RR).
// One UDP socket for the whole session, so every datagram leaves from the same port. The clock is
// injectable so tests can run an hour in a moment. Not thread-safe: the caller serialises.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "slot_clock.h"

namespace bft8_cli {

struct ReporterStation {
    std::string callsign, locator, antenna;
    std::string software;  // "bft8 1.1.0"
};

struct ReportedSpot {
    std::string callsign, locator;  // locator "" when the message carried none
    double rf = 0;                  // Hz
    int snr = 0;                    // dB
    bool ft4 = false;
    std::string band;  // for the once-per-five-minutes rule
    double heard = 0;  // UTC seconds
};

// The network's timing rules, here so tests can state them.
constexpr double report_interval = 300;     // s between datagrams that are not full
constexpr double report_call_repeat = 300;  // s before one callsign is sent again on one band
constexpr double template_repeat = 3600;    // s between templates after the first three datagrams
constexpr int template_first_datagrams = 3;
constexpr size_t report_max_datagram = 1200;  // bytes

struct IpfixReporter {
    ReporterStation station;
    UtcClock clock;
    int socket = -1;
    uint32_t domain = 0;    // observation domain id, random per session
    uint32_t sequence = 0;  // data records sent so far, modulo 2^32
    double started = 0;     // clock at the reporter's start; flushes fall at started + k * interval
    double next_flush = 0;
    int datagrams = 0;
    double templates_sent = -1e300;  // clock when templates last went
    std::vector<ReportedSpot> pending;
    std::map<std::string, double> last_sent;  // band + callsign -> clock when last queued
    long long refused_hashed = 0, refused_repeat = 0;
};

// Opens the socket towards host:port (a name or an address) and starts the clock. False with a
// reason when the host cannot be resolved or no socket can be had.
bool reporter_open(IpfixReporter& r, const ReporterStation& station, const std::string& host, int port,
                   const UtcClock& clock, std::string& error);

// Queues one spot under the rules (a hashed sender or a callsign sent on the band within five
// minutes is refused: false). Sends the datagrams that are due or full; false only for a refusal.
bool reporter_add(IpfixReporter& r, const ReportedSpot& spot);

// Sends what is due by the clock (call it now and then; reporter_add calls it too). False with a
// reason when a datagram could not be sent (the spots in it are dropped, the session goes on).
bool reporter_poll(IpfixReporter& r, std::string& error);

// Sends what is pending, whatever the time, and closes the socket.
void reporter_close(IpfixReporter& r);

// The next datagram from the pending spots (as many as fit; they are taken out of pending):
// message header, the templates when with_templates, the receiver record, the sender records.
// export_time is UTC seconds. For tests of the wire format.
std::vector<uint8_t> ipfix_datagram(IpfixReporter& r, bool with_templates, uint32_t export_time);

// The locator to send for a message's grid: "" for the sign-off token RR73 and for the squares the
// server refuses.
std::string reportable_locator(const std::string& grid);

}  // namespace bft8_cli
