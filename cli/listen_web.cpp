#include "listen_web.h"

#include "band_plan.h"
#include "resample.h"
#include "slot_clock.h"
#include "slot_job.h"

namespace bft8_cli {

namespace {

// The copy of the audio holds a slot after the one being drawn: the final pass comes 1 s (FT8) or
// 0.5 s (FT4) after the slot's end, and may be held up by a busy machine as long again.
constexpr double held_slots = 2;
constexpr int picture_rate = 12000;  // Hz of the audio the waterfall draws

std::string segment_of(double dial, bool ft4) {
    return dial > 0 ? segment_name(dial, ft4) : std::string(ft4 ? "FT4" : "FT8");
}

WebDecode decode_of(const bft8x_stream_item& item, double dial, bool ft4) {
    const bft8x_record& r = item.record;
    WebDecode d;
    d.slot = item.slot_utc;
    d.segment = segment_of(dial, ft4);
    d.band = dial > 0 ? band_name(dial) : "";
    d.mode = ft4 ? "FT4" : "FT8";
    d.text = r.text;
    d.snr = r.snr;
    d.dt = r.time - 0.5;  // records give the start after the boundary; on time is 0.5 s
    d.freq = r.freq;
    d.rf = dial + r.freq;
    d.id = item.id;
    d.amends = item.improves;
    d.early = item.final == 0;
    return d;
}

// The slot's waterfall from the copy of the audio: one slot from its boundary, at the picture's rate.
std::vector<uint8_t> slot_picture(ListenWeb& web, const std::string& segment, double slot,
                                  const std::vector<WebDecode>& decodes) {
    std::vector<float> audio, audio_12k;
    std::string error;
    if (!audio_ring_read(web.audio, slot, slot_layout(web.ft4).length, audio) ||
        !resample(audio, web.audio.rate, picture_rate, audio_12k, error))
        return {};
    return web_slot_picture(web.server, segment, web.ft4, slot, audio_12k, 0, decodes);
}

void slot_done(ListenWeb& web, const bft8x_stream_item& item, double dial) {
    ++web.slots;
    if (item.clock_uncertainty >= 0) {
        std::lock_guard<std::mutex> held(web.clock_lock);
        web.clock_known = true;
        web.clock_offset = item.clock_offset;
    }
    std::vector<WebDecode> decodes;
    for (const auto& d : web.labels[item.slot_utc]) decodes.push_back(d.second);
    const std::string segment = segment_of(dial, web.ft4);
    web_add_slot(web.server, segment, item.slot_utc, {}, slot_picture(web, segment, item.slot_utc, decodes));
    // Slots end in order: the labels of this one and of any whose final pass never came go.
    for (auto it = web.labels.begin(); it != web.labels.end() && it->first <= item.slot_utc;) it = web.labels.erase(it);
}

// Counts a slot once however many of its items tell of the trouble.
void count_slot(std::atomic<long long>& count, double& last, double slot) {
    if (slot == last) return;
    last = slot;
    ++count;
}

}  // namespace

bool listen_web_start(ListenWeb& web, const std::string& address, int port, int rate, bool ft4,
                      const std::string& my_call, std::string& error) {
    web.ft4 = ft4;
    web.receiver = my_call.empty() ? "bft8" : my_call;
    audio_ring_init(web.audio, rate, held_slots * slot_layout(ft4).length);
    web.server.my_call = my_call;
    web.server.status = [&web] {
        WebStatus st;
        st.receiver = web.receiver;
        st.segments = 1;
        st.slots = web.slots.load();
        st.late = web.late.load();
        st.lost = web.lost.load();
        {
            std::lock_guard<std::mutex> held(web.clock_lock);
            st.clock_known = web.clock_known;
            st.clock_offset = web.clock_offset;
        }
        st.reporting = "off";  // listening keeps its spots in the spot log
        return st;
    };
    return web_start(web.server, address, port, web_page_folder(), error);
}

void listen_web_item(ListenWeb& web, const bft8x_stream_item& item, double dial) {
    switch (item.kind) {
        case BFT8X_ITEM_RECORD: {
            const WebDecode d = decode_of(item, dial, web.ft4);
            auto& labels = web.labels[item.slot_utc];
            if (d.amends != 0) labels.erase(d.amends);
            labels[d.id] = d;
            web_add_decodes(web.server, d.segment, item.slot_utc, {d});
            break;
        }
        case BFT8X_ITEM_PASS:
            if (item.final) slot_done(web, item, dial);
            break;
        case BFT8X_ITEM_LATE:
        case BFT8X_ITEM_OVERRUN: count_slot(web.late, web.last_late, item.slot_utc); break;
        case BFT8X_ITEM_GAP:
        case BFT8X_ITEM_SKIPPED: count_slot(web.lost, web.last_lost, item.slot_utc); break;
        default: break;
    }
}

void listen_web_stop(ListenWeb& web) { web_stop(web.server); }

}  // namespace bft8_cli
