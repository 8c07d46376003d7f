// bft8x under hostile arguments, through the public header: audio of NaN, infinities, extremes and
// subnormals, too short or far too long; record arrays of every capacity; null pointers, negative and
// huge counts, unknown flags and protocols, non-finite frequencies; random payloads. Every output
// sits between guard zones: each call gives a documented result, writes nothing outside its buffer
// (nothing at all when it fails) and only reads its inputs. Configuration values and bft8x_strerror
// are covered beside the decoding tests (bft8x_decode_test.cpp).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "bft8x.h"
#include "guarded_buffer.h"
#include "slot_synth.h"

namespace {

using bft8_test::GuardedBuffer;

// NaN differs from everything, itself included, so checks on audio that holds it have to compare
// bytes.
const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();

// Sets every byte, padding included, so an array filled with this marker shows afterwards which
// records a call has written.
bft8x_record record_marker() {
    bft8x_record r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

// Owns one decoder for a scope. Copying is deleted because two owners would destroy the same
// handle twice.
struct Object {
    bft8x_decoder* d = nullptr;
    Object(int protocol, int decoder_kind, int rate = 12000) {
        bft8x_config config;
        // The defaults go in first; the assignments below then override the decoder and the rate.
        bft8x_config_init(&config, protocol);
        config.decoder = decoder_kind;
        config.sample_rate = rate;
        // A constructor cannot use gtest's ASSERT macros, which return from the function, so a
        // failed creation is recorded and the test runs on.
        EXPECT_EQ(bft8x_decoder_create(&config, &d), BFT8X_OK);
    }
    ~Object() { bft8x_decoder_destroy(d); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
};

// A decode into a guarded array of `capacity` records (max_records may say more or less); checks
// what every decode must leave and returns the texts of the records written.
std::vector<std::string> guarded_decode(bft8x_decoder* d, const std::vector<float>& audio, int capacity,
                                        int max_records, int protocol, bft8x_decode_info* info, int* result) {
    // The buffer gets the real capacity while the call below is told max_records, so a decoder
    // that trusts a too large count is caught only if it writes past what it needs.
    GuardedBuffer<bft8x_record> records(capacity, record_marker());
    const std::vector<float> before = audio;
    // Empty audio goes in as a null pointer with count 0, and a zero capacity as a null record
    // array, so both of these forms are tested as well.
    const int n = bft8x_decode(d, audio.empty() ? nullptr : audio.data(), static_cast<int>(audio.size()),
                               capacity > 0 ? records.data() : nullptr, max_records, info);
    *result = n;
    EXPECT_TRUE(records.guards_intact());
    // The first test settles ordinary audio, and empty audio without handing memcmp a null
    // pointer. Audio with NaN never equals its copy, so there the bytes decide.
    EXPECT_TRUE(before == audio || std::memcmp(before.data(), audio.data(), audio.size() * sizeof(float)) == 0);
    std::vector<std::string> texts;
    // A failed decode must leave every record as the marker; the caller gets an empty list and
    // reads the code from result.
    if (n < 0) {
        EXPECT_TRUE(records.untouched());
        return texts;
    }
    // The limit is the number of records really held, since max_records may be as large as
    // INT_MAX.
    EXPECT_LE(static_cast<size_t>(n), records.count);
    // Indexes here count from the front guard zone, so record n lies at guard + n. With 8 records
    // held and 3 returned, the five from guard + 3 up to guard + 8 must still be the marker.
    EXPECT_EQ(records.changed(records.guard + n, records.guard + records.count), 0u);
    for (int i = 0; i < n; ++i) {
        const bft8x_record& r = records.data()[i];
        // The terminator must lie inside the field, because the lines below use the text as a C
        // string.
        EXPECT_NE(std::memchr(r.text, 0, sizeof r.text), nullptr);
        EXPECT_NE(r.text[0], '\0');
        EXPECT_TRUE(std::isfinite(r.snr) && std::isfinite(r.time) && std::isfinite(r.freq)) << r.text;
        EXPECT_EQ(r.protocol, protocol);
        // A record names the decoder that found it, basic or deep. BFT8X_DECODER_BEST is a setting
        // for the configuration and must not appear here, even in the mode that asks for it.
        EXPECT_TRUE(r.decoder == BFT8X_DECODER_BASIC || r.decoder == BFT8X_DECODER_DEEP);
        // Strongest first, ties allowed. The capacity test relies on this order when it compares a
        // short list with the head of the full one.
        if (i > 0) EXPECT_GE(records.data()[i - 1].snr, r.snr);
        // Copied into a string because the record buffer ends with this function.
        texts.push_back(r.text);
    }
    return texts;
}

// Six clear transmissions in noise, one slot and a second: enough records for every capacity, quick
// to decode (the busy slots would make this suite slow under the sanitizers).
const std::vector<float>& six_signals(int protocol) {
    auto make = [](int p) {
        bft8_test::SlotSetup setup;
        setup.protocol = p;
        setup.seconds = p == BFT8X_FT4 ? 8.5f : 16.0f;
        // A fixed seed gives the same noise on every run, so results can be compared between
        // decodes.
        setup.seed = 18;
        const char* texts[] = {"CQ AA1AA FN42",    "AA1AA AB2CD R-15", "AB2CD AA1AA RR73",
                               "CQ DX K1ABC FN42", "K1ABC W9XYZ -07",  "W9XYZ K1ABC RR73"};
        std::vector<bft8_test::SlotSignal> signals;
        // The steps run from 400 to 2400 and from -6 to 4, so no two signals share either value.
        for (int i = 0; i < 6; ++i) signals.push_back({texts[i], 400.0f + 400.0f * i, 0.5f, 2.0f * i - 6.0f});
        return bft8_test::make_slot(setup, signals);
    };
    // Both slots are built on the first call, whichever protocol it asks for, and then shared by
    // reference. Tests that need other audio make their own copy.
    static const std::vector<float> ft8 = make(BFT8X_FT8), ft4 = make(BFT8X_FT4);
    return protocol == BFT8X_FT4 ? ft4 : ft8;
}

// One protocol and decoder pairing to run a test with; the name only labels failures.
struct Mode {
    const char* name;
    int protocol;
    int decoder;
};
// Each way audio enters a decoder: FT8's basic spectrogram and deep slot spectrum (which the
// strongest FT8 decoder shares), FT4's basic spectrogram and its deep window.
const Mode modes[] = {
        {"FT8 basic", BFT8X_FT8, BFT8X_DECODER_BASIC},
        {"FT8 deep", BFT8X_FT8, BFT8X_DECODER_DEEP},
        {"FT4 basic", BFT8X_FT4, BFT8X_DECODER_BASIC},
        {"FT4 best", BFT8X_FT4, BFT8X_DECODER_BEST},
};

TEST(Bft8xHostile, AudioOfAnyValueDecodesWithinBounds) {
    struct Fill {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. busy_value is
        // the six-signal sample at the same index, which the constant fills ignore.
        float (*sample)(int i, float busy_value);
    };
    // Each fill strains the arithmetic differently: FLT_MAX overflows once two samples of one sign
    // are added, 1e-40 lies below the smallest normal float, and 1e30 overflows a float when
    // squared. In the last fill infinity takes precedence: sample 36000 is a multiple of 1000 but
    // becomes infinity, not NaN.
    const Fill fills[] = {
            {"NaN", [](int, float) { return nan_f; }},
            {"alternating infinities", [](int i, float) { return i % 2 ? inf_f : -inf_f; }},
            {"FLT_MAX", [](int i, float) { return i % 3 ? FLT_MAX : -FLT_MAX; }},
            {"subnormal", [](int i, float) { return (i % 2 ? 1.0f : -1.0f) * 1.0e-40f; }},
            {"signals scaled to 1e30", [](int, float v) { return v * 1.0e30f; }},
            {"signals with NaN every 1000th sample and an infinite second",
             [](int i, float v) { return i >= 36000 && i < 48000 ? inf_f
                                         : i % 1000              ? v
                                                                 : nan_f; }},
    };
    for (const Mode& m : modes) {
        // One decoder takes all the fills in turn, so anything that NaN or infinity left behind in
        // it would reach the next decode.
        Object o(m.protocol, m.decoder);
        const std::vector<float>& base = six_signals(m.protocol);
        for (const Fill& f : fills) {
            SCOPED_TRACE(std::string(m.name) + ", " + f.name);
            std::vector<float> audio(base.size());
            for (size_t i = 0; i < audio.size(); ++i) audio[i] = f.sample(static_cast<int>(i), base[i]);
            bft8x_decode_info info;
            // The caller sets size before the call. The other fields are left unset here, so
            // out_of_time below has to come from the decode.
            info.size = sizeof info;
            int n = 0;
            guarded_decode(o.d, audio, BFT8X_MAX_RECORDS, BFT8X_MAX_RECORDS, m.protocol, &info, &n);
            // Senseless audio is still valid input: the result is a count, possibly zero, and not
            // an error code.
            EXPECT_GE(n, 0) << bft8x_strerror(n);
            EXPECT_EQ(info.out_of_time, 0);
        }
    }
}

// The channel symbols of the all-zero payload as a clean, phase-continuous transmission on time at
// 1000 Hz: a frame that passes every check of the code, but whose payload carries no message.
std::vector<float> zero_payload_slot(int protocol) {
    const uint8_t zero[BFT8X_PAYLOAD_BYTES] = {};
    uint8_t tones[BFT8X_MAX_TONES];
    const int symbols = bft8x_tones(protocol, zero, tones, BFT8X_MAX_TONES);
    // Samples per symbol at 12000 Hz. The tone spacing below is the inverse of the symbol's
    // length: 12000 / 1920 = 6.25 Hz for FT8 and 12000 / 576 = 20.83 Hz for FT4.
    const int per_symbol = protocol == BFT8X_FT4 ? 576 : 1920;
    const double spacing = 12000.0 / per_symbol;
    // 15 s for FT8 and 7.5 s for FT4. The frame fits with room to spare: 6000 + 79 * 1920 = 157680
    // of 180000 samples, and 6000 + 105 * 576 = 66480 of 90000.
    std::vector<float> slot(protocol == BFT8X_FT4 ? 90000 : 180000, 0.0f);
    // Kept outside both loops so that the phase runs on from symbol to symbol; restarting it would
    // put a jump at each tone change.
    double phase = 0.0;
    for (int s = 0; s < symbols; ++s)
        for (int k = 0; k < per_symbol; ++k) {
            // The first 6000 samples are half a second of silence. The third FT8 symbol (s = 2)
            // then starts at 6000 + 3840 = 9840.
            slot[6000 + s * per_symbol + k] = static_cast<float>(std::sin(phase));
            // Tone 0 sits at 1000 Hz and each step adds one spacing, so FT8's tone 7 is at 1043.75
            // Hz.
            phase += 2.0 * M_PI * (1000.0 + spacing * tones[s]) / 12000.0;
        }
    return slot;
}

TEST(Bft8xHostile, TheAllZeroPayloadIsNoRecord) {
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        Object o(m.protocol, m.decoder);
        // Starts at -1 so that the expected 0 can only come from the decode.
        int n = -1;
        guarded_decode(o.d, zero_payload_slot(m.protocol), 8, 8, m.protocol, nullptr, &n);
        EXPECT_EQ(n, 0);
    }
}

TEST(Bft8xHostile, RecordArraysOfEveryCapacity) {
    // The records of every decoder pass through one collector: the quickest decoder stands for all.
    for (const Mode& m : {modes[2]}) {
        SCOPED_TRACE(m.name);
        Object o(m.protocol, m.decoder);
        bft8x_decode_info info;
        info.size = sizeof info;
        int all = 0;
        const std::vector<std::string> full = guarded_decode(o.d, six_signals(m.protocol), BFT8X_MAX_RECORDS,
                                                             BFT8X_MAX_RECORDS, m.protocol, &info, &all);
        // Fatal, because the case with room for three expects a truncated list and so needs at
        // least four records to exist.
        ASSERT_GT(all, 3);
        EXPECT_EQ(info.truncated, 0);

        struct Capacity {
            int held;         // records the buffer really has
            int max_records;  // what the call is told
            int written;      // expected result
            // expected info.truncated: 1 when records were left out for lack of room
            int truncated;
        };
        // No room at all is a valid request: it returns 0 and reports truncation. An exact fit is
        // not truncated. The last two rows claim more room than the buffer has, which works
        // because a decode never writes more than BFT8X_MAX_RECORDS.
        const Capacity capacities[] = {
                {0, 0, 0, 1},
                {1, 1, 1, 1},
                {3, 3, 3, 1},
                {all, all, all, 0},
                {BFT8X_MAX_RECORDS, INT_MAX, all, 0},
                {BFT8X_MAX_RECORDS, BFT8X_MAX_RECORDS + 1, all, 0},
        };
        for (const Capacity& c : capacities) {
            SCOPED_TRACE(c.max_records);
            int n = -1;
            // Wipes the last decode's answers so that a stale truncated value cannot pass. The
            // size is wiped too and has to be set again.
            std::memset(&info, 0x5A, sizeof info);
            info.size = sizeof info;
            const std::vector<std::string> texts =
                    guarded_decode(o.d, six_signals(m.protocol), c.held, c.max_records, m.protocol, &info, &n);
            EXPECT_EQ(n, c.written);
            EXPECT_EQ(info.truncated, c.truncated);
            // The strongest come first, so a short array holds the head of the full list.
            for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], full[i]);
        }
        int n = 0;
        // Unlike 0, a negative count is an error, and guarded_decode checks that the one record
        // held stays untouched.
        guarded_decode(o.d, six_signals(m.protocol), 1, -1, m.protocol, &info, &n);
        EXPECT_EQ(n, BFT8X_E_ARGUMENT);
    }
}

