// bft8x decoder objects through the public headers: on the busy slots an object finds exactly what
// bft8_decode and bft8_decode2 find, with the same figures; records give the transmission start
// relative to the slot boundary, tone 0 and a 2500 Hz SNR at every rate and start time; bad
// configurations and arguments are refused with their own codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bft8.h"
#include "bft8x.h"
#include "busy_slots.h"
#include "slot_synth.h"

namespace bft8_test {
namespace {

// One decoded message as both interfaces can give it.
struct Found {
    std::string text;
    float snr;
    float time;  // s from the first sample: the line's time, the record's time
    float freq;
    int ap;  // BFT8X_AP_*
};

// Parses "%.1f\t%.4f\t%.3f\t%s[\ta1|\ta2|\ta3]\n" lines.
std::vector<Found> parse_export_lines(const char* out) {
    std::vector<Found> found;
    const std::string all = out;
    size_t begin = 0;
    for (size_t end; (end = all.find('\n', begin)) != std::string::npos; begin = end + 1) {
        std::string line = all.substr(begin, end - begin);
        Found f{};
        size_t tabs[3];
        size_t pos = 0;
        for (size_t& t : tabs) {
            t = line.find('\t', pos);
            pos = t + 1;
        }
        f.snr = std::stof(line.substr(0, tabs[0]));
        f.time = std::stof(line.substr(tabs[0] + 1, tabs[1] - tabs[0] - 1));
        f.freq = std::stof(line.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1));
        f.text = line.substr(tabs[2] + 1);
        f.ap = BFT8X_AP_NONE;
        const size_t marker = f.text.find('\t');
        if (marker != std::string::npos) {
            f.ap = f.text.substr(marker) == "\ta1"   ? BFT8X_AP_MY_CALL
                   : f.text.substr(marker) == "\ta2" ? BFT8X_AP_BOTH_CALLS
                                                     : BFT8X_AP_REPLY;
            f.text.resize(marker);
        }
        found.push_back(f);
    }
    return found;
}

bft8x_config config_for(int protocol, int decoder, int effort = 3) {
    bft8x_config config;
    bft8x_config_init(&config, protocol);
    config.decoder = decoder;
    config.effort = effort;
    config.passes = 1;  // the six exports subtract nothing
    return config;
}

std::vector<bft8x_record> decode_records(const bft8x_config& config, const std::vector<float>& audio,
                                         const char* my_call = nullptr, const char* his_call = nullptr) {
    bft8x_decoder* decoder = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    if (!decoder) return {};
    EXPECT_EQ(bft8x_set_calls(decoder, my_call, his_call), BFT8X_OK);
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    bft8x_decode_info info;
    info.size = sizeof info;
    const int n = bft8x_decode(decoder, audio.data(), static_cast<int>(audio.size()), records.data(), BFT8X_MAX_RECORDS,
                               &info);
    bft8x_decoder_destroy(decoder);
    EXPECT_GE(n, 0) << bft8x_strerror(n);
    EXPECT_EQ(info.truncated, 0);
    EXPECT_EQ(info.out_of_time, 0);
    records.resize(n > 0 ? n : 0);
    return records;
}

std::vector<float> busy_audio(int protocol, int rate = 12000) {
    const BusySlot& busy = protocol == BFT8X_FT4 ? busy_ft4_slot() : busy_ft8_slot();
    SlotSetup setup = busy.setup;
    setup.sample_rate = rate;
    return make_slot(setup, busy.signals);
}

struct ParityCase {
    const char* name;
    int protocol;
    int decoder;  // BASIC: bft8_decode; DEEP: bft8_decode2
    int rate;     // bft8_decode's sample rate; bft8_decode2 takes 12000 Hz alone
    int effort;   // bft8_decode2's depth
    const char* my_call;
    const char* his_call;
};

const ParityCase parity_cases[] = {
        {"basic FT8", BFT8X_FT8, BFT8X_DECODER_BASIC, 12000, 3, nullptr, nullptr},
        {"basic FT8 with callsigns", BFT8X_FT8, BFT8X_DECODER_BASIC, 12000, 3, "K1ABC", "W9XYZ"},
        {"basic FT4", BFT8X_FT4, BFT8X_DECODER_BASIC, 12000, 3, nullptr, nullptr},
        {"basic FT8 at 48000 Hz", BFT8X_FT8, BFT8X_DECODER_BASIC, 48000, 3, nullptr, nullptr},
        {"basic FT4 at 44100 Hz", BFT8X_FT4, BFT8X_DECODER_BASIC, 44100, 3, nullptr, nullptr},
        {"deep FT8 effort 1", BFT8X_FT8, BFT8X_DECODER_DEEP, 12000, 1, nullptr, nullptr},
        {"deep FT8 effort 2", BFT8X_FT8, BFT8X_DECODER_DEEP, 12000, 2, nullptr, nullptr},
        {"deep FT8 effort 3", BFT8X_FT8, BFT8X_DECODER_DEEP, 12000, 3, nullptr, nullptr},
        {"deep FT8 my call", BFT8X_FT8, BFT8X_DECODER_DEEP, 12000, 3, "K1ABC", nullptr},
        {"deep FT8 both calls", BFT8X_FT8, BFT8X_DECODER_DEEP, 12000, 3, "K1ABC", "W9XYZ"},
        {"deep FT8 both calls effort 1", BFT8X_FT8, BFT8X_DECODER_DEEP, 12000, 1, "W9XYZ", "K1ABC"},
};

// The same messages with the same figures: SNR and frequency as the lines print them, the time less
// the one symbol period the basic decoder's lines add, FT4's SNR referred to 2500 Hz, the a-priori
// kind as the deep decoder's marker.
TEST(Bft8xDecode, FindsExactlyWhatTheSixExportsFindOnTheBusySlots) {
    std::vector<char> out(20000);
    for (const ParityCase& c : parity_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> audio = busy_audio(c.protocol, c.rate);
        const int samples = static_cast<int>(audio.size());
        const int lines = c.decoder == BFT8X_DECODER_BASIC
                                  ? bft8_decode(audio.data(), samples, c.rate, c.protocol, out.data(),
                                                static_cast<int>(out.size()))
                                  : bft8_decode2(audio.data(), samples, c.my_call, c.his_call, c.effort, out.data(),
                                                 static_cast<int>(out.size()));
        std::vector<Found> expected = parse_export_lines(out.data());
        ASSERT_EQ(static_cast<int>(expected.size()), lines);
        ASSERT_GT(lines, 10);

        bft8x_config config = config_for(c.protocol, c.decoder, c.effort);
        config.sample_rate = c.rate;
        const std::vector<bft8x_record> records = decode_records(config, audio, c.my_call, c.his_call);
        ASSERT_EQ(records.size(), expected.size());
        const float symbol = c.protocol == BFT8X_FT4 ? 0.048f : 0.16f;
        const float snr_offset = c.protocol == BFT8X_FT4 ? 5.2287874f : 0.0f;
        for (size_t i = 0; i < records.size(); ++i) {
            const bft8x_record& r = records[i];
            if (i > 0) EXPECT_GE(records[i - 1].snr, r.snr) << "strongest first";
            auto match =
                    std::find_if(expected.begin(), expected.end(), [&](const Found& f) { return f.text == r.text; });
            ASSERT_NE(match, expected.end()) << r.text;
            EXPECT_NEAR(r.snr - snr_offset, match->snr, 0.051f) << r.text;
            EXPECT_NEAR(r.freq, match->freq, 0.0006f) << r.text;
            const float line_time = c.decoder == BFT8X_DECODER_BASIC ? r.time + symbol : r.time;
            EXPECT_NEAR(line_time, match->time, 0.0001f) << r.text;
            EXPECT_EQ(r.ap, match->ap) << r.text;
            EXPECT_EQ(r.protocol, c.protocol);
            EXPECT_EQ(r.decoder, c.decoder);
            EXPECT_EQ(r.pass, 1);
            char text[BFT8X_TEXT_SIZE];
            int i3 = -1, n3 = -1;
            ASSERT_EQ(bft8x_unpack(nullptr, r.payload, text, &i3, &n3), BFT8X_OK);
            EXPECT_EQ(i3, r.i3);
            EXPECT_EQ(n3, r.n3);
            expected.erase(match);  // each message once
        }
    }
}

// A slot of noiseless transmissions at a rate and start time: each starts `lead` s after the slot
// boundary (0.5 s is on time); sample 0 of the audio is at start_time.
struct TimedSignal {
    const char* text;
    float freq;
    float lead;
};

std::vector<float> noiseless_slot(int protocol, int rate, float start_time, float seconds,
                                  const std::vector<TimedSignal>& signals) {
    SlotSetup setup;
    setup.sample_rate = rate;
    setup.protocol = protocol;
    setup.seconds = seconds;
    setup.noise_sigma = 0.0f;
    std::vector<SlotSignal> slot_signals;
    for (const TimedSignal& s : signals) slot_signals.push_back({s.text, s.freq, s.lead - start_time, 0.0f});
    return make_slot(setup, slot_signals);
}

struct TimeCase {
    int protocol;
    int decoder;
    int rate;
    float start_time;
    int passes;            // 1: the decoder's own estimates; more: refined on the signal model
    float time_tolerance;  // s
};

// The basic decoder places a transmission on its grid of half a symbol when it decodes in one pass:
// 80 ms in FT8, 24 ms in FT4; the deep decoders refine the start to a few ms, and so does the
// signal model of a decode in more than one pass.
constexpr float ft8_basic_grid_tolerance = 0.0401f;

// The record's time is the transmission start relative to the slot boundary and its frequency is
// tone 0, whichever decoder, rate and start of the audio.
TEST(Bft8xDecode, RecordsGiveTheTransmissionStartAndToneZero) {
    const TimeCase cases[] = {
            {BFT8X_FT8, BFT8X_DECODER_BASIC, 12000, 0.0f, 1, ft8_basic_grid_tolerance},
            {BFT8X_FT8, BFT8X_DECODER_BASIC, 48000, -0.7f, 1, ft8_basic_grid_tolerance},
            {BFT8X_FT8, BFT8X_DECODER_BASIC, 44100, 0.3f, 1, ft8_basic_grid_tolerance},
            {BFT8X_FT8, BFT8X_DECODER_DEEP, 12000, 0.0f, 1, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_DEEP, 48000, -0.7f, 1, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_DEEP, 44100, 0.3f, 1, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_DEEP, 44100, -1.3f, 1, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_BASIC, 12000, 0.0f, 1, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_BASIC, 48000, -0.45f, 1, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_BASIC, 44100, 0.2f, 1, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_DEEP, 12000, 0.0f, 1, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_DEEP, 48000, -0.45f, 1, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_DEEP, 44100, 0.2f, 1, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_DEEP, 48000, -12.0f, 1, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_BEST, 12000, 0.0f, 1, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_BEST, 44100, -1.3f, 1, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_BEST, 48000, -0.45f, 1, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_BASIC, 12000, 0.0f, 3, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_BASIC, 48000, -0.7f, 3, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_BASIC, 44100, 0.3f, 3, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_BASIC, 44100, 0.2f, 3, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_DEEP, 44100, -1.3f, 3, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_DEEP, 48000, -0.45f, 3, 0.020f},
            {BFT8X_FT8, BFT8X_DECODER_BEST, 48000, -0.7f, 3, 0.020f},
            {BFT8X_FT4, BFT8X_DECODER_BEST, 12000, 0.0f, 3, 0.020f},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.protocol == BFT8X_FT4 ? "FT4" : "FT8") << " decoder " << c.decoder << " at " << c.rate
                     << " Hz from " << c.start_time << " s, passes " << c.passes);
        const bool ft4 = c.protocol == BFT8X_FT4;
        const float bin = ft4 ? 20.833f : 6.25f;
        const std::vector<TimedSignal> signals = ft4 ? std::vector<TimedSignal>{{"CQ K1ABC FN42", 612.0f, 0.5f},
                                                                                {"W9XYZ K1ABC -11", 1207.3f, 0.77f},
                                                                                {"K1ABC W9XYZ RR73", 2043.9f, 0.21f}}
                                                     : std::vector<TimedSignal>{{"CQ K1ABC FN42", 612.0f, 0.5f},
                                                                                {"W9XYZ K1ABC -11", 1207.3f, 1.62f},
                                                                                {"K1ABC W9XYZ RR73", 2043.9f, 0.04f}};
        const float slot = ft4 ? 7.5f : 15.0f;
        bft8x_config config = config_for(c.protocol, c.decoder);
        config.passes = c.passes;
        config.sample_rate = c.rate;
        config.start_time = c.start_time;
        const std::vector<bft8x_record> records = decode_records(
                config, noiseless_slot(c.protocol, c.rate, c.start_time, slot + 1.0f - c.start_time, signals));
        ASSERT_EQ(records.size(), signals.size());
        for (const TimedSignal& s : signals) {
            auto r = std::find_if(records.begin(), records.end(),
                                  [&](const bft8x_record& x) { return std::strcmp(x.text, s.text) == 0; });
            ASSERT_NE(r, records.end()) << s.text;
            EXPECT_NEAR(r->time, s.lead, c.time_tolerance) << s.text;
            EXPECT_NEAR(r->freq, s.freq, c.passes > 1 ? 0.5f : 0.25f * bin) << s.text;
        }
    }
}

