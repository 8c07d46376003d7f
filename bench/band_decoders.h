// The decoders the realistic-band benchmark can run, behind one call: audio of one slot (12000 Hz,
// sample 0 at the slot boundary) in, decoded messages with start times relative to the boundary out.
// "basic" and "deep" are the six exports' decoders; "x-basic", "x-deep" and "x-best" are bft8x decoder
// objects, which decode in several passes with subtraction.
#pragma once

#include <string>
#include <vector>

#include "bft8x.h"

namespace bft8_test_band {

struct Decode {
    std::string text;
    float snr, time, freq;  // dB, s (start of the transmission), Hz (tone 0)
    int pass;               // 0 when the decoder does not say
    int ap;                 // BFT8X_AP_* of a bft8x decoder, else 0
};

// Names the benchmark accepts, for the usage text.
std::string decoder_names();
bool decoder_known(int protocol, const std::string& name);
// A few words on what the named decoder runs ("bft8_decode2 depth 3").
std::string decoder_note(const std::string& name, int depth);

// Whether the named decoder runs its own passes (a bft8x object).
bool decoder_is_multipass(const std::string& name);

class Decoder {
public:
    // passes: config.passes of a bft8x object; ignored by the six exports' decoders.
    Decoder(int protocol, const std::string& name, int depth, int passes);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    std::vector<Decode> decode(const std::vector<float>& audio) const;
    // The own and the worked station's callsigns and the contact's state (BFT8X_CONTACT_*) for
    // later decodes of a bft8x decoder; the six exports' decoders ignore them. False when the
    // object refuses them.
    bool set_contact(const std::string& my_call, const std::string& his_call, int state) const;

private:
    int protocol_;
    std::string name_;
    int depth_;
    bft8x_decoder* object_ = nullptr;
};

// The text a receiver shows for `text` (its payload unpacked); empty when it cannot be sent or
// carries a hashed callsign.
std::string shown_text(const std::string& text);

}  // namespace bft8_test_band
