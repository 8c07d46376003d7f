// A bft8x stream through the library loaded at run time by file name: one FT8 slot of the round
// trips' transmissions, with the audio before and after it a stream's window holds, pushed in 20 ms
// chunks from UTC 2027-01-01 00:00:00 minus that lead; the program waits at each early pass point
// for the worker (a thread the library starts: Win32 threads on Windows) to catch up.
//
// Usage: dll_stream LIBRARY
// Prints "version", one line per record ("record", early or final, the record it improves or 0,
// the text) and per pass ("pass", early or final, its records), in the order they came. Exit code
// 0 when every sent message was reported once as new, an early pass reported at least one, and
// the slot's final pass came; 1 otherwise, with the reason on stderr.
#include "bft8x.h"
#include "roundtrip_support.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using roundtrip::Library;
using roundtrip::sample_rate;

struct Exports {
    decltype(&bft8x_version) version;
    decltype(&bft8x_strerror) strerror;
    decltype(&bft8x_config_init_sized) config_init;
    decltype(&bft8x_encode_size) encode_size;
    decltype(&bft8x_encode) encode;
    decltype(&bft8x_stream_create) create;
    decltype(&bft8x_stream_destroy) destroy;
    decltype(&bft8x_stream_set_time) set_time;
    decltype(&bft8x_stream_push) push;
    decltype(&bft8x_stream_end) end;
    decltype(&bft8x_stream_idle) idle;
    decltype(&bft8x_stream_poll) poll;
};

bool bind_exports(Library library, Exports* e) {
    return roundtrip::bind_all(
            library, std::pair{"bft8x_version", &e->version}, std::pair{"bft8x_strerror", &e->strerror},
            std::pair{"bft8x_config_init_sized", &e->config_init}, std::pair{"bft8x_encode_size", &e->encode_size},
            std::pair{"bft8x_encode", &e->encode}, std::pair{"bft8x_stream_create", &e->create},
            std::pair{"bft8x_stream_destroy", &e->destroy}, std::pair{"bft8x_stream_set_time", &e->set_time},
            std::pair{"bft8x_stream_push", &e->push}, std::pair{"bft8x_stream_end", &e->end},
            std::pair{"bft8x_stream_idle", &e->idle}, std::pair{"bft8x_stream_poll", &e->poll});
}

constexpr double first_boundary = 1798675200.0;
constexpr double lead = 2.3;    // s before the boundary a stream's window starts
constexpr float level = 0.01f;  // the slot's unit noise scaled well below full scale

// Lead, slot and 2 s after it: the slot's noise and transmissions, the rest noise of its own.
bool make_audio(const Exports& e, std::vector<float>* audio) {
    const roundtrip::Slot& slot = roundtrip::ft8_slot;
    std::vector<float> body = roundtrip::noise_of(slot);
    std::vector<float> wave(static_cast<std::size_t>(e.encode_size(BFT8X_FT8, sample_rate)));
    for (int i = 0; i < slot.count; ++i) {
        const roundtrip::Signal& s = slot.signals[i];
        const int n = e.encode(nullptr, s.text, 0, s.frequency, sample_rate, BFT8X_FT8, wave.data(),
                               static_cast<int>(wave.size()), nullptr);
        if (n <= 0) return false;
        roundtrip::add_signal(s, wave.data(), n, &body);
    }
    roundtrip::Noise noise{7};
    audio->clear();
    for (int i = 0; i < static_cast<int>(lead * sample_rate); ++i) audio->push_back(static_cast<float>(noise.normal()));
    audio->insert(audio->end(), body.begin(), body.end());
    for (int i = 0; i < 2 * sample_rate; ++i) audio->push_back(static_cast<float>(noise.normal()));
    for (float& x : *audio) x *= level;
    return true;
}

bool run(const Exports& e) {
    std::vector<float> audio;
    if (!make_audio(e, &audio)) return false;
    bft8x_config config;
    e.config_init(&config, static_cast<int>(sizeof config), BFT8X_FT8);
    config.sample_rate = sample_rate;
    config.effort = 1;
    bft8x_stream* stream = nullptr;
    int rc = e.create(&config, &stream);
    if (rc < 0) {
        std::fprintf(stderr, "bft8x_stream_create: %s\n", e.strerror(rc));
        return false;
    }
    e.set_time(stream, first_boundary - lead);
    const std::size_t chunk = sample_rate / 50;
    const std::size_t points[] = {static_cast<std::size_t>((lead + 11.8) * sample_rate),
                                  static_cast<std::size_t>((lead + 13.5) * sample_rate), audio.size()};
    std::size_t at = 0;
    for (std::size_t point : points) {
        for (; at < point; at += chunk)
            e.push(stream, audio.data() + at, static_cast<int>(std::min(chunk, point - at)));
        at = point;
        if (e.idle(stream, 120000) != 1) std::fprintf(stderr, "the worker did not catch up\n");
    }
    e.end(stream);
    e.idle(stream, 120000);
    static bft8x_stream_item items[4096];
    const int n = e.poll(stream, items, 4096);
    e.destroy(stream);
    int early = 0, finals = 0;
    std::vector<std::string> reported;
    for (int i = 0; i < n; ++i) {
        const bft8x_stream_item& it = items[i];
        if (it.slot_utc != first_boundary) continue;
        if (it.kind == BFT8X_ITEM_RECORD) {
            std::printf("record\t%s\t%d\t%s\n", it.final ? "final" : "early", it.improves, it.record.text);
            if (it.improves == 0) reported.push_back(it.record.text);
            early += !it.final;
        } else if (it.kind == BFT8X_ITEM_PASS) {
            std::printf("pass\t%s\t%d\n", it.final ? "final" : "early", it.records);
            finals += it.final;
        }
    }
    bool ok = finals == 1 && early > 0;
    for (int s = 0; s < roundtrip::ft8_slot.count; ++s) {
        int times = 0;
        for (const std::string& text : reported) times += text == roundtrip::ft8_slot.signals[s].text;
        if (times != 1) {
            std::fprintf(stderr, "\"%s\" reported %d times\n", roundtrip::ft8_slot.signals[s].text, times);
            ok = false;
        }
    }
    if (finals != 1 || early == 0) std::fprintf(stderr, "%d final passes, %d early records\n", finals, early);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Library library = nullptr;
    if (const int stop = roundtrip::open_argument(argc, argv, "dll_stream", &library)) return stop;
    Exports e{};
    if (!bind_exports(library, &e)) return 1;
    std::printf("version\t%s\n", e.version());
    return run(e) ? 0 : 1;
}