TEST(Bft8xHostile, AudioBeyondTheSlotIsIgnoredAndShortAudioDecodes) {
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        Object o(m.protocol, m.decoder);
        const std::vector<float>& slot = six_signals(m.protocol);
        int n = 0;
        const std::vector<std::string> alone =
                guarded_decode(o.d, slot, BFT8X_MAX_RECORDS, BFT8X_MAX_RECORDS, m.protocol, nullptr, &n);
        // A minute of NaN after the slot and its second changes nothing.
        std::vector<float> longer(slot);
        // Adds 720000 samples to a copy, since the shared slot is const. If even one of them were
        // used, NaN would spread through the sums and the lists would be likely to differ.
        longer.resize(longer.size() + 60 * 12000, nan_f);
        EXPECT_EQ(guarded_decode(o.d, longer, BFT8X_MAX_RECORDS, BFT8X_MAX_RECORDS, m.protocol, nullptr, &n), alone);
        // For FT4, whose symbols take 576 samples, 1919 is a little over three symbols.
        for (size_t count : {size_t(0), size_t(1919)}) {  // none, and less than one FT8 symbol
            SCOPED_TRACE(count);
            const std::vector<float> part(slot.begin(), slot.begin() + static_cast<long>(count));
            guarded_decode(o.d, part, 4, 4, m.protocol, nullptr, &n);
            EXPECT_GE(n, 0);
        }
    }
}

