/*
 * Gives the benchmark one interface to two kinds of decoder: the text exports bft8_decode and
 * bft8_decode2, whose output is parsed line by line, and bft8x objects, which return records. The
 * name given to the constructor settles the kind, and from then on object_ being null or not
 * selects the path in decode and set_contact. Both paths yield the same Decode list. The name
 * helpers decide what a command line may ask for, and shown_text passes a message through the
 * packer and back.
 */
#include "band_decoders.h"

#include <cstdio>
#include <cstdlib>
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
        // Text after the last newline is dropped as an incomplete line.
        if (!end) break;
        // The line's marker is not stored; score_decoder puts its own loop count in place of a
        // pass that is not positive.
        Decode d{};
        int used = 0;
        // sscanf does not count %n in its result, so used is tested as well: it stays 0 unless
        // matching got as far as the text.
        if (std::sscanf(line, "%f\t%f\t%f\t%n", &d.snr, &d.time, &d.freq, &used) == 3 && used > 0) {
            const char* text = line + used;
            // The search is bounded by the line's end, so that a line without a marker cannot pick
            // up a tab from the next one.
            const char* tab = static_cast<const char*>(std::memchr(text, '\t', static_cast<size_t>(end - text)));
            d.text.assign(text, static_cast<size_t>((tab ? tab : end) - text));
            d.time += time_offset;
            decodes.push_back(d);
        }
        line = end + 1;
    }
    return decodes;
}

// Any name but the first two gives BEST, so callers check decoder_is_multipass first, as the
// constructor does.
int bft8x_kind(const std::string& name) {
    if (name == "x-basic") return BFT8X_DECODER_BASIC;
    if (name == "x-deep") return BFT8X_DECODER_DEEP;
    return BFT8X_DECODER_BEST;
}

}  // namespace

std::string decoder_names() {
    return " basic (bft8_decode) deep (bft8_decode2, FT8) x-basic x-deep x-best (bft8x objects)";
}

bool decoder_is_multipass(const std::string& name) { return name == "x-basic" || name == "x-deep" || name == "x-best"; }

// "deep" is limited to protocol 0 because decode passes no protocol to bft8_decode2.
bool decoder_known(int protocol, const std::string& name) {
    return name == "basic" || (name == "deep" && protocol == 0) || decoder_is_multipass(name);
}

std::string decoder_note(const std::string& name, int depth) {
    if (name == "basic") return " (bft8_decode)";
    if (name == "deep") return " (bft8_decode2 depth " + std::to_string(depth) + ")";
    return " (bft8x effort " + std::to_string(depth) + ")";
}

// For "basic" and "deep" no object is created and passes has no effect. A failed creation ends the
// process, so a bft8x name never falls through to the text exports.
Decoder::Decoder(int protocol, const std::string& name, int depth, int passes)
    : protocol_(protocol), name_(name), depth_(depth) {
    if (!decoder_is_multipass(name)) return;
    bft8x_config config;
    bft8x_config_init(&config, protocol == 0 ? BFT8X_FT8 : BFT8X_FT4);
    config.sample_rate = 12000;
    config.decoder = bft8x_kind(name);
    config.effort = depth;
    config.passes = passes;
    if (bft8x_decoder_create(&config, &object_) != BFT8X_OK) {
        std::fprintf(stderr, "bft8x_decoder_create failed\n");
        std::exit(1);
    }
}

Decoder::~Decoder() { bft8x_decoder_destroy(object_); }

std::vector<Decode> Decoder::decode(const std::vector<float>& audio) const {
    int n = static_cast<int>(audio.size());
    if (object_) {
        std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
        int count = bft8x_decode(object_, audio.data(), n, records.data(), BFT8X_MAX_RECORDS, nullptr);
        std::vector<Decode> decodes;
        // A negative count skips the loop and gives an empty list, the same as no decodes.
        for (int i = 0; i < count; ++i)
            decodes.push_back({records[i].text, records[i].snr, records[i].time, records[i].freq, records[i].pass,
                               records[i].ap});
        return decodes;
    }
    std::vector<char> out(16384);
    if (name_ == "basic") {
        bft8_decode(audio.data(), n, 12000, protocol_, out.data(), static_cast<int>(out.size()));
        // The basic decoder's time is one symbol period after the start.
        return parse_lines(out.data(), protocol_ == 0 ? -0.16f : -0.048f);
    }
    bft8_decode2(audio.data(), n, nullptr, nullptr, depth_, out.data(), static_cast<int>(out.size()));
    return parse_lines(out.data(), 0.0f);
}

// Without an object there is nothing to set, and that counts as success. The state is set only
// once the callsigns have been accepted.
bool Decoder::set_contact(const std::string& my_call, const std::string& his_call, int state) const {
    if (!object_) return true;
    return bft8x_set_calls(object_, my_call.c_str(), his_call.c_str()) == BFT8X_OK &&
           bft8x_set_contact(object_, state) == BFT8X_OK;
}

// Returns the message as it reads after packing to 10 bytes and unpacking, which may differ from
// the input; an empty result means it could not be used.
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
