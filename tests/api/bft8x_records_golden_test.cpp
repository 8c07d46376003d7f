// The exact records of every bft8x decoder, field by field: FT8 and FT4, each decoder kind, without
// callsigns, with the own callsign, with both and with both and a contact state, in one pass and in
// the default number of passes, on fixed seeded slots. A refactor of the decoders must leave every
// record as it was; floats are written as their bits, so not one of them may move.
//
// To accept a deliberate change of output, regenerate the fixture and review the diff:
//   BFT8_UPDATE_GOLDEN=1 ./bft8x_records_golden_test
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bft8x.h"
#include "busy_slots.h"
#include "golden.h"
#include "slot_synth.h"

namespace bft8_test {
namespace {

// The callsigns a decoder object is given, and the contact state after them.
struct Calls {
    const char* name;
    const char* my_call;
    const char* his_call;
    int contact;
};

const Calls call_choices[] = {
        {"no callsigns", nullptr, nullptr, BFT8X_CONTACT_NONE},
        {"K1ABC", "K1ABC", nullptr, BFT8X_CONTACT_NONE},
        {"K1ABC W9XYZ", "K1ABC", "W9XYZ", BFT8X_CONTACT_NONE},
        {"K1ABC W9XYZ sent report", "K1ABC", "W9XYZ", BFT8X_CONTACT_SENT_REPORT},
};

uint32_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string record_line(const bft8x_record& r) {
    char payload[2 * BFT8X_PAYLOAD_BYTES + 1];
    for (int i = 0; i < BFT8X_PAYLOAD_BYTES; ++i) std::snprintf(payload + 2 * i, 3, "%02x", r.payload[i]);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%.9g %08" PRIx32 " %.9g %08" PRIx32 " %.9g %08" PRIx32 " p%d d%d pass%d ap%d %d.%d %s %s\n", r.snr,
                  bits_of(r.snr), r.time, bits_of(r.time), r.freq, bits_of(r.freq), r.protocol, r.decoder, r.pass, r.ap,
                  r.i3, r.n3, payload, r.text);
    return line;
}

// One section per decoder configuration, each headed by it.
std::string record_sections(const std::vector<float>& slot, int protocol, int sample_rate, float start_time) {
    std::string text;
    const char* decoder_names[] = {"BEST", "BASIC", "DEEP"};
    for (int decoder : {BFT8X_DECODER_BEST, BFT8X_DECODER_BASIC, BFT8X_DECODER_DEEP}) {
        for (const Calls& calls : call_choices) {
            for (int passes : {1, 0}) {
                bft8x_config config;
                bft8x_config_init(&config, protocol);
                config.sample_rate = sample_rate;
                config.start_time = start_time;
                config.decoder = decoder;
                if (passes > 0) config.passes = passes;
                bft8x_decoder* object = nullptr;
                EXPECT_EQ(bft8x_decoder_create(&config, &object), BFT8X_OK);
                if (!object) return text;
                EXPECT_EQ(bft8x_set_calls(object, calls.my_call, calls.his_call), BFT8X_OK);
                EXPECT_EQ(bft8x_set_contact(object, calls.contact), BFT8X_OK);
                std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
                bft8x_decode_info info{};
                info.size = sizeof info;
                const int n = bft8x_decode(object, slot.data(), static_cast<int>(slot.size()), records.data(),
                                           BFT8X_MAX_RECORDS, &info);
                bft8x_decoder_destroy(object);
                char head[160];
                std::snprintf(head, sizeof head, "== %s, %s, passes %d: %d records, %d passes, %d candidates\n",
                              decoder_names[decoder], calls.name, config.passes, n, info.passes, info.candidates);
                text += head;
                for (int i = 0; i < n; ++i) text += record_line(records[i]);
            }
        }
    }
    return text;
}

// A busy slot with the worked station's weak replies to the own callsign among its signals, so that
// every kind of a-priori decode can appear.
std::vector<float> slot_with_replies(const BusySlot& busy, float first_freq, float step_freq) {
    std::vector<SlotSignal> signals = busy.signals;
    const char* texts[] = {"K1ABC W9XYZ RR73", "K1ABC W9XYZ -15", "K1ABC W9XYZ R-09", "K1ABC G4XYZ JO01",
                           "CQ DX W9XYZ EN37"};
    const float snr[] = {-24.5f, -23.5f, -24.0f, -22.5f, -22.5f};
    for (int i = 0; i < 5; ++i)
        signals.push_back({texts[i], first_freq + step_freq * static_cast<float>(i), 0.05f * static_cast<float>(i),
                           busy.setup.protocol == 0 ? snr[i] : snr[i] + 3.5f});
    return make_slot(busy.setup, signals);
}

TEST(Bft8xRecordsGolden, Ft8) {
    compare_with_golden(record_sections(slot_with_replies(busy_ft8_slot(), 430.0f, 507.3f), BFT8X_FT8, 12000, 0.0f),
                        "bft8x_records_ft8.txt");
}

TEST(Bft8xRecordsGolden, Ft4) {
    compare_with_golden(record_sections(slot_with_replies(busy_ft4_slot(), 470.0f, 503.1f), BFT8X_FT4, 12000, 0.0f),
                        "bft8x_records_ft4.txt");
}

// Replies to K1ABC too weak for the plain passes alone, so that every kind of a-priori decode appears.
TEST(Bft8xRecordsGolden, Ft8WeakReplies) {
    SlotSetup setup;
    setup.seed = 0x5eed0d2;
    const char* texts[] = {"K1ABC W9XYZ RRR",  "K1ABC W9XYZ RR73", "K1ABC W9XYZ 73",  "K1ABC W9XYZ -15",
                           "K1ABC W9XYZ R-09", "K1ABC G4XYZ JO01", "CQ DX W9XYZ EN37"};
    const float snr[] = {-23.0f, -24.0f, -24.5f, -22.5f, -23.5f, -21.5f, -21.0f};
    std::vector<SlotSignal> signals;
    for (int i = 0; i < 7; ++i)
        signals.push_back({texts[i], 480.0f + 407.3f * static_cast<float>(i), 0.05f * static_cast<float>(i), snr[i]});
    compare_with_golden(record_sections(make_slot(setup, signals), BFT8X_FT8, 12000, 0.0f),
                        "bft8x_records_ft8_replies.txt");
}

// At 48000 Hz from before the slot boundary: the resampler and the wider search of early audio.
TEST(Bft8xRecordsGolden, Ft8Early48k) {
    SlotSetup setup;
    setup.sample_rate = 48000;
    setup.seconds = 16.0f;
    setup.seed = 0x77a1e5;
    const std::vector<SlotSignal> signals = {{"CQ K1ABC FN42", 1000.0f, 0.3f, -10.0f},
                                             {"K1ABC W9XYZ -12", 1500.0f, -1.4f, -16.0f},
                                             {"W9XYZ K1ABC R-07", 2100.0f, 2.6f, -14.0f}};
    const std::vector<float> slot = make_slot(setup, signals);
    compare_with_golden(record_sections(slot, BFT8X_FT8, 48000, -0.8f), "bft8x_records_ft8_early.txt");
}

}  // namespace
}  // namespace bft8_test