TEST(Bft8xHostile, EncodingArgumentsOutOfRange) {
    const int size = bft8x_encode_size(BFT8X_FT8, 12000);
    // 79 symbols of 1920 samples; FT4 below is 105 symbols of 576. Fatal because the table of
    // cases takes its room and expected results from this size.
    ASSERT_EQ(size, 151680);
    EXPECT_EQ(bft8x_encode_size(BFT8X_FT4, 12000), 60480);
    for (int rate : {0, -1, INT_MIN, 3, INT_MAX}) EXPECT_EQ(bft8x_encode_size(BFT8X_FT8, rate), BFT8X_E_RATE) << rate;
    for (int protocol : {2, -1, INT_MIN}) EXPECT_EQ(bft8x_encode_size(protocol, 12000), BFT8X_E_ARGUMENT);

    struct EncodeCase {
        const char* name;
        const char* text;
        int flags;
        float frequency;
        int rate;
        int protocol;
        bool null_samples;
        int room;  // max_samples, from the size at 12000 Hz
        int expected;
    };
    // All but the last row change a single argument of the first, so the code returned points to
    // the check that refused it. The frequency limit is inclusive: 6000 Hz, half the rate, passes
    // and 6000.5 does not.
    const EncodeCase cases[] = {
            {"good", "CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8, false, size, size},
            {"tone 0 at half the rate", "CQ AA1AA FN42", 0, 6000.0f, 12000, BFT8X_FT8, false, size, size},
            {"null text", nullptr, 0, 1000.0f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"null samples", "CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8, true, size, BFT8X_E_ARGUMENT},
            {"flags 2", "CQ AA1AA FN42", 2, 1000.0f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"flags -1", "CQ AA1AA FN42", -1, 1000.0f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"flags INT_MIN", "CQ AA1AA FN42", INT_MIN, 1000.0f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"protocol 2", "CQ AA1AA FN42", 0, 1000.0f, 12000, 2, false, size, BFT8X_E_ARGUMENT},
            {"protocol -1", "CQ AA1AA FN42", 0, 1000.0f, 12000, -1, false, size, BFT8X_E_ARGUMENT},
            {"frequency NaN", "CQ AA1AA FN42", 0, nan_f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"frequency inf", "CQ AA1AA FN42", 0, inf_f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"frequency -inf", "CQ AA1AA FN42", 0, -inf_f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"frequency -1", "CQ AA1AA FN42", 0, -1.0f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"frequency past half", "CQ AA1AA FN42", 0, 6000.5f, 12000, BFT8X_FT8, false, size, BFT8X_E_ARGUMENT},
            {"rate 0", "CQ AA1AA FN42", 0, 1000.0f, 0, BFT8X_FT8, false, size, BFT8X_E_RATE},
            {"rate -12000", "CQ AA1AA FN42", 0, 1000.0f, -12000, BFT8X_FT8, false, size, BFT8X_E_RATE},
            {"rate INT_MAX", "CQ AA1AA FN42", 0, 1000.0f, INT_MAX, BFT8X_FT8, false, size, BFT8X_E_RATE},
            {"one sample short", "CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8, false, size - 1, BFT8X_E_TOO_SMALL},
            {"no room", "CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8, false, 0, BFT8X_E_TOO_SMALL},
            {"negative room", "CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8, false, -1, BFT8X_E_TOO_SMALL},
            {"room INT_MIN", "CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8, false, INT_MIN, BFT8X_E_TOO_SMALL},
            {"blank text", "  ", 0, 1000.0f, 12000, BFT8X_FT8, false, size, BFT8X_E_TEXT},
            {"long text", "CQ AA1AA FN42 CQ AA1AA FN42 CQ AA1AA FN42 CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8,
             false, size, BFT8X_E_TEXT},
            {"strict, inexact", "AA1AA AB2CD QSO", BFT8X_ENCODE_STRICT, 1000.0f, 12000, BFT8X_FT8, false, size,
             BFT8X_E_INEXACT},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Negative room still needs a real, empty buffer; the call itself gets the negative number
        // unchanged.
        const int held = c.room > 0 ? c.room : 0;
        // 7 lies outside the -1 to 1 range of encoded audio, so a written sample cannot be
        // mistaken for an unwritten one.
        GuardedBuffer<float> samples(held, 7.0f);
        GuardedBuffer<char> received(BFT8X_TEXT_SIZE, '\x5a');
        const int n = bft8x_encode(nullptr, c.text, c.flags, c.frequency, c.rate, c.protocol,
                                   c.null_samples ? nullptr : samples.data(), c.room, received.data());
        EXPECT_EQ(n, c.expected);
        EXPECT_TRUE(samples.guards_intact() && received.guards_intact());
        // Works both ways: a failure must leave all samples alone, and a success must have written
        // some.
        EXPECT_EQ(samples.untouched(), n < 0);
        if (n > 0) {
            EXPECT_NE(std::memchr(received.data(), 0, BFT8X_TEXT_SIZE), nullptr);
            // Fatal, so that a bad signal stops at its first sample and does not report up to
            // 151680 failures.
            for (int i = 0; i < n; ++i) ASSERT_LE(std::fabs(samples.data()[i]), 1.0f);
            // The signal starts and ends at exactly zero, so it joins silence without a step.
            EXPECT_EQ(samples.data()[0], 0.0f);
            EXPECT_EQ(samples.data()[n - 1], 0.0f);
        }
    }

    // A text much longer than any message is refused, and so is a text of 10,000 characters.
    const std::string huge(10000, 'A');
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    EXPECT_EQ(bft8x_pack(nullptr, huge.c_str(), 0, payload, nullptr), BFT8X_E_TEXT);
    EXPECT_EQ(bft8x_pack(nullptr, nullptr, 0, payload, nullptr), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_pack(nullptr, "CQ AA1AA FN42", 0, nullptr, nullptr), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_pack(nullptr, "CQ AA1AA FN42", 4, payload, nullptr), BFT8X_E_ARGUMENT);
}

TEST(Bft8xHostile, TonesAndUnpackOfAnyPayload) {
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    // The tone cases need a valid payload, so that their errors can only come from the protocol or
    // the count.
    ASSERT_EQ(bft8x_pack(nullptr, "CQ AA1AA FN42", 0, payload, nullptr), BFT8X_OK);
    struct ToneCase {
        int protocol;
        int held;
        int max_tones;
        int expected;
    };
    const ToneCase tone_cases[] = {
            {BFT8X_FT8, 79, 79, 79},
            {BFT8X_FT4, 105, 105, 105},
            {BFT8X_FT8, 78, 78, BFT8X_E_TOO_SMALL},
            {BFT8X_FT4, 104, 104, BFT8X_E_TOO_SMALL},
            {BFT8X_FT8, 0, -1, BFT8X_E_TOO_SMALL},
            {BFT8X_FT8, 0, INT_MIN, BFT8X_E_TOO_SMALL},
            {2, 105, 105, BFT8X_E_ARGUMENT},
            {-1, 105, 105, BFT8X_E_ARGUMENT},
    };
    for (const ToneCase& c : tone_cases) {
        SCOPED_TRACE(::testing::Message() << c.protocol << " " << c.max_tones);
        // Rows that hold nothing still get one element, so the pointer is real and the refusal
        // comes from max_tones.
        GuardedBuffer<uint8_t> tones(c.held > 0 ? c.held : 1, 0xEE);
        const int n = bft8x_tones(c.protocol, payload, tones.data(), c.max_tones);
        EXPECT_EQ(n, c.expected);
        EXPECT_TRUE(tones.guards_intact());
        // 0xEE is no tone number, so any tone written shows as a change.
        EXPECT_EQ(tones.untouched(), n < 0);
        for (int i = 0; i < n; ++i) EXPECT_LT(tones.data()[i], c.protocol == BFT8X_FT4 ? 4 : 8);
    }
    uint8_t tones[BFT8X_MAX_TONES];
    EXPECT_EQ(bft8x_tones(BFT8X_FT8, nullptr, tones, BFT8X_MAX_TONES), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_tones(BFT8X_FT8, payload, nullptr, BFT8X_MAX_TONES), BFT8X_E_ARGUMENT);

    char text[BFT8X_TEXT_SIZE];
    EXPECT_EQ(bft8x_unpack(nullptr, nullptr, text, nullptr, nullptr), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_unpack(nullptr, payload, nullptr, nullptr, nullptr), BFT8X_E_ARGUMENT);

    // Random payloads (the three bits past the 77 included) through an object and without one.
    Object o(BFT8X_FT8, BFT8X_DECODER_BEST);
    // The fixed seed makes the 3000 payloads the same on every run, so a failure can be repeated.
    bft8_test::Rng rng(18);
    int unpacked = 0;
    for (int k = 0; k < 3000; ++k) {
        uint8_t random[BFT8X_PAYLOAD_BYTES];
        for (uint8_t& b : random) b = static_cast<uint8_t>(rng.next());
        // The cast gives both entries one type, which the braced list needs for its own type to be
        // deduced.
        for (bft8x_decoder* d : {o.d, static_cast<bft8x_decoder*>(nullptr)}) {
            GuardedBuffer<char> shown(BFT8X_TEXT_SIZE, '\x5a');
            // -1 is outside the accepted 0 to 7, so a successful call has to set both.
            int i3 = -1, n3 = -1;
            const int rc = bft8x_unpack(d, random, shown.data(), &i3, &n3);
            ASSERT_TRUE(shown.guards_intact());
            ASSERT_NE(std::memchr(shown.data(), 0, BFT8X_TEXT_SIZE), nullptr);
            if (rc == BFT8X_OK) {
                ASSERT_NE(shown.data()[0], '\0');
                ASSERT_TRUE(i3 >= 0 && i3 <= 7 && n3 >= 0 && n3 <= 7);
                unpacked += 1;
            } else {
                ASSERT_EQ(rc, BFT8X_E_PAYLOAD);
                // A refused payload still writes the text, as an empty string, so callers can
                // print it without looking at the result. Encoding differs: it leaves its samples
                // alone on failure.
                ASSERT_EQ(shown.data()[0], '\0');
            }
        }
    }
    // Out of 6000 calls, two for each payload. Without this floor the test would pass even if
    // every payload were refused and the checks on success never ran.
    EXPECT_GT(unpacked, 1000);
    const uint8_t zero[BFT8X_PAYLOAD_BYTES] = {};
    // The same payload that must give no record when decoded from audio.
    EXPECT_EQ(bft8x_unpack(nullptr, zero, text, nullptr, nullptr), BFT8X_E_PAYLOAD);
}

TEST(Bft8xHostile, CallsignsAndConfigurationsOutOfShape) {
    EXPECT_EQ(bft8x_config_init(nullptr, BFT8X_FT8), BFT8X_E_ARGUMENT);
    bft8x_config config;
    bft8x_config_init(&config, 7);  // any value but FT4 is FT8
    EXPECT_EQ(config.protocol, BFT8X_FT8);
    bft8x_config_init(&config, INT_MIN);
    EXPECT_EQ(config.protocol, BFT8X_FT8);

    Object o(BFT8X_FT8, BFT8X_DECODER_DEEP);
    const std::string long_call(12, 'A'), huge(100000, 'K');
    // The literal is split after \xC9 because a hex escape takes in every hex digit that follows,
    // and B and C are hex digits.
    for (const char* call : {long_call.c_str(), huge.c_str(), "K1ABC W9XYZ", "<K1ABC>",
                             "K1\xC9"
                             "BC",
                             "K1", "CQ", "K1abc", "TNX"}) {
        SCOPED_TRACE(call);
        // Each bad call is tried in both positions, the second time beside a good one, so neither
        // argument can go unchecked.
        EXPECT_EQ(bft8x_set_calls(o.d, call, nullptr), BFT8X_E_CALLSIGN);
        EXPECT_EQ(bft8x_set_calls(o.d, "K1ABC", call), BFT8X_E_CALLSIGN);
    }
    for (const char* call : {"K1ABC", "PJ4/K1ABC", "K1ABC/P", "3DA0XYZ"})
        EXPECT_EQ(bft8x_set_calls(o.d, call, "W9XYZ"), BFT8X_OK) << call;
    // Still decoding after every refusal.
    int n = 0;
    // Runs with the last accepted pair, 3DA0XYZ and W9XYZ, in force. More than three of the six
    // signals must still decode.
    guarded_decode(o.d, six_signals(BFT8X_FT8), BFT8X_MAX_RECORDS, BFT8X_MAX_RECORDS, BFT8X_FT8, nullptr, &n);
    EXPECT_GT(n, 3);
}

}  // namespace
