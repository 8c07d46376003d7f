// The decoder behind `bft8 listen`: one object per listening session, used by its decoding thread
// only, that turns one slot window of audio into decodes with times relative to the slot.
#pragma once

#include <string>
#include <vector>

#include "decode_run.h"

namespace bft8_cli {

struct SlotDecoderSetup {
    bool ft4 = false;
    int sample_rate = 12000;
    double start_time = 0;  // s of the window's first sample relative to the slot boundary
    DecoderChoice decoder = DecoderChoice::best;
    int effort = 3;                    // 1..3
    std::string my_call, his_call;     // "" for none; his_call only with my_call
    int contact = BFT8X_CONTACT_NONE;  // where the contact with his_call stands
};

struct SlotDecode {
    double snr = 0;
    double dt = 0;    // s from the nominal start, 0.5 s after the boundary
    double freq = 0;  // Hz of tone 0
    int ap = 0;       // 0 from the signal alone, else what was assumed (1 own call, 2 both, 3 reply, 4 CQ)
    std::string text;
};

struct SlotDecoder {
    SlotDecoderSetup setup;
    DecodeRun run;  // one bft8x object for the session, so its callsign table spans the slots
};

// False with a reason when the setup cannot be decoded with (a rate or callsign refused).
bool slot_decoder_create(SlotDecoder& decoder, const SlotDecoderSetup& setup, std::string& error);
void slot_decoder_destroy(SlotDecoder& decoder);

// Decodes one window, strongest first. False with a reason when the decoder could not run.
bool decode_slot(SlotDecoder& decoder, const std::vector<float>& window, std::vector<SlotDecode>& decodes,
                 std::string& error);

}  // namespace bft8_cli
