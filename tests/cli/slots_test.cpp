// The slots the tool cuts a recording into: where each one's samples begin, with and without audio
// handed over before the slot boundary, on a recording whose samples count themselves.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio_source.h"
#include "slots.h"

namespace {

using namespace bft8_cli;

constexpr int rate = 12000;

// 40 s at 12000 Hz whose sample i holds i + 1 (exact in float), so a slot's first sample names its
// place in the recording and 0 can only be padding.
std::string counting_recording() {
    char path[] = "/tmp/bft8-slots-test-XXXXXX.wav";
    int fd = mkstemps(path, 4);
    if (fd < 0) return "";
    close(fd);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (!f) return "";
    std::vector<float> samples(40 * rate);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    return path;
}

TEST(Slots, EachSlotStartsItsLeadBeforeItsBoundary) {
    const std::string path = counting_recording();
    ASSERT_FALSE(path.empty());
    struct Case {
        bool ft4;
        double lead;
        double first_sample_utc;  // s after a slot boundary (both slot lengths divide 60 s)
        // Per slot: the recording's sample at the start of the slot's samples (0: padding first,
        // with `padding` zeros before sample 1).
        std::vector<long> first;
        long padding;
    };
    const Case cases[] = {
            // FT4, 2.1 s lead, recording starting 1 s after a boundary: slot 0 begins 3.1 s before it.
            {true, 2.1, 1.0, {0, 52801, 142801}, 37200},
            {true, 0.0, 1.0, {0, 78001, 168001}, 12000},
            // FT8 without a lead, recording starting on a boundary.
            {false, 0.0, 0.0, {1, 180001}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ft4 ? "FT4" : "FT8") + " lead " + std::to_string(c.lead));
        AudioSource source;
        std::string error;
        ASSERT_TRUE(open_audio(path, RawInput{}, source, error)) << error;
        ASSERT_TRUE(set_working_rate(source, rate, error)) << error;
        SlotTiming timing;
        timing.ft4 = c.ft4;
        timing.utc_known = true;
        timing.start_utc = 1798200000.0 + c.first_sample_utc;  // 1798200000 is a whole minute
        timing.lead = c.lead;
        SlotReader reader;
        start_slots(reader, source, timing);
        const size_t length = static_cast<size_t>((c.lead + slot_seconds(c.ft4) + 1.0) * rate);
        for (size_t k = 0; k < c.first.size(); ++k) {
            Slot slot;
            ASSERT_TRUE(next_slot(reader, slot, error)) << "slot " << k << ": " << error;
            ASSERT_EQ(slot.samples.size(), length) << "slot " << k;
            if (c.first[k] == 0) {
                ASSERT_GT(c.padding, 0);
                EXPECT_EQ(slot.samples[static_cast<size_t>(c.padding) - 1], 0.0f) << "slot " << k;
                EXPECT_EQ(slot.samples[static_cast<size_t>(c.padding)], 1.0f) << "slot " << k;
            } else {
                EXPECT_EQ(slot.samples[0], static_cast<float>(c.first[k])) << "slot " << k;
                EXPECT_EQ(slot.samples[length - 1], static_cast<float>(c.first[k] + static_cast<long>(length) - 1))
                        << "slot " << k;
            }
        }
    }
    std::remove(path.c_str());
}

// A fraction of a second stays inside its second, however many digits it has: a run of nines is
// cut at the microsecond, never rounded up into the next second, day or month.
TEST(Slots, UtcFractionsStayInsideTheirSecond) {
    struct Case {
        const char* text;
        const char* second;  // the whole second it names
        double fraction;
    } cases[] = {
            {"2026-02-28T23:59:59.5Z", "2026-02-28T23:59:59Z", 0.5},
            {"2026-02-28 23:59:59.999999", "2026-02-28T23:59:59Z", 0.999999},
            {"2026-02-28 23:59:59.99999999999999999999999999999999999999999", "2026-02-28T23:59:59Z", 0.999999},
            {"20261231_235959.9999999999999", "2026-12-31T23:59:59Z", 0.999999},
            {"2026-12-31T23:59:59.0000009Z", "2026-12-31T23:59:59Z", 0.0},
    };
    for (const Case& c : cases) {
        double seconds = 0, whole = 0;
        ASSERT_TRUE(parse_utc(c.text, seconds)) << c.text;
        ASSERT_TRUE(parse_utc(c.second, whole)) << c.second;
        EXPECT_NEAR(seconds - whole, c.fraction, 1e-6) << c.text;
        EXPECT_LT(seconds, whole + 1.0) << c.text;
    }
}

}  // namespace
