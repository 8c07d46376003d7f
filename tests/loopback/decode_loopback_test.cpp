// bft8_decode through the exports, on audio made by bft8_encode.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bft8.h"
#include "busy_slots.h"
#include "decode_lines.h"
#include "slot_synth.h"

namespace bft8_test {
namespace {

// Runs one decode into a buffer one byte larger than the size passed to bft8_decode; that last
// byte holds 0x7f and must survive the call. The result is read up to the first NUL, so out_size
// must be at least 1 here, and the zero and negative sizes are tested by direct calls instead.
std::string decode(const std::vector<float>& audio, int rate, int protocol, int* lines, int out_size = 20000) {
    std::vector<char> out(static_cast<size_t>(out_size) + 1, '\x7f');
    *lines = bft8_decode(audio.data(), static_cast<int>(audio.size()), rate, protocol, out.data(), out_size);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns a string.
    EXPECT_EQ(out[static_cast<size_t>(out_size)], '\x7f') << "written past out_size";
    return std::string(out.data());
}

std::vector<float> one_transmission(int protocol, int rate, const char* text, float hz, float start, float sigma,
                                    uint64_t seed = 3) {
    SlotSetup setup;
    setup.sample_rate = rate;
    setup.protocol = protocol;
    setup.seconds = protocol ? 7.5f : 15.0f;
    setup.noise_sigma = sigma;
    setup.seed = seed;
    std::vector<float> slot = make_slot(setup, {});
    EXPECT_TRUE(add_signal(slot, rate, protocol, text, hz, start, 1.0f)) << text;
    return slot;
}

TEST(DecodeLoopback, OneTransmissionGivesOneLine) {
    // The reported time is one symbol period after the true start (the analysis window spans two
    // symbols and ends at its row's instant), to within a quarter symbol; the frequency is the nearest
    // sub-bin of tone 0. FT8 noise of sigma 2 at 12000 Hz (4 at 48000 Hz) is -5.2 dB in 2500 Hz. The
    // FT4 SNR reads about 5.2 dB lower: the estimate converts one tone bin to 2500 Hz with FT8's tone
    // spacing for both protocols.
    struct Row {
        int protocol, rate;
        float hz, start, sigma;
        const char* hz_field;
        double seconds;
        double snr_low, snr_high;
    };
    // Expected seconds are the start plus one symbol: -0.7 + 0.16 = -0.54 for FT8, -0.3 + 0.048 =
    // -0.252 for FT4. Frequencies fall on a half-tone grid: 1503.1 goes to 481 x 3.125 = 1503.125,
    // and 1009 to 97 x 10.4167 = 1010.417. Rows without noise have no meaningful SNR to expect,
    // hence the wide -100 to 100.
    const Row rows[] = {
            {0, 12000, 1000.0f, 0.5f, 0.0f, "1000.000", 0.66, -100, 100},
            {0, 12000, 1000.0f, 0.5f, 2.0f, "1000.000", 0.66, -7.0, -4.0},
            {0, 12000, 1503.1f, 0.5f, 0.0f, "1503.125", 0.66, -100, 100},
            {0, 48000, 1000.0f, 0.5f, 4.0f, "1000.000", 0.66, -7.0, -4.0},
            {0, 48000, 1503.1f, -0.7f, 0.0f, "1503.125", -0.54, -100, 100},
            {1, 12000, 1000.0f, 0.5f, 0.0f, "1000.000", 0.548, -100, 100},
            {1, 12000, 1000.0f, 0.5f, 2.0f, "1000.000", 0.548, -12.5, -9.0},
            {1, 12000, 1009.0f, 0.2f, 0.0f, "1010.417", 0.248, -100, 100},
            {1, 48000, 1000.0f, 0.5f, 4.0f, "1000.000", 0.548, -12.5, -9.0},
            {1, 48000, 1009.0f, -0.3f, 0.0f, "1010.417", -0.252, -100, 100},
    };
    const char* text = "CQ K1ABC FN42";
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "protocol " << r.protocol << " rate " << r.rate << " hz " << r.hz << " sigma " << r.sigma);
        int n = 0;
        std::string out =
                decode(one_transmission(r.protocol, r.rate, text, r.hz, r.start, r.sigma), r.rate, r.protocol, &n);
        std::vector<DecodedLine> lines = parse_lines(out);
        // These two must be ASSERTs: they leave the test before lines[0] is read from an empty
        // vector.
        ASSERT_EQ(n, 1) << out;
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, text);
        EXPECT_EQ(lines[0].hz_field, r.hz_field);
        // A quarter symbol is 0.04 s for FT8 and 0.012 s for FT4; the extra 1e-6 keeps a result
        // exactly on the edge from failing by rounding.
        EXPECT_NEAR(lines[0].seconds, r.seconds, (r.protocol ? 0.048 : 0.16) / 4 + 1e-6);
        EXPECT_GE(lines[0].snr, r.snr_low);
        EXPECT_LE(lines[0].snr, r.snr_high);
    }
}

