// Round trip through the six exports of the codec library, loaded at run time by file name and bound
// by name the way the application does it: FT8 and FT4 messages are encoded into seeded noisy slots
// and decoded with both decoders. Every result is printed as one tab-separated line, so the run of
// the Windows build under Wine can be compared with the same program over the Linux build.
//
// Usage: dll_roundtrip LIBRARY
// Prints "bound", "check", "encode" and one line per decoded message ("ft8", "ft4", "deep" followed
// by the decoder's own line). Exit code 0 when every export was bound and every decoder found every
// message sent to it; 1 otherwise, with the reason on stderr.
#include "bft8.h"
#include "roundtrip_support.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using roundtrip::Library;
using roundtrip::sample_rate;
using roundtrip::Signal;
using roundtrip::Slot;

// The pointer types follow the header's declarations, so a signature change there cannot go unseen.
using CheckFn = decltype(&bft8_check);
using EncodeFn = decltype(&bft8_encode);
using DecodeFn = decltype(&bft8_decode);
using Decode2Fn = decltype(&bft8_decode2);
using SetFn = decltype(&bft8_set_hthr);
static_assert(std::is_same<SetFn, decltype(&bft8_set_scale)>::value, "both setters take a float");

struct Exports {
    CheckFn check;
    EncodeFn encode;
    DecodeFn decode;
    Decode2Fn decode2;
    SetFn set_hthr;
    SetFn set_scale;
};

bool bind_exports(Library library, Exports* e) {
    return roundtrip::bind_all(library, std::pair{"bft8_check", &e->check}, std::pair{"bft8_encode", &e->encode},
                               std::pair{"bft8_decode", &e->decode}, std::pair{"bft8_decode2", &e->decode2},
                               std::pair{"bft8_set_hthr", &e->set_hthr}, std::pair{"bft8_set_scale", &e->set_scale});
}

// The slot's noise with its transmissions, each encoding printed; false when one does not encode.
bool make_audio(const Exports& e, int protocol, const Slot& slot, std::vector<float>* audio) {
    *audio = roundtrip::noise_of(slot);
    std::vector<float> wave(200000);
    for (int i = 0; i < slot.count; ++i) {
        const Signal& signal = slot.signals[i];
        const int n = e.encode(signal.text, signal.frequency, sample_rate, protocol, wave.data(),
                               static_cast<int>(wave.size()));
        const char* tag = protocol == BFT8_PROTOCOL_FT8 ? "ft8" : "ft4";
        std::printf("encode\t%s\t%d\t%s\n", tag, n, signal.text);
        if (n <= 0) return false;
        roundtrip::add_signal(signal, wave.data(), n, audio);
    }
    return true;
}

// Prints each decoded line under a tag and tells whether every sent text is among them.
bool report(const char* tag, int lines, const char* out, const Slot& slot) {
    std::string text(out);
    int printed = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) break;  // a cut-short line is not a line
        std::printf("%s\t%s\n", tag, text.substr(begin, end - begin).c_str());
        ++printed;
        begin = end + 1;
    }
    bool ok = printed == lines;
    if (!ok) std::fprintf(stderr, "%s: result %d but %d lines\n", tag, lines, printed);
    for (int i = 0; i < slot.count; ++i) {
        if (text.find(std::string("\t") + slot.signals[i].text) == std::string::npos) {
            std::fprintf(stderr, "%s: \"%s\" not decoded\n", tag, slot.signals[i].text);
            ok = false;
        }
    }
    return ok;
}

bool check_texts(const Exports& e) {
    const char* good = "CQ K1ABC FN42";
    const char* bad = "CQ K1ABC FN42 EXTRA WORDS";
    const int good_result = e.check(good);
    const int bad_result = e.check(bad);
    std::printf("check\t%d\t%s\ncheck\t%d\t%s\n", good_result, good, bad_result, bad);
    return good_result == 1 && bad_result == 0;
}

// Decodes the slot's audio with the basic decoder and reports the lines under its tag.
bool decode_basic(const Exports& e, int protocol, const char* tag, const Slot& slot, const std::vector<float>& audio) {
    static char out[16384];
    const int lines = e.decode(audio.data(), static_cast<int>(audio.size()), sample_rate, protocol, out, sizeof out);
    return report(tag, lines, out, slot);
}

bool round_trip_ft8(const Exports& e) {
    const Slot& slot = roundtrip::ft8_slot;
    std::vector<float> audio;
    if (!make_audio(e, BFT8_PROTOCOL_FT8, slot, &audio)) return false;
    const bool ok = decode_basic(e, BFT8_PROTOCOL_FT8, "ft8", slot, audio);
    // The two settings at their initial values: bound and called, decoding unchanged.
    e.set_hthr(78.0f);
    e.set_scale(3.6f);
    static char out[16384];
    const int lines = e.decode2(audio.data(), static_cast<int>(audio.size()), "W9XYZ", "K1ABC", 3, out, sizeof out);
    return report("deep", lines, out, slot) && ok;
}

bool round_trip_ft4(const Exports& e) {
    const Slot& slot = roundtrip::ft4_slot;
    std::vector<float> audio;
    return make_audio(e, BFT8_PROTOCOL_FT4, slot, &audio) && decode_basic(e, BFT8_PROTOCOL_FT4, "ft4", slot, audio);
}

}  // namespace

int main(int argc, char** argv) {
    Library library = nullptr;
    if (const int stop = roundtrip::open_argument(argc, argv, "dll_roundtrip", &library)) return stop;
    Exports e{};
    if (!bind_exports(library, &e)) return 1;
    bool ok = check_texts(e);
    ok = round_trip_ft8(e) && ok;
    ok = round_trip_ft4(e) && ok;
    return ok ? 0 : 1;
}
