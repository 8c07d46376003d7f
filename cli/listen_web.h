// The web page of `bft8 listen --http`: the page skim serves, for the one segment of the sound
// device's dial. The listening loop feeds it a copy of its audio (a ring the capture thread writes
// without waiting) and every record and event of its stream; at the end of each slot the page gets
// the slot's waterfall, drawn from that copy with every decode labelled.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "audio_ring.h"
#include "bft8x.h"
#include "web_server.h"

namespace bft8_cli {

struct ListenWeb {
    WebServer server;
    AudioRing audio;
    bool ft4 = false;
    std::string receiver;
    std::atomic<long long> slots{0}, late{0}, lost{0};
    std::mutex clock_lock;
    bool clock_known = false;
    double clock_offset = 0;
    // Used on the printing thread alone:
    std::map<double, std::map<int, WebDecode>> labels;  // slot -> record id -> decode, for its waterfall
    double last_late = -1, last_lost = -1;              // the latest slot counted late, lost
};

// Serves the page on the address for audio at rate; my_call stands out on the page. False with the
// reason.
bool listen_web_start(ListenWeb& web, const std::string& address, int port, int rate, bool ft4,
                      const std::string& my_call, std::string& error);

// A stream item as listen reports it, with the dial of its slot (Hz, 0 when unknown); called on the
// printing thread.
void listen_web_item(ListenWeb& web, const bft8x_stream_item& item, double dial);

void listen_web_stop(ListenWeb& web);

}  // namespace bft8_cli