TEST(DecodeLoopback, AnyNonzeroProtocolIsFt4AndTheRateLimitsHold) {
    std::vector<float> ft4 = one_transmission(1, 12000, "K1ABC W9XYZ RR73", 1200.0f, 0.1f, 0.0f);
    int n = 0;
    for (int protocol : {1, 7, -1, INT_MIN}) {
        decode(ft4, 12000, protocol, &n);
        EXPECT_EQ(n, 1) << protocol;
    }
    // The same audio read as FT8 gives nothing, which shows that the values above really selected
    // the other protocol.
    decode(ft4, 12000, 0, &n);
    EXPECT_EQ(n, 0);
    // The lowest and highest accepted rates still decode.
    struct Row {
        int protocol, rate;
    };
    // One step outside these rates, 6206 for FT8, 6187 for FT4 and 384001, is refused in
    // BadArgumentsDecodeNothing, so a change of limits has to be made in both tests.
    for (Row r : {Row{0, 6207}, Row{1, 6188}, Row{1, 384000}}) {
        std::string out = decode(one_transmission(r.protocol, r.rate, "CQ K1ABC FN42", 1000.0f, 0.3f, 0.0f), r.rate,
                                 r.protocol, &n);
        EXPECT_EQ(n, 1) << r.rate << " " << out;
    }
}

TEST(DecodeLoopback, RatesWithLargePrimeFactorsDecodeAsWell) {
    // Their transform lengths go through the chirp-z route (half lengths 7 x 1097, 7^2 x 47 and the
    // prime 10601); noise scaled with the rate keeps the -5.2 dB of the rows above.
    struct Row {
        int protocol, rate;
        double snr_low, snr_high;
    };
    // The half lengths are one symbol in whole samples, rounded down: 47999 x 0.16 = 7679.84 gives
    // 7679 = 7 x 1097, 47999 x 0.048 gives 2303 = 7^2 x 47, and 66259 x 0.16 gives 10601. Another
    // rate may factor into small primes and no longer exercise this route.
    const Row rows[] = {{0, 47999, -7.0, -4.0}, {1, 47999, -12.5, -9.0}, {0, 66259, -7.0, -4.0}};
    const char* text = "CQ K1ABC FN42";
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "protocol " << r.protocol << " rate " << r.rate);
        // White noise spreads its power over half the sample rate, so sigma squared must grow in
        // proportion to the rate to keep the same noise in 2500 Hz. At 66259 Hz sigma is about
        // 4.70.
        const float sigma = 4.0f * std::sqrt(static_cast<float>(r.rate) / 48000.0f);
        int n = 0;
        std::string out =
                decode(one_transmission(r.protocol, r.rate, text, 1000.0f, 0.5f, sigma), r.rate, r.protocol, &n);
        std::vector<DecodedLine> lines = parse_lines(out);
        ASSERT_EQ(n, 1) << out;
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, text);
        EXPECT_NEAR(lines[0].hz, 1000.0, 0.1);
        EXPECT_NEAR(lines[0].seconds, r.protocol ? 0.548 : 0.66, (r.protocol ? 0.048 : 0.16) / 4 + 1e-6);
        EXPECT_GE(lines[0].snr, r.snr_low);
        EXPECT_LE(lines[0].snr, r.snr_high);
    }
}

