#include "web_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "decode_print.h"
#include "message_fields.h"
#include "slot_clock.h"
#include "waterfall.h"

namespace bft8_cli {

namespace {

namespace fs = std::filesystem;

constexpr size_t max_events = 500;    // an event stream that falls further behind skips ahead
constexpr size_t max_decodes = 1000;  // the page's table shows the latest
constexpr int counted_hours = 48;     // the chart's span; older hours are forgotten
constexpr unsigned connection_limit = 512;
constexpr unsigned idle_timeout_s = 120;
// An event stream sends the status this often when nothing else happens; it also tells a browser
// that went away (the write fails) so its thread ends.
constexpr int status_interval_ms = 5000;
constexpr size_t stream_block = 16 * 1024;
constexpr double picture_rate = 12000;  // Hz of the audio the waterfall draws

const char* const page_files[] = {"index.html", "app.js", "style.css"};
// Served when the page folder holds it: the build makes it only where a coastline is installed.
const char* const coast_file = "coast.svg";

const char* content_type(const std::string& name) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0) return "text/html; charset=utf-8";
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0) return "text/javascript; charset=utf-8";
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0) return "text/css; charset=utf-8";
    if (name == coast_file) return "image/svg+xml";
    return "application/octet-stream";
}

MHD_Result respond(MHD_Connection* c, unsigned status, MHD_Response* r, const char* type) {
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    // The page loads nothing from anywhere but this server.
    MHD_add_response_header(r, "Content-Security-Policy",
                            "default-src 'self'; img-src 'self'; connect-src 'self'; frame-ancestors 'none'");
    const MHD_Result result = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return result;
}

void free_body(void* body) { delete static_cast<std::string*>(body); }
void free_shared_body(void* body) { delete static_cast<WebBody*>(body); }
void free_shared_bytes(void* bytes) { delete static_cast<WebBytes*>(bytes); }

// A body shared by every request while what it shows stands: the response holds a reference.
MHD_Result send_shared(MHD_Connection* c, const WebBody& body, const char* type) {
    WebBody* held = new WebBody(body);
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
            body->size(), const_cast<char*>(body->data()), free_shared_body, held);
    if (r == nullptr) delete held;
    return respond(c, MHD_HTTP_OK, r, type);
}

// The body is handed to the response, not copied: a page or an api answer can be large, and
// many may be on their way at once.
MHD_Result send(MHD_Connection* c, unsigned status, std::string body, const char* type) {
    std::string* owned = new std::string(std::move(body));
    MHD_Response* r =
            MHD_create_response_from_buffer_with_free_callback_cls(owned->size(), &(*owned)[0], free_body, owned);
    if (r == nullptr) delete owned;
    return respond(c, status, r, type);
}

// One of the page's files, which live as long as the server.
MHD_Result send_file(MHD_Connection* c, const std::string& body, const char* type) {
    return respond(c, MHD_HTTP_OK,
                   MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT),
                   type);
}

MHD_Result send_bytes(MHD_Connection* c, const WebBytes& bytes, const char* type) {
    WebBytes* held = new WebBytes(bytes);
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
            bytes->size(), const_cast<uint8_t*>(bytes->data()), free_shared_bytes, held);
    if (r == nullptr) return delete held, MHD_NO;
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    const MHD_Result result = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return result;
}