struct ClockCase {
    int decoder;
    int rate;
    float start_time;  // of the audio, s after the slot boundary
    int passes;
    float time_tolerance;  // s
    float freq_tolerance;  // Hz
};

// The basic decoder's grid in one pass: half a tone spacing.
constexpr float ft8_basic_grid_hz = 3.125f;

// FT8 transmissions from clocks 2.4 and 1.8 s early and late in audio that begins before the slot
// boundary: every decoder finds each at its own start time. The earliest starts 1.9 s before the
// boundary, the latest ends 15.54 s after it; the window the decoders keep begins 2.3 s before it.
TEST(Bft8xDecode, Ft8ClocksOffByUpTo2Point5SecondsEitherWay) {
    const ClockCase cases[] = {
            {BFT8X_DECODER_BEST, 12000, -3.0f, 1, 0.020f, 1.0f},
            {BFT8X_DECODER_BEST, 12000, -3.0f, 3, 0.020f, 1.0f},
            {BFT8X_DECODER_BEST, 44100, -2.5f, 3, 0.020f, 1.0f},
            {BFT8X_DECODER_DEEP, 12000, -3.0f, 1, 0.020f, 1.0f},
            {BFT8X_DECODER_DEEP, 48000, -3.0f, 3, 0.020f, 1.0f},
            {BFT8X_DECODER_DEEP, 12000, -2.0f, 1, 0.020f, 1.0f},
            // The earliest transmission starts 0.9 s before the audio: its first six symbols are lost,
            // and its start lies before sample 0 for the subtraction and the plausibility test.
            {BFT8X_DECODER_BEST, 12000, -1.0f, 3, 0.020f, 1.0f},
            {BFT8X_DECODER_DEEP, 12000, -1.0f, 3, 0.020f, 1.0f},
            {BFT8X_DECODER_BASIC, 12000, -3.0f, 1, ft8_basic_grid_tolerance, ft8_basic_grid_hz},
            {BFT8X_DECODER_BASIC, 48000, -3.0f, 3, 0.020f, 1.0f},
    };
    const std::vector<TimedSignal> signals = {{"CQ K1ABC FN42", 612.0f, 0.5f - 2.4f},
                                              {"W9XYZ K1ABC -11", 1207.3f, 0.5f - 1.8f},
                                              {"K1ABC W9XYZ RR73", 1843.9f, 0.5f + 1.8f},
                                              {"CQ G4ABC IO91", 2431.2f, 0.5f + 2.4f}};
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "decoder " << c.decoder << " at " << c.rate << " Hz from " << c.start_time
                                          << " s, passes " << c.passes);
        SlotSetup setup;
        setup.sample_rate = c.rate;
        setup.seconds = 16.0f - c.start_time;
        setup.seed = 7;
        std::vector<SlotSignal> slot_signals;
        for (const TimedSignal& s : signals) slot_signals.push_back({s.text, s.freq, s.lead - c.start_time, -12.0f});
        bft8x_config config = config_for(BFT8X_FT8, c.decoder);
        config.passes = c.passes;
        config.sample_rate = c.rate;
        config.start_time = c.start_time;
        const std::vector<bft8x_record> records = decode_records(config, make_slot(setup, slot_signals));
        EXPECT_EQ(records.size(), signals.size());
        for (const TimedSignal& s : signals) {
            auto r = std::find_if(records.begin(), records.end(),
                                  [&](const bft8x_record& x) { return std::strcmp(x.text, s.text) == 0; });
            if (r == records.end()) {
                ADD_FAILURE() << "missing: " << s.text;
                continue;
            }
            EXPECT_NEAR(r->time, s.lead, c.time_tolerance) << s.text;
            EXPECT_NEAR(r->freq, s.freq, c.freq_tolerance) << s.text;
        }
    }
}

