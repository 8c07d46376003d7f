// The receiver's web page (`--http ADDR:PORT` of listen and skim), served by libmicrohttpd. It is
// read-only: every request is a GET (or HEAD) of the page's own files or of what the receiver has
// heard, and nothing a request says changes the receiver.
//   /                 the page (index.html, app.js, style.css from the installed page folder)
//   /events           server-sent events: "decodes" (records found while a slot is still being
//                     decoded, and better measurements of them), "slot" (a segment's slot decoded: its
//                     decodes and the waterfall picture's version), "status" (the status JSON, every
//                     few seconds)
//   /waterfall/SEG    the latest waterfall PNG of segment SEG ("14074000-FT8")
//   /api/decodes      the latest decodes, newest last, as JSON
//   /api/counts       spots per band per UTC hour, as JSON
//   /api/heard        the heard locators (4-character grids) with their spot counts, as JSON
//   /api/status       segments, slots decoded, late or lost, clock, reporting: for monitoring
//   /coast.svg        the coastline under the locator grid, when the build made one
// The page is the same for every receiving command: each fills the server through the calls below
// (web_add_decodes as records come, web_add_slot as a slot is done, the status function on demand)
// from any thread; requests are served on threads of their own, and a slow or vanished browser
// never holds up the decoding.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace bft8_cli {

struct WebDecode {
    double slot = 0;  // UTC of the slot boundary
    std::string segment, band, mode, text;
    double snr = 0, dt = 0, freq = 0, rf = 0;  // freq: Hz above the dial; rf: dial + freq
    int id = 0;          // the record's id within its segment, where the decoder numbers them; else 0
    int amends = 0;      // the id of the record of the same slot and segment this one measures better
    bool early = false;  // from a pass before the slot's audio was all in
};

// What /api/status and the page's status line say.
struct WebStatus {
    std::string receiver;
    int segments = 0;
    long long slots = 0;  // decoded
    long long late = 0;   // not decoded before their deadline
    long long lost = 0;   // audio lost
    bool clock_known = false;
    double clock_offset = 0;  // s: the receiver's clock error as the decodes show it
    std::string reporting;    // "off", "on", or what went wrong
};

struct WebEvent {
    long long id = 0;
    std::string name;  // "decodes", "slot" or "status"
    std::string data;  // JSON
};

using WebBody = std::shared_ptr<const std::string>;
using WebBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct WebServer {
    MHD_Daemon* daemon = nullptr;
    std::string my_call;                       // decodes naming it stand out on the page
    std::function<WebStatus()> status;         // called on request threads
    std::map<std::string, std::string> files;  // page file name -> contents, read at start
    std::mutex render_lock;                    // waterfall pictures are drawn one at a time

    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    long long next_event = 1;
    std::deque<WebEvent> events;                                       // the latest events, for the event streams
    std::deque<WebDecode> decodes;                                     // the latest decodes
    std::map<std::string, std::pair<long long, WebBytes>> waterfalls;  // segment -> version, PNG
    std::map<std::string, std::map<std::string, long long>> counts;    // band -> "YYYY-MM-DDTHH" -> spots
    std::map<std::string, long long> heard;                            // grid -> spots
    // The page and api bodies as last made, shared by the requests until what they show changes:
    // a crowd of browsers costs no memory per request.
    struct Cached {
        long long version = -1;
        std::string status_text;  // the page's status line it was made with
        WebBody body;
    };
    long long version = 0;  // counts the changes of what the server holds
    std::map<std::string, Cached> bodies;
    WebServer() = default;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    ~WebServer();
};

// "PORT", "ADDR:PORT" or "[ADDR6]:PORT" into an address and port; a port alone listens on the
// loopback address only. False with the reason.
bool parse_listen_address(const std::string& text, std::string& address, int& port, std::string& error);

// The folder of the page's files: $BFT8_WEB_DIR, else share/bft8/web beside the installed tool, else
// the source tree's page (a build that is not installed).
std::string web_page_folder();

// Starts serving on the address. False with the reason (a port in use, a page file missing).
bool web_start(WebServer& server, const std::string& address, int port, const std::string& page_folder,
               std::string& error);
void web_stop(WebServer& server);

// A segment's decoded slot: its decodes not yet given (web_add_decodes) and (may be empty) its
// waterfall picture.
void web_add_slot(WebServer& server, const std::string& segment, double slot_utc, const std::vector<WebDecode>& decodes,
                  std::vector<uint8_t> png);

// Decodes of a slot still being decoded, or better measurements of decodes already given: one
// whose `amends` names an earlier decode of the same segment and slot takes its place (and counts
// no new spot); the others are added.
void web_add_decodes(WebServer& server, const std::string& segment, double slot_utc,
                     const std::vector<WebDecode>& decodes);

// A slot's waterfall as the page shows it, every decode labelled where it sits: samples at 12000
// Hz starting window_start s after the slot's boundary. Drawn under the server's render lock;
// empty when it cannot be drawn.
std::vector<uint8_t> web_slot_picture(WebServer& server, const std::string& segment, bool ft4, double slot_utc,
                                      const std::vector<float>& samples_12k, double window_start,
                                      const std::vector<WebDecode>& decodes);

std::string web_status_json(const WebStatus& status);
std::string web_status_text(const WebStatus& status);

// JSON of what the server holds (the bodies of /api/decodes, /api/counts, /api/heard).
std::string web_decodes_json(WebServer& server);
std::string web_counts_json(WebServer& server);
std::string web_heard_json(WebServer& server);

}  // namespace bft8_cli