std::string number(double v, const char* format) {
    char text[40];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string decode_json(const WebDecode& d) {
    return "{\"utc\":" + json_string(utc_iso(d.slot)) + ",\"segment\":" + json_string(d.segment) +
           ",\"band\":" + json_string(d.band) + ",\"mode\":" + json_string(d.mode) +
           ",\"snr\":" + number(d.snr, "%.1f") + ",\"dt\":" + number(d.dt, "%.2f") +
           ",\"freq\":" + number(d.freq, "%.1f") + ",\"rf\":" + number(d.rf, "%.0f") +
           ",\"text\":" + json_string(d.text) + ",\"id\":" + std::to_string(d.id) +
           ",\"amends\":" + std::to_string(d.amends) + ",\"early\":" + (d.early ? "true" : "false") + "}";
}

WebStatus status_of(WebServer& s) { return s.status ? s.status() : WebStatus{}; }

std::string status_json(WebServer& s) { return web_status_json(status_of(s)); }

// One event stream: where it stands in the server's events.
struct EventStream {
    WebServer* server;
    long long last_id;
    std::string pending;
    size_t sent = 0;
    std::chrono::steady_clock::time_point last_status;
};

std::string sse(const std::string& name, long long id, const std::string& data) {
    return "id: " + std::to_string(id) + "\nevent: " + name + "\ndata: " + data + "\n\n";
}

// Fills the stream's pending text with what came since it last wrote, waiting for it (or for the
// status interval) on the connection's own thread.
void refill(EventStream& e) {
    WebServer& s = *e.server;
    std::unique_lock<std::mutex> held(s.lock);
    const auto due = e.last_status + std::chrono::milliseconds(status_interval_ms);
    s.changed.wait_until(held, due,
                         [&] { return s.stopping || (!s.events.empty() && s.events.back().id > e.last_id); });
    if (s.stopping) return;
    for (const WebEvent& ev : s.events)
        if (ev.id > e.last_id) {
            e.pending += sse(ev.name, ev.id, ev.data);
            e.last_id = ev.id;
        }
    if (e.pending.empty() || std::chrono::steady_clock::now() >= due) {
        held.unlock();
        e.pending += "event: status\ndata: " + status_json(s) + "\n\n";
        e.last_status = std::chrono::steady_clock::now();
    }
}

ssize_t read_events(void* cls, uint64_t, char* buf, size_t max) {
    EventStream& e = *static_cast<EventStream*>(cls);
    if (e.sent >= e.pending.size()) {
        e.pending.clear();
        e.sent = 0;
        refill(e);
        if (e.pending.empty()) return MHD_CONTENT_READER_END_OF_STREAM;
    }
    const size_t n = std::min(max, e.pending.size() - e.sent);
    std::memcpy(buf, e.pending.data() + e.sent, n);
    e.sent += n;
    return static_cast<ssize_t>(n);
}

void free_events(void* cls) { delete static_cast<EventStream*>(cls); }

// "/events?after=N": the stream begins after event N (the page names the last one it was given;
// a browser that reconnects names the last one it had in Last-Event-ID), or from now when N is not
// a number or no longer held.
MHD_Result send_events(MHD_Connection* c, WebServer& s) {
    EventStream* e = new EventStream{&s, 0, "", 0, std::chrono::steady_clock::now()};
    const char* after = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Last-Event-ID");
    if (after == nullptr) after = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "after");
    char* end = nullptr;
    const long long wanted = after != nullptr ? std::strtoll(after, &end, 10) : -1;
    {
        std::lock_guard<std::mutex> held(s.lock);
        e->last_id = s.next_event - 1;
        const long long oldest = s.events.empty() ? s.next_event : s.events.front().id;
        if (after != nullptr && *end == '\0' && wanted >= oldest - 1 && wanted < e->last_id) e->last_id = wanted;
    }
    e->pending = "retry: 3000\nevent: status\ndata: " + status_json(s) + "\n\n";
    MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, stream_block, read_events, e, free_events);
    if (r == nullptr) return delete e, MHD_NO;
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    const MHD_Result result = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return result;
}

std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

bool names_call(const std::string& text, const std::string& call) {
    if (call.empty()) return false;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        if (w.size() > 2 && w.front() == '<' && w.back() == '>') w = w.substr(1, w.size() - 2);
        if (w == call) return true;
    }
    return false;
}