// SNR in the 2500 Hz sense for every decoder of both protocols (FT4's wider bins accounted for):
// signals at known SNRs in noise, weak enough for the decoders' own estimates, on and off their grids.
TEST(Bft8xDecode, SnrIsReferredTo2500Hz) {
    const std::vector<SlotSignal> signals = {{"CQ K1ABC FN42", 500.0f, 0.5f, -14.0f},
                                             {"W9XYZ K1ABC -11", 1207.3f, 0.62f, -8.0f},
                                             {"K1ABC W9XYZ RR73", 2043.9f, 0.21f, -11.0f}};
    for (int protocol : {BFT8X_FT8, BFT8X_FT4}) {
        SlotSetup setup;
        setup.protocol = protocol;
        setup.seconds = protocol == BFT8X_FT4 ? 7.5f : 15.0f;
        setup.seed = 0x5a12;
        const std::vector<float> audio = make_slot(setup, signals);
        for (int decoder : {BFT8X_DECODER_BASIC, BFT8X_DECODER_DEEP, BFT8X_DECODER_BEST}) {
            for (int passes : {1, 3}) {
                SCOPED_TRACE(::testing::Message()
                             << "protocol " << protocol << " decoder " << decoder << " passes " << passes);
                bft8x_config config = config_for(protocol, decoder);
                config.passes = passes;
                const std::vector<bft8x_record> records = decode_records(config, audio);
                ASSERT_EQ(records.size(), signals.size());
                for (const SlotSignal& s : signals) {
                    auto r = std::find_if(records.begin(), records.end(),
                                          [&](const bft8x_record& x) { return s.text == x.text; });
                    ASSERT_NE(r, records.end()) << s.text;
                    // One pass keeps the decoder's estimate; more measure the signal model's amplitude.
                    EXPECT_NEAR(r->snr, s.snr_db, passes > 1 ? 1.0f : 2.0f) << s.text;
                }
            }
        }
    }
}