TEST(DecodeLoopback, BadArgumentsDecodeNothing) {
    std::vector<float> audio = one_transmission(0, 12000, "CQ K1ABC FN42", 1000.0f, 0.5f, 0.0f);
    const int size = static_cast<int>(audio.size());
    char out[64];
    // No room: nothing written at all.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(bft8_decode(audio.data(), size, 12000, 0, nullptr, 64), 0);
    EXPECT_EQ(bft8_decode(audio.data(), size, 12000, 0, out, 0), 0);
    EXPECT_EQ(bft8_decode(audio.data(), size, 12000, 0, out, INT_MIN), 0);
    EXPECT_EQ(out[0], 'x');
    // No samples or a rate outside the limits: out made empty.
    struct Row {
        const float* samples;
        int count, rate, protocol;
    };
    // The counts 1919 and 575 are one sample short of a symbol at 12000 Hz: 12000 x 0.16 = 1920
    // and 12000 x 0.048 = 576.
    const Row rows[] = {
            {nullptr, size, 12000, 0},         {audio.data(), 0, 12000, 0},    {audio.data(), -1, 12000, 0},
            {audio.data(), INT_MIN, 12000, 0}, {audio.data(), 1919, 12000, 0}, {audio.data(), 575, 12000, 1},
            {audio.data(), size, 6206, 0},     {audio.data(), size, 6187, 1},  {audio.data(), size, 384001, 0},
            {audio.data(), size, INT_MAX, 1},  {audio.data(), size, 0, 0},     {audio.data(), size, -12000, 0},
            {audio.data(), size, INT_MIN, 1},
    };
    for (const Row& r : rows) {
        // Refilled for each row, so that the NUL left by the previous row cannot satisfy the
        // check; out[1] still being 'x' shows that the terminator did not come with a cleared
        // buffer.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(bft8_decode(r.samples, r.count, r.rate, r.protocol, out, 64), 0) << r.count << " " << r.rate;
        EXPECT_EQ(out[0], '\0');
        EXPECT_EQ(out[1], 'x');
    }
}

TEST(DecodeLoopback, SilenceAndNonFiniteSamplesDecodeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float max = std::numeric_limits<float>::max();
    for (float value : {0.0f, nan, inf, -inf, max, -max}) {
        for (int protocol : {0, 1}) {
            std::vector<float> audio(12000 * 15, value);
            for (size_t i = 1; i < audio.size(); i += 2) audio[i] = -value;  // alternate signs too
            int n = -1;
            std::string out = decode(audio, 12000, protocol, &n);
            EXPECT_EQ(n, 0) << value;
            EXPECT_EQ(out, "");
        }
    }
    // A transmission with a burst of non-finite samples after it still decodes.
    std::vector<float> audio = one_transmission(0, 12000, "CQ K1ABC FN42", 1000.0f, 0.5f, 0.5f);
    // Cycles through NaN, +infinity and -infinity for 500 samples, about 42 ms from 13 s on. A
    // single such value entering a transform would spoil all of its bins, so the damage has to
    // stay confined for the message to survive.
    for (size_t i = 13 * 12000; i < 13 * 12000 + 500; ++i) audio[i] = (i % 3 == 0) ? nan : (i % 3 == 1 ? inf : -inf);
    int n = 0;
    std::string out = decode(audio, 12000, 0, &n);
    EXPECT_EQ(n, 1) << out;
}