std::string decode_row(const WebDecode& d, const std::string& my_call) {
    const bool cq = d.text.compare(0, 3, "CQ ") == 0 || d.text.compare(0, 4, "QRZ ") == 0;
    const char* cls = names_call(d.text, my_call) ? " class=\"mine\"" : cq ? " class=\"cq\"" : "";
    return std::string("<tr") + cls + "><td>" + utc_iso(d.slot).substr(11, 8) + "</td><td>" + html_escape(d.band) +
           "</td><td>" + html_escape(d.mode) + "</td><td class=\"num\">" + std::to_string(std::lround(d.snr)) +
           "</td><td class=\"num\">" + number(d.dt, "%.1f") + "</td><td class=\"num\">" + number(d.rf, "%.0f") +
           "</td><td class=\"msg\">" + html_escape(d.text) + "</td><td class=\"pass\">" +
           (d.amends != 0 ? "amended"
            : d.early     ? "early"
                          : "") +
           "</td></tr>";
}

// The bodies of /api/decodes, /api/counts and /api/heard, the server's lock held.
std::string decodes_json(const WebServer& s) {
    std::string out = "{\"my_call\":" + json_string(s.my_call) + ",\"segments\":[";
    bool first = true;
    for (const auto& w : s.waterfalls) {
        out += (first ? "" : ",") + json_string(w.first);
        first = false;
    }
    out += "],\"decodes\":[";
    first = true;
    for (const WebDecode& d : s.decodes) {
        out += (first ? "" : ",") + decode_json(d);
        first = false;
    }
    return out + "]}";
}

std::string counts_json(const WebServer& s) {
    std::string out = "{";
    bool first_band = true;
    for (const auto& band : s.counts) {
        out += (first_band ? "" : ",") + json_string(band.first) + ":{";
        first_band = false;
        bool first = true;
        for (const auto& hour : band.second) {
            out += (first ? "" : ",") + json_string(hour.first) + ":" + std::to_string(hour.second);
            first = false;
        }
        out += "}";
    }
    return out + "}";
}

std::string heard_json(const WebServer& s) {
    std::string out = "{";
    bool first = true;
    for (const auto& g : s.heard) {
        out += (first ? "" : ",") + json_string(g.first) + ":" + std::to_string(g.second);
        first = false;
    }
    return out + "}";
}

// What the page's script starts from, so that it draws everything before the page has loaded, and
// the last event it holds, after which the page's event stream begins. The server's lock held.
std::string initial_json(const WebServer& s) {
    return "{\"decodes\":" + decodes_json(s) + ",\"counts\":" + counts_json(s) + ",\"heard\":" + heard_json(s) +
           ",\"event\":" + std::to_string(s.next_event - 1) + "}";
}

// JSON inside a script element: "</" would end the element.
std::string script_safe(const std::string& json) {
    std::string out;
    for (size_t i = 0; i < json.size(); ++i) {
        out += json[i];
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') out += '\\';
    }
    return out;
}

void fill(std::string& page, const char* mark, const std::string& text) {
    const size_t at = page.find(mark);
    if (at != std::string::npos) page.replace(at, std::strlen(mark), text);
}

// The page as it stands now, so that it shows what was heard even where no script runs; the
// script then keeps it current. The server's lock held.
std::string make_page(const WebServer& s, const std::string& status_text) {
    const auto index = s.files.find("index.html");
    std::string page = index == s.files.end() ? std::string() : index->second, rows, pictures;
    size_t shown = 0;
    for (auto d = s.decodes.rbegin(); d != s.decodes.rend() && shown < 300; ++d, ++shown)
        rows += decode_row(*d, s.my_call);
    for (const auto& w : s.waterfalls)
        pictures += "<div class=\"segment\" data-segment=\"" + html_escape(w.first) + "\"><h3>" + html_escape(w.first) +
                    "</h3><img alt=\"waterfall of " + html_escape(w.first) + "\" src=\"/waterfall/" +
                    html_escape(w.first) + "?v=" + std::to_string(w.second.first) + "\"></div>";
    fill(page, "<!--decodes-->", rows);
    fill(page, "<!--waterfalls-->", pictures);
    if (s.files.count(coast_file) != 0)
        fill(page, "<!--coast-->",
             "<image class=\"coast\" href=\"/" + std::string(coast_file) + "\" width=\"360\" height=\"180\"/>");
    fill(page, "<!--initial-->", script_safe(initial_json(s)));
    fill(page, "<!--status-->", html_escape(status_text));
    return page;
}