TEST(Bft8xDecode, RefusesBadConfigurationsAndArguments) {
    struct ConfigCase {
        const char* name;
        void (*change)(bft8x_config&);
        int expected;
    };
    const ConfigCase cases[] = {
            {"protocol 2", [](bft8x_config& c) { c.protocol = 2; }, BFT8X_E_ARGUMENT},
            {"protocol -1", [](bft8x_config& c) { c.protocol = -1; }, BFT8X_E_ARGUMENT},
            {"decoder 3", [](bft8x_config& c) { c.decoder = 3; }, BFT8X_E_ARGUMENT},
            {"decoder -1", [](bft8x_config& c) { c.decoder = -1; }, BFT8X_E_ARGUMENT},
            {"effort 0", [](bft8x_config& c) { c.effort = 0; }, BFT8X_E_ARGUMENT},
            {"effort 4", [](bft8x_config& c) { c.effort = 4; }, BFT8X_E_ARGUMENT},
            {"passes 0", [](bft8x_config& c) { c.passes = 0; }, BFT8X_E_ARGUMENT},
            {"passes 9", [](bft8x_config& c) { c.passes = 9; }, BFT8X_E_ARGUMENT},
            {"budget -1", [](bft8x_config& c) { c.time_budget_ms = -1; }, BFT8X_E_ARGUMENT},
            {"start -15.1", [](bft8x_config& c) { c.start_time = -15.1f; }, BFT8X_E_ARGUMENT},
            {"start 15.1", [](bft8x_config& c) { c.start_time = 15.1f; }, BFT8X_E_ARGUMENT},
            {"start NaN", [](bft8x_config& c) { c.start_time = NAN; }, BFT8X_E_ARGUMENT},
            {"freq_min NaN", [](bft8x_config& c) { c.freq_min = NAN; }, BFT8X_E_ARGUMENT},
            {"freq_max infinite", [](bft8x_config& c) { c.freq_max = INFINITY; }, BFT8X_E_ARGUMENT},
            {"freq_min negative", [](bft8x_config& c) { c.freq_min = -1.0f; }, BFT8X_E_ARGUMENT},
            {"empty range", [](bft8x_config& c) { c.freq_min = c.freq_max = 1000.0f; }, BFT8X_E_ARGUMENT},
            {"rate 5999", [](bft8x_config& c) { c.sample_rate = 5999; }, BFT8X_E_RATE},
            {"rate 0", [](bft8x_config& c) { c.sample_rate = 0; }, BFT8X_E_RATE},
            {"rate -12000", [](bft8x_config& c) { c.sample_rate = -12000; }, BFT8X_E_RATE},
            {"rate 384001", [](bft8x_config& c) { c.sample_rate = 384001; }, BFT8X_E_RATE},
            {"rate 6000", [](bft8x_config& c) { c.sample_rate = 6000; }, BFT8X_OK},
            {"rate 384000", [](bft8x_config& c) { c.sample_rate = 384000; }, BFT8X_OK},
            {"start -15", [](bft8x_config& c) { c.start_time = -15.0f; }, BFT8X_OK},
    };
    for (int protocol : {BFT8X_FT8, BFT8X_FT4}) {
        for (int decoder : {BFT8X_DECODER_BEST, BFT8X_DECODER_BASIC, BFT8X_DECODER_DEEP}) {
            for (const ConfigCase& c : cases) {
                SCOPED_TRACE(::testing::Message() << c.name << ", protocol " << protocol << ", decoder " << decoder);
                bft8x_config config;
                bft8x_config_init(&config, protocol);
                config.decoder = decoder;
                c.change(config);
                bft8x_decoder* decoder_object = reinterpret_cast<bft8x_decoder*>(&config);  // must be overwritten
                const int rc = bft8x_decoder_create(&config, &decoder_object);
                EXPECT_EQ(rc, c.expected);
                EXPECT_EQ(decoder_object != nullptr, rc == BFT8X_OK);
                if (rc == BFT8X_OK) bft8x_decoder_destroy(decoder_object);
            }
        }
    }

    // The basic decoder analyses no higher than its rate allows; the deep one works at 12000 Hz.
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = 6000;
    config.freq_min = 3000.0f;
    bft8x_decoder* decoder = nullptr;
    config.decoder = BFT8X_DECODER_BASIC;
    EXPECT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_E_ARGUMENT);
    config.decoder = BFT8X_DECODER_DEEP;
    ASSERT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    bft8x_decoder_destroy(decoder);

    bft8x_config_init(&config, BFT8X_FT8);
    EXPECT_EQ(bft8x_decoder_create(nullptr, &decoder), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_decoder_create(&config, nullptr), BFT8X_E_ARGUMENT);
    ASSERT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);

    std::vector<float> audio(1000, 0.0f);
    bft8x_record record;
    bft8x_decode_info info;
    info.size = sizeof info;
    EXPECT_EQ(bft8x_decode(nullptr, audio.data(), 1000, &record, 1, &info), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_decode(decoder, nullptr, 1000, &record, 1, &info), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_decode(decoder, audio.data(), -1, &record, 1, &info), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_decode(decoder, audio.data(), 1000, nullptr, 1, &info), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_decode(decoder, audio.data(), 1000, &record, -1, &info), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_decode(decoder, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(bft8x_decode(decoder, audio.data(), 1000, &record, 1, nullptr), 0);

    EXPECT_EQ(bft8x_set_calls(nullptr, "K1ABC", nullptr), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_set_calls(decoder, nullptr, "W9XYZ"), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_set_calls(decoder, "k1abc", nullptr), BFT8X_E_CALLSIGN);
    EXPECT_EQ(bft8x_set_calls(decoder, "K1ABC", "HELLO WORLD"), BFT8X_E_CALLSIGN);
    EXPECT_EQ(bft8x_set_calls(decoder, "K1ABC", "W9XYZ"), BFT8X_OK);
    EXPECT_EQ(bft8x_set_calls(decoder, "", ""), BFT8X_OK);
    bft8x_decoder_destroy(decoder);
    bft8x_decoder_destroy(nullptr);
}

// The contact state reaches the FT8 BEST decoder: a whole 73 below where the Costas search finds
// frames is decoded as a reply once the state expects it; states outside the list are refused.
TEST(Bft8xDecode, ContactStateIsCheckedAndReachesTheDecoder) {
    bft8x_config config = config_for(BFT8X_FT8, BFT8X_DECODER_BEST, 1);
    config.freq_min = 1000.0f;  // a narrow band keeps the decode quick
    config.freq_max = 1300.0f;
    bft8x_decoder* decoder = nullptr;
    ASSERT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    struct Case {
        int state;
        int expected;
    } cases[] = {
            {BFT8X_CONTACT_NONE, BFT8X_OK},
            {BFT8X_CONTACT_CALLED_CQ, BFT8X_OK},
            {BFT8X_CONTACT_SENT_GRID, BFT8X_OK},
            {BFT8X_CONTACT_SENT_REPORT, BFT8X_OK},
            {BFT8X_CONTACT_SENT_ROGER_REPORT, BFT8X_OK},
            {BFT8X_CONTACT_SENT_RR73, BFT8X_OK},
            {-1, BFT8X_E_ARGUMENT},
            {6, BFT8X_E_ARGUMENT},
            {-2147483647 - 1, BFT8X_E_ARGUMENT},
            {2147483647, BFT8X_E_ARGUMENT},
    };
    for (const Case& c : cases) EXPECT_EQ(bft8x_set_contact(decoder, c.state), c.expected) << c.state;
    EXPECT_EQ(bft8x_set_contact(nullptr, BFT8X_CONTACT_NONE), BFT8X_E_ARGUMENT);

    SlotSetup setup;
    setup.seed = 1515;
    SlotSignal signal;
    signal.text = "K1ABC W9XYZ 73";
    signal.frequency = 1150.0f;
    signal.start_seconds = 0.4f;
    signal.snr_db = -25.0f;
    const std::vector<float> audio = make_slot(setup, {signal});
    ASSERT_EQ(bft8x_set_calls(decoder, "K1ABC", "W9XYZ"), BFT8X_OK);
    ASSERT_EQ(bft8x_set_contact(decoder, BFT8X_CONTACT_SENT_RR73), BFT8X_OK);
    EXPECT_EQ(bft8x_set_contact(decoder, 7), BFT8X_E_ARGUMENT);  // the state set stays
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    const int n = bft8x_decode(decoder, audio.data(), static_cast<int>(audio.size()), records.data(), BFT8X_MAX_RECORDS,
                               nullptr);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(records[0].text, "K1ABC W9XYZ 73");
    EXPECT_EQ(records[0].ap, BFT8X_AP_REPLY);
    bft8x_decoder_destroy(decoder);
}

TEST(Bft8xDecode, StrerrorNamesEveryCode) {
    const int codes[] = {BFT8X_OK,          BFT8X_E_ARGUMENT, BFT8X_E_RATE,     BFT8X_E_NO_MEMORY, BFT8X_E_TEXT,
                         BFT8X_E_TOO_SMALL, BFT8X_E_INEXACT,  BFT8X_E_CALLSIGN, BFT8X_E_PAYLOAD,   BFT8X_E_VERSION};
    const std::string unknown = bft8x_strerror(1);
    EXPECT_EQ(unknown, "unknown error");
    EXPECT_EQ(bft8x_strerror(BFT8X_E_VERSION - 1), unknown);
    EXPECT_EQ(bft8x_strerror(-2147483647 - 1), unknown);
    std::vector<std::string> names;
    for (int code : codes) {
        const std::string name = bft8x_strerror(code);
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, unknown) << code;
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
        names.push_back(name);
    }
}

}  // namespace
}  // namespace bft8_test