TEST(DecodeLoopback, FullBufferStopsAtTheLastCompleteLine) {
    SlotSetup setup;
    setup.noise_sigma = 0.5f;
    std::vector<float> slot =
            make_slot(setup, {{"CQ K1ABC FN42", 800.0f, 0.3f, 0.0f}, {"K1ABC W9XYZ -12", 1600.0f, 0.6f, 0.0f}});
    int n = 0;
    std::string all = decode(slot, 12000, 0, &n);
    ASSERT_EQ(n, 2) << all;
    // Taken from the full output, so the test does not depend on which of the two messages is
    // written first.
    const std::string first = all.substr(0, all.find('\n') + 1);
    const int length = static_cast<int>(first.size());

    // The line and its terminating NUL just fit. With one byte less the line feed is lost and the
    // line is no longer counted; with a size of 1 there is room for the NUL alone.
    std::string out = decode(slot, 12000, 0, &n, length + 1);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out, first);
    out = decode(slot, 12000, 0, &n, length);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, first.substr(0, first.size() - 1));  // the cut line stays, without its line feed
    out = decode(slot, 12000, 0, &n, 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, "");
}

TEST(DecodeLoopback, TheSameMessageIsReportedOnce) {
    SlotSetup setup;
    setup.noise_sigma = 0.5f;
    std::vector<float> slot =
            make_slot(setup, {{"W9XYZ K1ABC R-07", 700.0f, 0.3f, 5.0f}, {"W9XYZ K1ABC R-07", 2100.0f, 1.1f, 0.0f}});
    int n = 0;
    std::string out = decode(slot, 12000, 0, &n);
    ASSERT_EQ(n, 1) << out;
    EXPECT_EQ(parse_lines(out)[0].hz_field, "700.000");
}

// Checks both ways: each decoded line must be a text that was sent, near its true time and
// frequency, and each signal at or above must_decode_snr_db must be found. Weaker signals may be
// missed without failing.
void check_busy_slot(const BusySlot& busy) {
    const bool ft8 = busy.setup.protocol == 0;
    const double symbol = ft8 ? 0.16 : 0.048;
    const double time_tolerance = symbol / 4 + 1e-3;
    // Rounding to a half-tone grid is off by at most a quarter of the tone spacing, so FT4 is
    // allowed about 5.26 Hz.
    const double hz_tolerance = (ft8 ? 6.25 : 20.8333) / 4 + 0.05;  // 1.6 Hz for FT8
    std::vector<float> slot = make_slot(busy.setup, busy.signals);
    int n = 0;
    std::string out = decode(slot, busy.setup.sample_rate, busy.setup.protocol, &n);
    std::vector<DecodedLine> lines = parse_lines(out);
    ASSERT_EQ(static_cast<size_t>(n), lines.size());
    std::vector<bool> found(busy.signals.size(), false);
    for (const DecodedLine& line : lines) {
        bool sent = false;
        for (size_t i = 0; i < busy.signals.size(); ++i) {
            const SlotSignal& s = busy.signals[i];
            // The search does not stop at the first match, so a text listed twice would be
            // compared with both positions; texts within a busy slot need to be distinct.
            if (s.text != line.text) continue;
            sent = true;
            found[i] = true;
            EXPECT_NEAR(line.seconds, s.start_seconds + symbol, time_tolerance) << s.text;
            EXPECT_NEAR(line.hz, s.frequency, hz_tolerance) << s.text;
        }
        EXPECT_TRUE(sent) << "not sent: " << line.text;
    }
    for (size_t i = 0; i < busy.signals.size(); ++i) {
        if (busy.signals[i].snr_db >= busy.must_decode_snr_db)
            EXPECT_TRUE(found[i]) << busy.signals[i].text << " at " << busy.signals[i].snr_db << " dB";
    }
}

TEST(DecodeLoopback, BusyFt8Slot) { check_busy_slot(busy_ft8_slot()); }

TEST(DecodeLoopback, BusyFt4Slot) { check_busy_slot(busy_ft4_slot()); }

}  // namespace
}  // namespace bft8_test