// The body of a path ("/", "/api/decodes", "/api/counts", "/api/heard") as it stands, the
// server's lock held.
void make_body(WebServer& s, const std::string& path, const std::string& status_text) {
    std::string body = path == "/"             ? make_page(s, status_text)
                       : path == "/api/counts" ? counts_json(s)
                       : path == "/api/heard"  ? heard_json(s)
                                               : decodes_json(s);
    s.bodies[path] = WebServer::Cached{s.version, status_text, std::make_shared<const std::string>(std::move(body))};
}

// The bodies browsers have asked for, made again after a change by the thread that made it (the
// server's lock held). Made there rather than on the request threads, which come and go by the
// hundred, each with a malloc arena that would keep the high-water mark of the bodies it made.
void remake_bodies(WebServer& s, const std::string& status_text) {
    for (auto& b : s.bodies) make_body(s, b.first, b.first == "/" ? status_text : std::string());
}

// The body of a path, shared by every request until what it shows changes; made here only the
// first time, or when the page's status line has changed meanwhile.
WebBody body_of(WebServer& s, const std::string& path) {
    const std::string status_text = path == "/" ? web_status_text(status_of(s)) : std::string();
    std::lock_guard<std::mutex> held(s.lock);
    const auto cached = s.bodies.find(path);
    if (cached == s.bodies.end() || cached->second.version != s.version || cached->second.status_text != status_text)
        make_body(s, path, status_text);
    return s.bodies[path].body;
}

MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char*,
                  size_t* upload_size, void** request) {
    WebServer& s = *static_cast<WebServer*>(cls);
    // The first call of a request only announces it; answering waits for the second.
    if (*request == nullptr) {
        *request = &s;
        return MHD_YES;
    }
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
        return send(c, MHD_HTTP_METHOD_NOT_ALLOWED, "read-only: GET only\n", "text/plain");
    if (*upload_size != 0) return send(c, MHD_HTTP_BAD_REQUEST, "no body expected\n", "text/plain");
    const std::string path = url;
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    if (name == "index.html") return send_shared(c, body_of(s, "/"), content_type(name));
    auto file = s.files.find(name);
    if (file != s.files.end()) return send_file(c, file->second, content_type(name));
    if (path == "/events") return send_events(c, s);
    if (path == "/api/decodes" || path == "/api/counts" || path == "/api/heard")
        return send_shared(c, body_of(s, path), "application/json");
    if (path == "/api/status") return send(c, MHD_HTTP_OK, status_json(s), "application/json");
    const std::string prefix = "/waterfall/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
        WebBytes png;
        {
            std::lock_guard<std::mutex> held(s.lock);
            auto w = s.waterfalls.find(path.substr(prefix.size()));
            if (w != s.waterfalls.end()) png = w->second.second;
        }
        if (png && !png->empty()) return send_bytes(c, png, "image/png");
    }
    return send(c, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain");
}

bool read_page(WebServer& s, const std::string& folder, std::string& error) {
    for (const char* name : page_files) {
        std::ifstream f(fs::path(folder) / name, std::ios::binary);
        if (!f) return error = "the page file '" + (fs::path(folder) / name).string() + "' cannot be read", false;
        std::ostringstream text;
        text << f.rdbuf();
        s.files[name] = text.str();
    }
    std::ifstream coast(fs::path(folder) / coast_file, std::ios::binary);
    if (coast) {
        std::ostringstream text;
        text << coast.rdbuf();
        s.files[coast_file] = text.str();
    }
    return true;
}

void push_event(WebServer& s, const std::string& name, const std::string& data) {
    s.events.push_back(WebEvent{s.next_event++, name, data});
    if (s.events.size() > max_events) s.events.pop_front();
}

std::string hour_of(double utc) { return utc_iso(utc).substr(0, 13); }

