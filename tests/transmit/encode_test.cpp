// The export bft8_encode: sample counts, the order of its results, buffer safety, and the finished
// waveform of a real message measured symbol by symbol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "bft8.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "test_support.h"
#include "frame/tones.h"

using namespace bft8;

namespace {

// Lies outside the waveform's range of -1 to 1 and is exact in binary, so comparing with ==
// reliably tells an untouched sample from a written one.
constexpr float guard = 7.25f;  // never produced by the encoder
const char* const good_text = "CQ AA1AA FN42";
const char* const bad_text = "THIS TEXT IS FAR TOO LONG";

// True when every sample from index from onwards is untouched; with the default it covers the
// whole buffer.
bool all_guard(const std::vector<float>& x, size_t from = 0) {
    return std::all_of(x.begin() + static_cast<std::ptrdiff_t>(from), x.end(), [](float v) { return v == guard; });
}

}  // namespace

TEST(Encode, SampleCountsFillExactlyTheBuffer) {
    struct Case {
        int protocol, sample_rate, expected;
    };
    // Expected counts are symbols times whole samples per symbol: FT8 has 79 symbols of 0.16 s,
    // FT4 has 105 of 0.048 s. At 44100 Hz an FT4 symbol is 2116.8 samples, rounded to 2117 before
    // multiplying, so the total is 222285 rather than 222264.
    const Case cases[] = {
            {0, 12000, 151680}, {0, 48000, 606720}, {0, 44100, 79 * 7056},
            {1, 12000, 60480},  {1, 48000, 241920}, {1, 44100, 105 * 2117},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "protocol " << c.protocol << " at " << c.sample_rate);
        // Four samples more than the encoder is told about, so that a write past max_samples lands
        // on a guard value and is seen.
        std::vector<float> x(static_cast<size_t>(c.expected) + 4, guard);
        ASSERT_EQ(bft8_encode(good_text, 1000.0f, c.sample_rate, c.protocol, x.data(), c.expected), c.expected);
        EXPECT_EQ(x[0], 0.0f);
        EXPECT_EQ(x[static_cast<size_t>(c.expected) - 1], 0.0f);
        EXPECT_TRUE(all_guard(x, static_cast<size_t>(c.expected)));
        float peak = 0;
        for (int i = 0; i < c.expected; ++i) peak = std::max(peak, std::fabs(x[static_cast<size_t>(i)]));
        EXPECT_LE(peak, 1.0f);

        // The guard is restored because the successful call overwrote it. One sample too few must
        // then be refused outright, with no partial waveform left behind.
        std::fill(x.begin(), x.end(), guard);
        EXPECT_EQ(bft8_encode(good_text, 1000.0f, c.sample_rate, c.protocol, x.data(), c.expected - 1),
                  BFT8_ENCODE_TOO_SMALL);
        EXPECT_TRUE(all_guard(x));
    }
}

// Most rows carry a second fault that would give a later error, so the expected code shows which
// check comes first. A bad rate with max_samples 0, for instance, must report the argument and not
// the size.
TEST(Encode, ResultOrder) {
    // Only 16 samples exist although some rows claim far more room; those rows depend on the call
    // being refused before it writes.
    std::vector<float> x(16, guard);
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* what;
        const char* text;
        float frequency;
        int sample_rate, protocol;
        float* samples;
        int max_samples;
        int expected;
    };
    const Case cases[] = {
            // The text is judged first, whatever else is wrong.
            {"null text", nullptr, 1000.0f, 12000, 0, x.data(), 1 << 20, BFT8_ENCODE_BAD_TEXT},
            {"bad text, no room", bad_text, 1000.0f, 12000, 0, x.data(), 0, BFT8_ENCODE_BAD_TEXT},
            {"bad text, bad rest", bad_text, nan, 0, 1, nullptr, -1, BFT8_ENCODE_BAD_TEXT},
            // Then the arguments that can make no waveform, before the buffer size.
            {"rate 0", good_text, 1000.0f, 0, 0, x.data(), 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"rate negative", good_text, 1000.0f, -12000, 1, x.data(), 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"rate INT_MIN", good_text, 1000.0f, INT_MIN, 0, x.data(), 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"FT8 below one sample per symbol", good_text, 1000.0f, 3, 0, x.data(), 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"FT4 below one sample per symbol", good_text, 1000.0f, 10, 1, x.data(), 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"NaN frequency", good_text, nan, 12000, 0, x.data(), 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"infinite frequency", good_text, inf, 12000, 1, x.data(), 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"minus infinite frequency", good_text, -inf, 12000, 0, x.data(), 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"null samples", good_text, 1000.0f, 12000, 0, nullptr, 1 << 20, BFT8_ENCODE_BAD_ARGUMENT},
            // Then the size.
            {"no room", good_text, 1000.0f, 12000, 0, x.data(), 0, BFT8_ENCODE_TOO_SMALL},
            {"negative room", good_text, 1000.0f, 12000, 1, x.data(), -5, BFT8_ENCODE_TOO_SMALL},
            // More than INT_MAX samples would be needed: refused before anything is allocated.
            {"FT8 at INT_MAX", good_text, 1000.0f, INT_MAX, 0, x.data(), INT_MAX, BFT8_ENCODE_TOO_SMALL},
            {"FT4 at INT_MAX", good_text, 1000.0f, INT_MAX, 1, x.data(), INT_MAX, BFT8_ENCODE_TOO_SMALL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bft8_encode(c.text, c.frequency, c.sample_rate, c.protocol, c.samples, c.max_samples), c.expected)
                << c.what;
        // The buffer is shared by all rows and never refilled, so each refusal must leave it
        // untouched.
        EXPECT_TRUE(all_guard(x)) << c.what;
    }
}

