/*
 * Keeps one decoder run going across successive slot windows. Creation checks the callsigns,
 * starts the run and keeps the setup; each decode then resamples the window if the run works at
 * another rate, and turns the raw records into slot-relative decodes. Creation must succeed before
 * the first decode.
 */
#include "slot_decoder.h"

#include "resample.h"

namespace bft8_cli {

bool slot_decoder_create(SlotDecoder& decoder, const SlotDecoderSetup& setup, std::string& error) {
    if (!check_calls(setup.my_call, setup.his_call, error)) return false;
    DecodeOptions options;
    options.ft4 = setup.ft4;
    options.decoder = setup.decoder;
    options.effort = setup.effort;
    options.my_call = setup.my_call;
    options.his_call = setup.his_call;
    options.contact = setup.contact;
    options.start_time = setup.start_time;
    if (!start_run(decoder.run, options, decode_rate(setup.sample_rate), error)) return false;
    // Kept only once the run has started, because decode_slot compares its sample_rate with the
    // run's.
    decoder.setup = setup;
    return true;
}

void slot_decoder_destroy(SlotDecoder& decoder) {
    bft8x_decoder_destroy(decoder.run.decoder);
    decoder.run.decoder = nullptr;
    decoder.setup = SlotDecoderSetup{};
}

bool decode_slot(SlotDecoder& decoder, const std::vector<float>& window, std::vector<SlotDecode>& decodes,
                 std::string& error) {
    decodes.clear();
    // Points at the caller's window, so nothing is copied when the rates already agree.
    const std::vector<float>* audio = &window;
    std::vector<float> converted;
    if (decoder.run.rate != decoder.setup.sample_rate) {
        if (!resample(window, decoder.setup.sample_rate, decoder.run.rate, converted, error)) return false;
        audio = &converted;
    }
    std::vector<bft8x_record> records;
    if (!decode_slot(decoder.run, *audio, records, error)) return false;
    for (const bft8x_record& r : records) {
        SlotDecode d;
        d.snr = r.snr;
        // A record time of 0.7 s becomes a dt of 0.2 s.
        d.dt = r.time - 0.5;  // records give the start after the slot boundary; on time is 0.5 s
        d.freq = r.freq;
        d.ap = r.ap;
        d.text = r.text;
        decodes.push_back(d);
    }
    return true;
}

}  // namespace bft8_cli