void forget_old_hours(WebServer& s, double now_utc) {
    const std::string oldest = hour_of(now_utc - counted_hours * 3600.0);
    for (auto& band : s.counts)
        for (auto it = band.second.begin(); it != band.second.end();)
            it = it->first < oldest ? band.second.erase(it) : std::next(it);
}

// A decode into what the server holds (its lock held): a better measurement takes the place of
// the decode it amends, a new one is a spot of its band and hour and of its locator.
void take_decode(WebServer& s, const WebDecode& d) {
    if (d.amends != 0)
        for (auto old = s.decodes.rbegin(); old != s.decodes.rend(); ++old)
            if (old->id == d.amends && old->slot == d.slot && old->segment == d.segment) {
                *old = d;
                return;
            }
    s.decodes.push_back(d);
    if (s.decodes.size() > max_decodes) s.decodes.pop_front();
    ++s.counts[d.band.empty() ? "?" : d.band][hour_of(d.slot)];
    const std::string grid = message_fields(d.text).grid;
    if (grid.size() == 4) ++s.heard[grid];
}

std::string decode_list(const std::vector<WebDecode>& decodes) {
    std::string list;
    for (const WebDecode& d : decodes) list += (list.empty() ? "" : ",") + decode_json(d);
    return list;
}

}  // namespace

WebServer::~WebServer() { web_stop(*this); }

bool parse_listen_address(const std::string& text, std::string& address, int& port, std::string& error) {
    std::string host = "127.0.0.1", port_text = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) return error = "an IPv6 address is written [ADDR]:PORT", false;
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else if (text.find(':') != std::string::npos) {
        host = text.substr(0, text.rfind(':'));
        port_text = text.substr(text.rfind(':') + 1);
    }
    char* end = nullptr;
    const long p = std::strtol(port_text.c_str(), &end, 10);
    if (port_text.empty() || *end != '\0' || p < 1 || p > 65535)
        return error = "'" + port_text + "' is not a port (1..65535)", false;
    in6_addr probe6{};
    in_addr probe4{};
    if (inet_pton(AF_INET, host.c_str(), &probe4) != 1 && inet_pton(AF_INET6, host.c_str(), &probe6) != 1)
        return error = "'" + host + "' is not an IP address", false;
    address = host;
    port = static_cast<int>(p);
    return true;
}

std::string web_page_folder() {
    if (const char* env = std::getenv("BFT8_WEB_DIR")) return env;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = exe.parent_path().parent_path() / "share" / "bft8" / "web";
        if (fs::exists(installed / "index.html", ec)) return installed.string();
    }
    return BFT8_WEB_BUILD_DIR;
}

bool web_start(WebServer& s, const std::string& address, int port, const std::string& folder, std::string& error) {
    if (!read_page(s, folder, error)) return false;
    sockaddr_storage storage{};
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // No error log: every browser that goes away mid-stream would be a line on the receiver's stderr.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        flags |= MHD_USE_IPv6;
    } else {
        return error = "'" + address + "' is not an IP address", false;
    }
    s.daemon = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, handle, &s, MHD_OPTION_SOCK_ADDR,
                                reinterpret_cast<sockaddr*>(&storage), MHD_OPTION_CONNECTION_LIMIT, connection_limit,
                                MHD_OPTION_CONNECTION_TIMEOUT, idle_timeout_s, MHD_OPTION_END);
    if (s.daemon == nullptr)
        return error = "cannot serve on " + address + " port " + std::to_string(port) + " (in use?)", false;
    return true;
}

void web_stop(WebServer& s) {
    {
        std::lock_guard<std::mutex> held(s.lock);
        s.stopping = true;
    }
    s.changed.notify_all();
    if (s.daemon != nullptr) MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
}

