#include "band_decoders.h"

#include <cstdio>
#include <cstring>

#include "bft8.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "payload/unpack.h"

namespace bft8_test_band {

namespace {

// Lines "snr\ttime\tfreq\ttext[\tmarker]\n" of the text exports; time_offset turns the line's time
// into the start of the transmission.
std::vector<Decode> parse_lines(const char* out, float time_offset) {
    std::vector<Decode> decodes;
    for (const char* line = out; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) break;
        Decode d{};
        int used = 0;
        if (std::sscanf(line, "%f\t%f\t%f\t%n", &d.snr, &d.time, &d.freq, &used) == 3 && used > 0) {
            const char* text = line + used;
            const char* tab = static_cast<const char*>(std::memchr(text, '\t', static_cast<size_t>(end - text)));
            d.text.assign(text, static_cast<size_t>((tab ? tab : end) - text));
            d.time += time_offset;
            decodes.push_back(d);
        }
        line = end + 1;
    }
    return decodes;
}

}  // namespace

std::string decoder_names() { return " basic (bft8_decode) deep (bft8_decode2, FT8)"; }

bool decoder_known(int protocol, const std::string& name) {
    return name == "basic" || (name == "deep" && protocol == 0);
}

std::string decoder_note(const std::string& name, int depth) {
    if (name == "basic") return " (bft8_decode)";
    return " (bft8_decode2 depth " + std::to_string(depth) + ")";
}

Decoder::Decoder(int protocol, const std::string& name, int depth) : protocol_(protocol), name_(name), depth_(depth) {}

std::vector<Decode> Decoder::decode(const std::vector<float>& audio) const {
    std::vector<char> out(16384);
    int n = static_cast<int>(audio.size());
    if (name_ == "basic") {
        bft8_decode(audio.data(), n, 12000, protocol_, out.data(), static_cast<int>(out.size()));
        // The basic decoder's time is one symbol period after the start.
        return parse_lines(out.data(), protocol_ == 0 ? -0.16f : -0.048f);
    }
    bft8_decode2(audio.data(), n, nullptr, nullptr, depth_, out.data(), static_cast<int>(out.size()));
    return parse_lines(out.data(), 0.0f);
}

std::string shown_text(const std::string& text) {
    uint8_t payload[10];
    if (bft8::payload_pack(text.c_str(), &bft8::library_hash_ops, payload) != 0) return "";
    char shown[bft8::unpack_text_bytes];
    bft8::UnpackInfo info;
    if (bft8::payload_unpack(payload, &bft8::library_hash_ops, shown, &info) != 0) return "";
    // A hashed callsign shows as "<...>" to a receiver that has not heard it in full: left out.
    if (std::strchr(shown, '<')) return "";
    return shown;
}

}  // namespace bft8_test_band
