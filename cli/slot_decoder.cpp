#include "slot_decoder.h"

#include "audio_file.h"
#include "decode_run.h"

namespace bft8_cli {

namespace {

// The basic decoder reports a start one symbol period after the true one.
double basic_time_lag(bool ft4) { return ft4 ? 0.048 : 0.16; }

}  // namespace

bool slot_decoder_create(SlotDecoder& decoder, const SlotDecoderSetup& setup, std::string& error) {
    if (!setup.his_call.empty() && setup.my_call.empty()) {
        error = "--his-call needs --my-call";
        return false;
    }
    decoder.setup = setup;
    return true;
}

void slot_decoder_destroy(SlotDecoder& decoder) { decoder = SlotDecoder{}; }

bool decode_slot(SlotDecoder& decoder, const std::vector<float>& window, std::vector<SlotDecode>& decodes,
                 std::string& error) {
    const SlotDecoderSetup& s = decoder.setup;
    DecodeOptions options;
    options.ft4 = s.ft4;
    options.deep = !s.ft4;
    options.depth = s.effort;
    options.my_call = s.my_call;
    options.his_call = s.his_call;
    Audio audio;
    audio.samples = window;
    audio.sample_rate = s.sample_rate;
    std::vector<DecodeLine> lines;
    if (!decode_audio(audio, options, lines, error)) return false;
    decodes.clear();
    const double lag = options.deep ? 0.0 : basic_time_lag(s.ft4);
    for (const DecodeLine& l : lines) {
        SlotDecode d;
        d.snr = l.snr;
        d.dt = l.time - lag + s.start_time - 0.5;
        d.freq = l.freq;
        d.ap = l.ap;
        d.text = l.text;
        decodes.push_back(d);
    }
    return true;
}

}  // namespace bft8_cli