void web_add_slot(WebServer& s, const std::string& segment, double slot_utc, const std::vector<WebDecode>& decodes,
                  std::vector<uint8_t> png) {
    const std::string list = decode_list(decodes), status_text = web_status_text(status_of(s));
    {
        std::lock_guard<std::mutex> held(s.lock);
        long long version = 0;
        if (!png.empty()) {
            auto& w = s.waterfalls[segment];
            version = ++w.first;
            w.second = std::make_shared<const std::vector<uint8_t>>(std::move(png));
        }
        ++s.version;
        for (const WebDecode& d : decodes) take_decode(s, d);
        forget_old_hours(s, slot_utc);
        push_event(s, "slot",
                   "{\"segment\":" + json_string(segment) + ",\"utc\":" + json_string(utc_iso(slot_utc)) +
                           ",\"waterfall\":" + std::to_string(version) + ",\"decodes\":[" + list + "]}");
        remake_bodies(s, status_text);
    }
    s.changed.notify_all();
}

void web_add_decodes(WebServer& s, const std::string& segment, double slot_utc, const std::vector<WebDecode>& decodes) {
    if (decodes.empty()) return;
    const std::string list = decode_list(decodes), status_text = web_status_text(status_of(s));
    {
        std::lock_guard<std::mutex> held(s.lock);
        for (const WebDecode& d : decodes) take_decode(s, d);
        ++s.version;
        push_event(s, "decodes",
                   "{\"segment\":" + json_string(segment) + ",\"utc\":" + json_string(utc_iso(slot_utc)) +
                           ",\"decodes\":[" + list + "]}");
        remake_bodies(s, status_text);
    }
    s.changed.notify_all();
}

std::vector<uint8_t> web_slot_picture(WebServer& s, const std::string& segment, bool ft4, double slot_utc,
                                      const std::vector<float>& samples_12k, double window_start,
                                      const std::vector<WebDecode>& decodes) {
    std::vector<WaterfallMark> marks;
    // A transmission on time starts 0.5 s after the boundary.
    for (const WebDecode& d : decodes) marks.push_back(WaterfallMark{0.5 + d.dt - window_start, d.freq, d.text, false});
    WaterfallPicture picture;
    picture.title = segment + "  " + utc_iso(slot_utc);
    picture.ft4 = ft4;
    picture.seconds = static_cast<double>(samples_12k.size()) / picture_rate;
    std::vector<unsigned char> png;
    std::string error;
    std::lock_guard<std::mutex> held(s.render_lock);
    if (!render_waterfall_png(samples_12k, picture, marks, png, error)) return {};
    return std::vector<uint8_t>(png.begin(), png.end());
}

std::string web_status_json(const WebStatus& st) {
    std::string out = "{\"receiver\":" + json_string(st.receiver) + ",\"segments\":" + std::to_string(st.segments) +
                      ",\"slots\":" + std::to_string(st.slots) + ",\"late\":" + std::to_string(st.late) +
                      ",\"lost\":" + std::to_string(st.lost);
    if (st.clock_known) out += ",\"clock_offset\":" + number(st.clock_offset, "%.3f");
    return out + ",\"reporting\":" + json_string(st.reporting) + "}";
}

// The same words as the page's script writes.
std::string web_status_text(const WebStatus& st) {
    std::string text = st.receiver.empty() ? "" : st.receiver + " · ";
    text += std::to_string(st.segments) + (st.segments == 1 ? " segment · " : " segments · ") +
            std::to_string(st.slots) + " slots";
    if (st.late > 0) text += " · " + std::to_string(st.late) + " late";
    if (st.lost > 0) text += " · " + std::to_string(st.lost) + " lost";
    if (st.clock_known) text += " · clock " + number(st.clock_offset, "%+.2f") + " s";
    if (!st.reporting.empty()) text += " · reporting " + st.reporting;
    return text;
}

std::string web_decodes_json(WebServer& s) {
    std::lock_guard<std::mutex> held(s.lock);
    return decodes_json(s);
}

std::string web_counts_json(WebServer& s) {
    std::lock_guard<std::mutex> held(s.lock);
    return counts_json(s);
}

std::string web_heard_json(WebServer& s) {
    std::lock_guard<std::mutex> held(s.lock);
    return heard_json(s);
}

}  // namespace bft8_cli