TEST(Encode, LowestRatesAndExtremeFrequencies) {
    // One sample per symbol: no ramp, but still a start at 0 and no sample above 1.
    struct Case {
        int protocol, sample_rate, expected;
        float frequency;
    };
    // At 4 Hz an FT8 symbol lasts 0.64 samples and at 11 Hz an FT4 symbol 0.528, both rounded up
    // to 1, so the counts equal the symbol counts. One hertz lower rounds to 0 and is refused in
    // ResultOrder. The huge and negative frequencies are finite and therefore accepted.
    const Case cases[] = {{0, 4, 79, 1.0f},
                          {1, 11, 105, 2.0f},
                          {0, 4, 79, FLT_MAX},
                          {1, 11, 105, -FLT_MAX},
                          {0, 12000, 151680, -3000.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "protocol " << c.protocol << " at " << c.sample_rate << ", " << c.frequency << " Hz");
        std::vector<float> x(static_cast<size_t>(c.expected), guard);
        ASSERT_EQ(bft8_encode(good_text, c.frequency, c.sample_rate, c.protocol, x.data(), c.expected), c.expected);
        EXPECT_EQ(x[0], 0.0f);
        // A NaN sample fails this comparison too, so it also catches a phase that overflowed at
        // the extreme frequencies.
        for (float v : x) ASSERT_LE(std::fabs(v), 1.0f);
    }
}

TEST(Encode, AnyNonzeroProtocolIsFt4) {
    std::vector<float> ft4(60480), other(60480);
    ASSERT_EQ(bft8_encode(good_text, 1200.0f, 12000, 1, ft4.data(), 60480), 60480);
    for (int protocol : {-1, 7, INT_MIN, INT_MAX}) {
        ASSERT_EQ(bft8_encode(good_text, 1200.0f, 12000, protocol, other.data(), 60480), 60480) << protocol;
        // Comparing bytes is stricter than comparing floats, since even 0 and -0 would differ. The
        // buffer is reused, but the count asserted above is the full length of the waveform.
        EXPECT_EQ(std::memcmp(ft4.data(), other.data(), ft4.size() * sizeof(float)), 0) << protocol;
    }
}

TEST(Encode, MessageSoundsAtItsTones) {
    // The middle quarter of each symbol sounds at 1000 Hz + tone x spacing.
    uint8_t payload[10];
    // Packing the text separately gives the tones to expect, independent of the waveform that
    // bft8_encode returns.
    ASSERT_EQ(payload_pack(good_text, nullptr, payload), pack_ok);
    for (int protocol : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "protocol " << protocol);
        // Sized for FT4's 105 symbols; FT8 fills only the first 79.
        uint8_t tones[105];
        int symbols = protocol ? 105 : 79, n = protocol ? 576 : 1920;
        if (protocol)
            ft4_tones_from_payload(payload, tones);
        else
            ft8_tones_from_payload(payload, tones);
        std::vector<float> x(static_cast<size_t>(symbols * n));
        ASSERT_EQ(bft8_encode(good_text, 1000.0f, 12000, protocol, x.data(), symbols * n), symbols * n);
        for (int i = 0; i < symbols; ++i) {
            size_t start = static_cast<size_t>(i * n);
            // For FT8 this measures samples 720 to 1200 of each 1920, for FT4 216 to 360 of each
            // 576. That stays clear of the blending between neighbouring tones and of the ramps at
            // both ends of the transmission.
            double f = measured_frequency(x.data(), start + 3 * n / 8, start + 5 * n / 8, 12000);
            // The spacing is one cycle per symbol: 12000 / 1920 = 6.25 Hz for FT8 and 12000 / 576
            // = 20.833 Hz for FT4, so FT4 tone 3 is expected at 1062.5 Hz.
            EXPECT_NEAR(f, 1000.0 + tones[i] * 12000.0 / n, 0.05) << "symbol " << i;
        }
    }
}
