// Round trip through the re-entrant library bft8x, loaded at run time by file name and bound by name:
// two decoder objects, one for FT8 and one for FT4, each decode their own seeded noisy slot (FT8
// with its own and the worked station's callsign set), and the FT8 object decodes its slot again
// after the FT4 one has run, which must give the same records. Every record is printed as one
// tab-separated line, so the run of the Windows build under Wine can be compared with the same
// program over the Linux build.
//
// Usage: dll_objects LIBRARY
// Prints "bound", "version" and one line per record: the tag ("ft8", "ft4", "ft8-again"), snr,
// time, frequency, decoder, pass, ap, i3, n3, the payload in hex and the text. Exit code 0 when
// every export was bound and each object found every message sent to it at its time and
// frequency; 1 otherwise, with the reason on stderr.
#include "bft8x.h"
#include "roundtrip_support.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using roundtrip::Library;
using roundtrip::sample_rate;
using roundtrip::Signal;
using roundtrip::Slot;

// The pointer types follow the header's declarations, so a signature change there cannot go unseen.
struct Exports {
    decltype(&bft8x_version) version;
    decltype(&bft8x_strerror) strerror;
    decltype(&bft8x_config_init_sized) config_init;
    decltype(&bft8x_decoder_create) create;
    decltype(&bft8x_decoder_destroy) destroy;
    decltype(&bft8x_set_calls) set_calls;
    decltype(&bft8x_decode) decode;
    decltype(&bft8x_encode_size) encode_size;
    decltype(&bft8x_encode) encode;
};

bool bind_exports(Library library, Exports* e) {
    return roundtrip::bind_all(
            library, std::pair{"bft8x_version", &e->version}, std::pair{"bft8x_strerror", &e->strerror},
            std::pair{"bft8x_config_init_sized", &e->config_init}, std::pair{"bft8x_decoder_create", &e->create},
            std::pair{"bft8x_decoder_destroy", &e->destroy}, std::pair{"bft8x_set_calls", &e->set_calls},
            std::pair{"bft8x_decode", &e->decode}, std::pair{"bft8x_encode_size", &e->encode_size},
            std::pair{"bft8x_encode", &e->encode});
}

// The slot's noise with its transmissions, starting at the slot boundary; false when one does not
// encode.
bool make_audio(const Exports& e, int protocol, const Slot& slot, std::vector<float>* audio) {
    *audio = roundtrip::noise_of(slot);
    const int size = e.encode_size(protocol, sample_rate);
    if (size < 0) {
        std::fprintf(stderr, "bft8x_encode_size: %s\n", e.strerror(size));
        return false;
    }
    std::vector<float> wave(static_cast<std::size_t>(size));
    for (int i = 0; i < slot.count; ++i) {
        const Signal& signal = slot.signals[i];
        const int n =
                e.encode(nullptr, signal.text, 0, signal.frequency, sample_rate, protocol, wave.data(), size, nullptr);
        if (n <= 0) {
            std::fprintf(stderr, "bft8x_encode \"%s\": %s\n", signal.text, e.strerror(n));
            return false;
        }
        roundtrip::add_signal(signal, wave.data(), n, audio);
    }
    return true;
}

// Decodes a slot with one object, prints its records under a tag and tells whether every sent text
// is among them at its time (within 20 ms) and frequency (within a tenth of a tone step).
bool decode_and_report(const Exports& e, bft8x_decoder* decoder, const char* tag, const Slot& slot,
                       const std::vector<float>& audio, float tone_step) {
    static bft8x_record records[BFT8X_MAX_RECORDS];
    const int n = e.decode(decoder, audio.data(), static_cast<int>(audio.size()), records, BFT8X_MAX_RECORDS, nullptr);
    if (n < 0) {
        std::fprintf(stderr, "%s: bft8x_decode: %s\n", tag, e.strerror(n));
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const bft8x_record& r = records[i];
        char payload[2 * BFT8X_PAYLOAD_BYTES + 1];
        for (int b = 0; b < BFT8X_PAYLOAD_BYTES; ++b) std::snprintf(payload + 2 * b, 3, "%02x", r.payload[b]);
        std::printf("%s\t%.1f\t%.3f\t%.1f\t%d\t%d\t%d\t%d\t%d\t%s\t%s\n", tag, r.snr, r.time, r.freq, r.decoder, r.pass,
                    r.ap, r.i3, r.n3, payload, r.text);
    }
    bool ok = true;
    for (int s = 0; s < slot.count; ++s) {
        const Signal& signal = slot.signals[s];
        bool found = false;
        for (int i = 0; i < n && !found; ++i) {
            found = std::strcmp(records[i].text, signal.text) == 0 &&
                    std::fabs(records[i].time - signal.start_seconds) <= 0.02f &&
                    std::fabs(records[i].freq - signal.frequency) <= 0.1f * tone_step;
        }
        if (!found) {
            std::fprintf(stderr, "%s: \"%s\" not decoded at %.2f s, %.1f Hz\n", tag, signal.text, signal.start_seconds,
                         signal.frequency);
            ok = false;
        }
    }
    return ok;
}

bft8x_decoder* create(const Exports& e, int protocol) {
    bft8x_config config;
    e.config_init(&config, static_cast<int>(sizeof config), protocol);
    config.sample_rate = sample_rate;
    bft8x_decoder* decoder = nullptr;
    const int rc = e.create(&config, &decoder);
    if (rc < 0) std::fprintf(stderr, "bft8x_decoder_create: %s\n", e.strerror(rc));
    return decoder;
}

bool round_trips(const Exports& e) {
    const Slot& ft8 = roundtrip::ft8_slot;
    const Slot& ft4 = roundtrip::ft4_slot;
    std::vector<float> ft8_audio, ft4_audio;
    if (!make_audio(e, BFT8X_FT8, ft8, &ft8_audio) || !make_audio(e, BFT8X_FT4, ft4, &ft4_audio)) return false;
    bft8x_decoder* first = create(e, BFT8X_FT8);
    bft8x_decoder* second = create(e, BFT8X_FT4);
    bool ok = first != nullptr && second != nullptr;
    if (ok) {
        const int rc = e.set_calls(first, "W9XYZ", "K1ABC");
        if (rc < 0) std::fprintf(stderr, "bft8x_set_calls: %s\n", e.strerror(rc));
        ok = rc == 0;
        ok = decode_and_report(e, first, "ft8", ft8, ft8_audio, 6.25f) && ok;
        ok = decode_and_report(e, second, "ft4", ft4, ft4_audio, 20.833f) && ok;
        ok = decode_and_report(e, first, "ft8-again", ft8, ft8_audio, 6.25f) && ok;
    }
    e.destroy(first);
    e.destroy(second);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Library library = nullptr;
    if (const int stop = roundtrip::open_argument(argc, argv, "dll_objects", &library)) return stop;
    Exports e{};
    if (!bind_exports(library, &e)) return 1;
    std::printf("version\t%s\n", e.version());
    return round_trips(e) ? 0 : 1;
}
