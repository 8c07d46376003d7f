// The bad-input contract of the six exports, as bft8.h documents it: null pointers, sizes of 0, 1 and
// below, impossible sample rates, non-finite frequencies and samples, extreme depths and settings,
// long, lower-case and 8-bit texts. Every output buffer sits between guard bytes; every call must
// give its documented result, write nothing outside its buffer, and leave the library working: a
// good encode and good decodes follow every table.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bft8.h"
#include "guarded_buffer.h"
#include "slot_synth.h"

namespace {

using bft8_test::GuardedBuffer;

// NaN compares false with everything, itself included, so a range check written as a rejection
// lets it through. The tables pass it as a frequency, as a sample and as a setting.
const float nan_f = std::numeric_limits<float>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();
const char* const good_text = "CQ AA1AA FN42";

// One transmission at a clear 0 dB in seeded noise, in a whole slot.
std::vector<float> slot_with(int sample_rate, int protocol, const char* text, float hz) {
    bft8_test::SlotSetup setup;
    setup.sample_rate = sample_rate;
    setup.protocol = protocol;
    // Any nonzero protocol counts as FT4 here, matching the encode table, where -1 and INT_MIN
    // give the FT4 length.
    setup.seconds = protocol != 0 ? 7.5f : 15.0f;
    setup.seed = 11;
    return bft8_test::make_slot(setup, {{text, hz, 0.5f, 0.0f}});
}

// Built on the first call and then shared by the tests in this process. Callers get a const
// reference, so a test that wants to spoil samples has to copy the vector first.
const std::vector<float>& ft8_slot() {
    static const std::vector<float> slot = slot_with(12000, 0, good_text, 1000.0f);
    return slot;
}
// The text differs from good_text, so finding it in the output shows that the FT4 slot was decoded
// and not the FT8 one.
const std::vector<float>& ft4_slot() {
    static const std::vector<float> slot = slot_with(12000, 1, "AB2CD AA1AA RR73", 1200.0f);
    return slot;
}
// A noiseless slot: few candidates, so even depth 3 is quick.
const std::vector<float>& clean_ft8_slot() {
    // The lambda is called at once, so the setup can be changed before the static is initialised
    // and the slot is still synthesised only once.
    static const std::vector<float> slot = [] {
        bft8_test::SlotSetup setup;
        setup.noise_sigma = 0.0f;
        return bft8_test::make_slot(setup, {{good_text, 1000.0f, 0.5f, 0.0f}});
    }();
    return slot;
}
// The exports take sizes as int. The slots here hold at most a few hundred thousand samples, so
// the narrowing loses nothing.
int size_of(const std::vector<float>& audio) { return static_cast<int>(audio.size()); }

// Appends whole pieces until the length is reached, then cuts the excess: 12 characters repeated
// to 1000 take 84 copies, 1008 characters, of which the last 8 are dropped. The piece must not be
// empty, or the loop would never end.
std::string repeated(const std::string& piece, size_t length) {
    std::string s;
    while (s.size() < length) s += piece;
    return s.substr(0, length);
}

// A decoder's out after a call with out_size >= 1: NUL-terminated inside it, `lines` line feeds.
void expect_well_formed(const char* out, int out_size, int lines) {
    // The search is bounded by out_size and comes first because the loop below walks to the NUL
    // without a limit. A failed ASSERT leaves only this helper, so the calling test carries on
    // with its next checks.
    const void* nul = std::memchr(out, 0, static_cast<size_t>(out_size));
    ASSERT_NE(nul, nullptr) << "out is not NUL-terminated within out_size";
    EXPECT_GE(lines, 0);
    EXPECT_LE(lines, 100);
    // Every reported line must end in a line feed, the last one too: "a\nb\n" agrees with 2 lines,
    // while "a\nb" counts only 1 and fails.
    long feeds = 0;
    for (const char* p = out; *p; ++p) feeds += *p == '\n';
    EXPECT_EQ(feeds, lines);
}

// Returns the text up to the first NUL and stores the line count through lines. The guard check
// happens here, so callers that ignore both results still test for writes outside the buffer.
std::string decode(const std::vector<float>& audio, int rate, int protocol, int* lines) {
    GuardedBuffer<char> out(4096, '\x5a');
    *lines = bft8_decode(audio.data(), size_of(audio), rate, protocol, out.data(), 4096);
    EXPECT_TRUE(out.guards_intact());
    return std::string(out.data());
}

// Takes no sample rate or protocol, because bft8_decode2 has no such parameters; this file gives
// it FT8-length audio only.
std::string decode2(const std::vector<float>& audio, const char* my_call, const char* his_call, int depth, int* lines) {
    GuardedBuffer<char> out(8192, '\x5a');
    *lines = bft8_decode2(audio.data(), size_of(audio), my_call, his_call, depth, out.data(), 8192);
    EXPECT_TRUE(out.guards_intact());
    return std::string(out.data());
}

// After any bad call: packing, encoding and both decoders still do their normal work.
void expect_library_still_works() {
    EXPECT_EQ(bft8_check(good_text), 1);
    // 151680 is 79 symbols of 1920 samples, one FT8 transmission at 12000 Hz, so the encode below
    // has exactly the room it needs.
    std::vector<float> wave(151680);
    EXPECT_EQ(bft8_encode(good_text, 1000.0f, 12000, 0, wave.data(), size_of(wave)), 151680);
    int lines = 0;
    // Looks for the text inside the output instead of comparing the whole output, so further lines
    // or other columns do not matter. The checks are EXPECTs, so one failing decoder does not hide
    // the state of the others.
    std::string text = decode(ft8_slot(), 12000, 0, &lines);
    EXPECT_GE(lines, 1);
    EXPECT_NE(text.find(good_text), std::string::npos) << text;
    text = decode(ft4_slot(), 12000, 1, &lines);
    EXPECT_GE(lines, 1);
    EXPECT_NE(text.find("AB2CD AA1AA RR73"), std::string::npos) << text;
    text = decode2(ft8_slot(), nullptr, nullptr, 1, &lines);
    EXPECT_GE(lines, 1);
    EXPECT_NE(text.find(good_text), std::string::npos) << text;
}

TEST(ContractCheck, TextsAreAnsweredAsThePackerTakesThem) {
    struct Case {
        const char* name;
        std::string text;
        // A std::string cannot hold a null pointer, so the flag stands for it. The difference
        // matters: null is refused with 0, while the empty text is accepted with 1.
        bool null;
        int expected;
    };
    // The 8-bit literal is split before B2CD because a hex escape takes in every hex digit that
    // follows it, and B, 2, C and D are all hex digits. Joined together, it would no longer mean
    // the two intended bytes.
    const Case cases[] = {
            {"null", "", true, 0},
            {"empty packs to the all-zero payload", "", false, 1},
            {"standard message", good_text, false, 1},
            {"one word without a space is free text", "AA1AA", false, 1},
            {"13 characters without a space", "ABCDEFGHIJKLM", false, 1},
            {"14 characters without a space", "ABCDEFGHIJKLMN", false, 0},
            {"1000 characters", std::string(1000, 'A'), false, 0},
            {"1000 characters of words", repeated("AA1AA AB2CD ", 1000), false, 0},
            {"lower case", "cq aa1aa fn42", false, 0},
            {"lower-case second callsign", "AA1AA ab2cd", false, 0},
            // A word of more than 11 characters is cut to 11 and sent as a hashed callsign.
            {"callsign of 100 characters", "AA1AA " + std::string(100, 'B'), false, 1},
            {"bytes 0x80 and above",
             "AA1AA \xC3\x84"
             "B2CD",
             false, 0},
            {"byte 0xFF alone", "\xFF", false, 0},
            {"8-bit CQ modifier", "CQ \x80\x81\x82 AA1AA", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bft8_check(c.null ? nullptr : c.text.c_str()), c.expected);
    }
    expect_library_still_works();
}

// The cases fix the order of the checks: text first, then samples pointer, frequency and rate, and
// the buffer size last. Rows that break several rules show it: null text with null samples and no
// room is BAD_TEXT, while good text with null samples and no room is BAD_ARGUMENT.
TEST(ContractEncode, EveryResultAsDocumented) {
    struct Case {
        const char* name;
        const char* text;  // null stands for a null pointer
        float frequency;
        int sample_rate;
        int protocol;
        bool null_samples;
        int max_samples;
        // On success this is symbols times samples per symbol: 79 * 1920 = 151680 for FT8 and 105
        // * 576 = 60480 for FT4 at 12000 Hz. At rate INT_MAX the product is far beyond an int, so
        // it has to be refused as too small a buffer instead of wrapping round.
        int expected;
    };
    // Named, so that the pointer stored in the table stays valid while the loop runs; c_str() of a
    // temporary would dangle as soon as its row was built.
    const std::string long_text(1000, 'A');
    // The expected lengths follow from rounding the symbol length to the nearest sample. FT8
    // symbols last 0.16 s: rate 3 gives 0.48, so 0, and rate 4 gives 0.64, so 1. FT4 symbols last
    // 0.048 s: rate 10 gives 0.48, so 0, and rate 11 gives 0.528, so 1. Rates 6206 and 6207 give
    // 992.96 and 993.12, both 993.
    const Case cases[] = {
            {"null text", nullptr, 1000, 12000, 0, false, 151680, BFT8_ENCODE_BAD_TEXT},
            {"null text, null samples, no room", nullptr, 1000, 12000, 0, true, 0, BFT8_ENCODE_BAD_TEXT},
            {"lower case, before any other check", "cq aa1aa fn42", nan_f, 0, 0, true, 0, BFT8_ENCODE_BAD_TEXT},
            {"1000 characters", long_text.c_str(), 1000, 12000, 0, false, 151680, BFT8_ENCODE_BAD_TEXT},
            {"8-bit text",
             "AA1AA \xC3\x84"
             "B2CD",
             1000, 12000, 0, false, 151680, BFT8_ENCODE_BAD_TEXT},
            {"FT8 exactly enough room", good_text, 1000, 12000, 0, false, 151680, 151680},
            {"FT8 one sample short", good_text, 1000, 12000, 0, false, 151679, BFT8_ENCODE_TOO_SMALL},
            {"max_samples 0", good_text, 1000, 12000, 0, false, 0, BFT8_ENCODE_TOO_SMALL},
            {"max_samples 1", good_text, 1000, 12000, 0, false, 1, BFT8_ENCODE_TOO_SMALL},
            {"max_samples -1", good_text, 1000, 12000, 0, false, -1, BFT8_ENCODE_TOO_SMALL},
            {"max_samples INT_MIN", good_text, 1000, 12000, 0, false, INT_MIN, BFT8_ENCODE_TOO_SMALL},
            {"FT4", good_text, 1000, 12000, 1, false, 60480, 60480},
            {"protocol -1 is FT4", good_text, 1000, 12000, -1, false, 60480, 60480},
            {"protocol INT_MIN is FT4", good_text, 1000, 12000, INT_MIN, false, 60480, 60480},
            // No waveform can be made without a buffer, a finite frequency or one sample per symbol;
            // that is answered before the buffer size is looked at.
            {"null samples", good_text, 1000, 12000, 0, true, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"null samples, no room", good_text, 1000, 12000, 0, true, 0, BFT8_ENCODE_BAD_ARGUMENT},
            {"frequency NaN", good_text, nan_f, 12000, 0, false, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"frequency +Inf", good_text, inf_f, 12000, 0, false, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"frequency -Inf", good_text, -inf_f, 12000, 1, false, 60480, BFT8_ENCODE_BAD_ARGUMENT},
            {"rate 0", good_text, 1000, 0, 0, false, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"rate 1", good_text, 1000, 1, 0, false, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"rate -12000", good_text, 1000, -12000, 0, false, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"rate INT_MIN", good_text, 1000, INT_MIN, 1, false, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"FT8 rate 3: n = 0", good_text, 1, 3, 0, false, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"FT8 rate 4: n = 1", good_text, 1, 4, 0, false, 151680, 79},
            {"FT4 rate 10: n = 0", good_text, 1, 10, 1, false, 151680, BFT8_ENCODE_BAD_ARGUMENT},
            {"FT4 rate 11: n = 1", good_text, 1, 11, 1, false, 151680, 105},
            {"rate 6206", good_text, 1000, 6206, 0, false, 151680, 79 * 993},
            {"rate 6207", good_text, 1000, 6207, 0, false, 151680, 79 * 993},
            {"rate INT_MAX needs more than any int", good_text, 1000, INT_MAX, 0, false, 151680, BFT8_ENCODE_TOO_SMALL},
            {"FT4 rate INT_MAX", good_text, 1000, INT_MAX, 1, false, INT_MAX / 2, BFT8_ENCODE_TOO_SMALL},
            {"negative frequency", good_text, -100, 12000, 0, false, 151680, 151680},
            {"frequency above Nyquist", good_text, 7000, 12000, 0, false, 151680, 151680},
            {"largest finite frequency", good_text, FLT_MAX, 12000, 0, false, 151680, 151680},
            {"largest finite frequency at the lowest rate", good_text, -FLT_MAX, 4, 0, false, 79, 79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the room the case states is allocated, however large max_samples claims to be.
        GuardedBuffer<float> samples(std::min(c.max_samples, 151680 + 1), -7.0f);
        // max_samples is passed as the case states it, even INT_MAX / 2 over a buffer of 151681
        // samples. That row relies on the call refusing before it writes, so a new row that
        // expects success must not need more than 151681 samples.
        int result = bft8_encode(c.text, c.frequency, c.sample_rate, c.protocol,
                                 c.null_samples ? nullptr : samples.data(), c.max_samples);
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(samples.guards_intact());
        // A negative result is a refusal, and then even the room that was offered must be
        // unchanged. The waveform checks below would only read fill values, so they are skipped.
        if (result < 0) {
            EXPECT_TRUE(samples.untouched()) << "a refusal wrote samples";
            continue;
        }
        const float* s = samples.data();
        EXPECT_EQ(s[0], 0.0f);
        size_t bad = 0;
        // Written as a negated <= so that NaN is counted too: fabs(NaN) <= 1 is false, whereas a
        // test for > 1 would let NaN pass.
        for (int i = 0; i < result; ++i) bad += !(std::fabs(s[i]) <= 1.0f);
        EXPECT_EQ(bad, 0u) << "samples beyond 1.0 or not finite";
        // The indices include the leading guard, hence the added guard. With rate 4 the call
        // writes 79 samples into room for 151680, and everything from sample 79 on must still hold
        // the fill value.
        EXPECT_EQ(samples.changed(samples.guard + static_cast<size_t>(result), samples.guard + samples.count), 0u)
                << "written past the result";
    }
    expect_library_still_works();
}

// What every decoder call must leave: guards intact; nothing written through a null or empty out;
// otherwise well-formed lines, the good message among them when the call should decode.
void expect_decoder_result(GuardedBuffer<char>& out, bool null_out, int out_size, bool decodes, int lines) {
    EXPECT_TRUE(out.guards_intact());
    // Has to come before any reading of out: with no room or a null pointer there is no
    // terminator, and treating the buffer as a string would run past its end.
    if (null_out || out_size < 1) {
        EXPECT_EQ(lines, 0);
        EXPECT_TRUE(out.untouched()) << "out written although out_size < 1 or out null";
        return;
    }
    expect_well_formed(out.data(), out_size, lines);
    if (decodes) {
        EXPECT_GE(lines, 1);
        EXPECT_NE(std::string(out.data()).find(good_text), std::string::npos) << out.data();
    } else {
        EXPECT_EQ(lines, 0);
        if (out_size > 1) EXPECT_STREQ(out.data(), "");  // out_size 1: only the NUL
    }
}

TEST(ContractDecode, BadArgumentsGiveNoLinesAndStayInTheBuffer) {
    // The table names its audio by this enum, so rows can refer to slots that are synthesised only
    // after the table.
    enum Audio { slot, null_audio, slot_at_6207, ft4_slot_at_6188 };
    struct Case {
        const char* name;
        Audio audio;
        int num_samples;  // -2 stands for the whole slot
        int sample_rate;
        int protocol;
        bool null_out;
        int out_size;
        bool decodes;  // at least one line with the slot's text; else 0 lines
    };
    // The marker for the whole slot is -2 because -1 is itself one of the sample counts under
    // test.
    const int whole = -2;
    // The rate rows sit on both sides of each limit: FT8 refuses 6206 and takes 6207, FT4 refuses
    // 6187 and takes 6188, and 384001 is refused. These limits belong to decoding alone, since the
    // encode table accepts FT8 at 6206 and even at 4.
    const Case cases[] = {
            {"good FT8 slot", slot, whole, 12000, 0, false, 4096, true},
            {"null out", slot, whole, 12000, 0, true, 4096, false},
            {"out_size 0", slot, whole, 12000, 0, false, 0, false},
            {"out_size -1", slot, whole, 12000, 0, false, -1, false},
            {"out_size INT_MIN", slot, whole, 12000, 0, false, INT_MIN, false},
            {"out_size 1 holds no line", slot, whole, 12000, 0, false, 1, false},
            {"null samples", null_audio, 180000, 12000, 0, false, 4096, false},
            {"num_samples 0", slot, 0, 12000, 0, false, 4096, false},
            {"num_samples 1", slot, 1, 12000, 0, false, 4096, false},
            {"num_samples -1", slot, -1, 12000, 0, false, 4096, false},
            {"num_samples INT_MIN", slot, INT_MIN, 12000, 0, false, 4096, false},
            {"shorter than one block", slot, 1919, 12000, 0, false, 4096, false},
            {"rate 0", slot, whole, 0, 0, false, 4096, false},
            {"rate 1", slot, whole, 1, 0, false, 4096, false},
            {"rate -12000", slot, whole, -12000, 0, false, 4096, false},
            {"rate INT_MIN", slot, whole, INT_MIN, 1, false, 4096, false},
            {"FT8 rate 6206", slot, whole, 6206, 0, false, 4096, false},
            {"FT4 rate 6187", slot, whole, 6187, 1, false, 4096, false},
            {"rate 384001", slot, whole, 384001, 0, false, 4096, false},
            {"rate INT_MAX", slot, whole, INT_MAX, 0, false, 4096, false},
            {"rate 384000 on a short buffer", slot, 4000, 384000, 0, false, 4096, false},
            {"FT8 rate 6207", slot_at_6207, whole, 6207, 0, false, 4096, true},
            {"FT4 rate 6188", ft4_slot_at_6188, whole, 6188, 1, false, 4096, true},
    };
    // The rows at the lowest accepted rates must really decode, so they need audio made at those
    // rates. The 12000 Hz slot labelled as 6207 would have its tones and symbol timing wrong by
    // nearly a factor of two.
    const std::vector<float> at_6207 = slot_with(6207, 0, good_text, 1000.0f);
    const std::vector<float> at_6188 = slot_with(6188, 1, good_text, 1000.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The null_audio row also lands on ft8_slot() here, but the call below passes nullptr in
        // its place and only the row's own sample count is used.
        const std::vector<float>& audio = c.audio == slot_at_6207       ? at_6207
                                          : c.audio == ft4_slot_at_6188 ? at_6188
                                                                        : ft8_slot();
        GuardedBuffer<char> out(c.out_size, '\x5a');
        int lines = bft8_decode(c.audio == null_audio ? nullptr : audio.data(),
                                c.num_samples == whole ? size_of(audio) : c.num_samples, c.sample_rate, c.protocol,
                                c.null_out ? nullptr : out.data(), c.out_size);
        expect_decoder_result(out, c.null_out, c.out_size, c.decodes, lines);
    }
    expect_library_still_works();
}

TEST(ContractDecode, OutSizeOfExactlyOneLine) {
    int lines = 0;
    const std::string all = decode(ft8_slot(), 12000, 0, &lines);
    // Stops the test when nothing was decoded: find would then return npos, adding 1 would wrap to
    // 0, and the sizes below would be meaningless.
    ASSERT_GE(lines, 1);
    // The length of the first line with its line feed. That line needs one byte more for the NUL,
    // so the loop tries a size that just fits it and one that is a byte short.
    const size_t first = all.find('\n') + 1;
    for (size_t size : {first + 1, first}) {
        SCOPED_TRACE(size);
        GuardedBuffer<char> out(static_cast<long long>(size), '\x5a');
        const int n = bft8_decode(ft8_slot().data(), size_of(ft8_slot()), 12000, 0, out.data(), static_cast<int>(size));
        EXPECT_TRUE(out.guards_intact());
        EXPECT_EQ(n, size > first ? 1 : 0);
        // With a first line of 40 bytes, size 41 gives all 40 and a count of 1. Size 40 leaves
        // room for 39 bytes before the NUL, so out holds the line without its line feed and the
        // count is 0: a cut line stays in the buffer but is not counted.
        EXPECT_EQ(std::string(out.data()), all.substr(0, std::min(first, size - 1)));
    }
}

TEST(ContractDecode2, BadArgumentsGiveNoLinesAndStayInTheBuffer) {
    struct Case {
        const char* name;
        bool null_samples;
        int num_samples;  // -2 stands for the whole slot
        bool null_out;
        int out_size;
        bool decodes;
    };
    const int whole = -2;
    // Unlike the table for bft8_decode, there are no rate or protocol rows. Null samples are given
    // the full 180000 count, 15 s at 12000 Hz, so the call works through a slot of silence and
    // finds nothing in it.
    const Case cases[] = {
            {"good slot", false, whole, false, 8192, true},
            {"null out", false, whole, true, 8192, false},
            {"out_size 0", false, whole, false, 0, false},
            {"out_size -1", false, whole, false, -1, false},
            {"out_size INT_MIN", false, whole, false, INT_MIN, false},
            {"out_size 1 holds no line", false, whole, false, 1, false},
            {"null samples are silence", true, 180000, false, 8192, false},
            {"num_samples 0", false, 0, false, 8192, false},
            {"num_samples -1 acts as 0", false, -1, false, 8192, false},
            {"num_samples INT_MIN acts as 0", false, INT_MIN, false, 8192, false},
            {"shorter than one block", false, 1919, false, 8192, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer<char> out(c.out_size, '\x5a');
        int lines = bft8_decode2(c.null_samples ? nullptr : ft8_slot().data(),
                                 c.num_samples == whole ? size_of(ft8_slot()) : c.num_samples, "AA1AA", nullptr, 1,
                                 c.null_out ? nullptr : out.data(), c.out_size);
        expect_decoder_result(out, c.null_out, c.out_size, c.decodes, lines);
    }
    expect_library_still_works();
}

TEST(ContractDecode2, OddCallsignsAndDepthsStillDecodeTheSlot) {
    // Kept in a variable for the whole test because the rows store only its c_str() pointer.
    const std::string hundred(100, 'A');
    struct Case {
        const char* name;
        const char* my_call;
        const char* his_call;
        int depth;
    };
    const Case cases[] = {
            {"both null", nullptr, nullptr, 1},
            {"both empty", "", "", 1},
            {"my_call of 100 characters", hundred.c_str(), "AB2CD", 1},
            {"his_call of 100 characters", "AB2CD", hundred.c_str(), 2},
            {"lower case", "aa1aa", "ab2cd", 2},
            {"bytes 0x80 and above",
             "\xC3\x84"
             "A1AA",
             "\xFF\xFE\x80", 1},
            {"text without a space as callsign", "ABCDEFGHIJKLMNOP", nullptr, 1},
            {"depth INT_MIN", "AB2CD", nullptr, INT_MIN},
            {"depth INT_MAX", "AB2CD", "AA1AA", INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int lines = 0;
        // Uses the noiseless slot because INT_MAX acts as depth 3, the slowest setting here, and
        // the comparisons after the loop decode it six more times.
        const std::string text = decode2(clean_ft8_slot(), c.my_call, c.his_call, c.depth, &lines);
        EXPECT_GE(lines, 1);
        EXPECT_NE(text.find(good_text), std::string::npos) << text;
        // The slot's one message names neither callsign first: nothing may be marked a-priori.
        EXPECT_EQ(text.find("\ta"), std::string::npos) << text;
    }
    // Out-of-range depths act as the nearest valid one, null callsigns as empty ones.
    const std::vector<float>& slot = clean_ft8_slot();
    // The counts are only received, not compared. Equal texts already imply equal numbers of
    // lines.
    int a = 0, b = 0;
    EXPECT_EQ(decode2(slot, "AB2CD", nullptr, INT_MIN, &a), decode2(slot, "AB2CD", nullptr, 1, &b));
    EXPECT_EQ(decode2(slot, "AB2CD", "AA1AA", INT_MAX, &a), decode2(slot, "AB2CD", "AA1AA", 3, &b));
    EXPECT_EQ(decode2(slot, nullptr, nullptr, 1, &a), decode2(slot, "", "", 1, &b));
    expect_library_still_works();
}

// Audio that breaks arithmetic: every decoder returns normally with a well-formed output.
TEST(ContractDecoders, NonFiniteAndExtremeSamplesAreTolerated) {
    struct Fill {
        const char* name;
        float value;     // every sample, or every 997th when sprinkled
        bool sprinkled;  // over the good slot instead of everywhere
    };
    const Fill fills[] = {
            {"NaN everywhere", nan_f, false},
            {"+Inf everywhere", inf_f, false},
            {"-Inf everywhere", -inf_f, false},
            {"smallest denormal everywhere", std::numeric_limits<float>::denorm_min(), false},
            {"largest float everywhere", FLT_MAX, false},
            {"NaN sprinkled over a slot", nan_f, true},
            {"+Inf sprinkled over a slot", inf_f, true},
            {"huge values sprinkled over a slot", -FLT_MAX, true},
    };
    for (const Fill& f : fills) {
        SCOPED_TRACE(f.name);
        // This is a copy even when it starts from ft8_slot(), so the spoiled values never reach
        // the shared slot that later checks decode.
        std::vector<float> audio = f.sprinkled ? ft8_slot() : std::vector<float>(180000, f.value);
        // A step of 997 spoils 181 of 180000 samples. It is shorter than an FT8 symbol of 1920
        // samples, so no symbol escapes, and it shares no factor with 1920, so the position within
        // the symbol keeps shifting.
        if (f.sprinkled)
            for (size_t i = 0; i < audio.size(); i += 997) audio[i] = f.value;
        // Both protocols get the same 15 s buffer, twice the length of an FT4 slot. Only the form
        // of the output is checked, since no particular decode is promised for such audio.
        for (int protocol : {0, 1}) {
            GuardedBuffer<char> out(4096, '\x5a');
            int lines = bft8_decode(audio.data(), size_of(audio), 12000, protocol, out.data(), 4096);
            EXPECT_TRUE(out.guards_intact());
            expect_well_formed(out.data(), 4096, lines);
        }
        GuardedBuffer<char> out(4096, '\x5a');
        int lines = bft8_decode2(audio.data(), size_of(audio), "AA1AA", "AB2CD", 1, out.data(), 4096);
        EXPECT_TRUE(out.guards_intact());
        expect_well_formed(out.data(), 4096, lines);
    }
    // A slot of alternating extremes: the largest swing a float can hold.
    std::vector<float> swing(180000);
    // Even samples are -FLT_MAX and odd ones FLT_MAX, so the difference of two neighbours already
    // overflows a float to infinity.
    for (size_t i = 0; i < swing.size(); ++i) swing[i] = i % 2 ? FLT_MAX : -FLT_MAX;
    int lines = 0;
    // The returned texts are dropped on purpose: these calls are here for the guard checks inside
    // the helpers and for returning at all. Depth 3 takes the swing through the deepest search.
    decode(swing, 12000, 0, &lines);
    decode2(swing, nullptr, nullptr, 3, &lines);
    expect_library_still_works();
}

TEST(ContractSettings, ExtremeSettingsKeepDecode2SafeAndLeaveDecodeAlone) {
    int before_lines = 0;
    // Taken before any setter runs, as the baseline for the comparison after the loop.
    const std::string before = decode(ft8_slot(), 12000, 0, &before_lines);
    struct Settings {
        float hthr, scale;
        int depth;  // from 2 the whole-reply match reads hthr
    };
    const Settings settings[] = {{nan_f, nan_f, 2},  {inf_f, -inf_f, 2},  {-inf_f, inf_f, 2},  {-FLT_MAX, 0.0f, 2},
                                 {0.0f, FLT_MAX, 1}, {FLT_MAX, -3.6f, 1}, {-1.0f, -FLT_MAX, 1}};
    for (const Settings& v : settings) {
        SCOPED_TRACE(testing::Message() << "hthr " << v.hthr << " scale " << v.scale);
        // The setters take no decoder handle, so a value stays in force for later calls until it
        // is set again. Each round therefore replaces the values of the one before.
        bft8_set_hthr(v.hthr);
        bft8_set_scale(v.scale);
        GuardedBuffer<char> out(8192, '\x5a');
        int lines = bft8_decode2(ft8_slot().data(), size_of(ft8_slot()), "AA1AA", "AB2CD", v.depth, out.data(), 8192);
        EXPECT_TRUE(out.guards_intact());
        expect_well_formed(out.data(), 8192, lines);
    }
    int after_lines = 0;
    // Runs before the settings are put back, so the last row, hthr -1 and scale -FLT_MAX, is still
    // in force. An output equal to the baseline shows that bft8_decode does not depend on them.
    EXPECT_EQ(decode(ft8_slot(), 12000, 0, &after_lines), before);
    EXPECT_EQ(after_lines, before_lines);
    // Ordinary values must be back before the final check, whose bft8_decode2 call has to find the
    // good text, and before later tests in the same process. An ASSERT placed directly in this
    // test above these lines could return early and leave the extremes in force.
    bft8_set_hthr(78.0f);
    bft8_set_scale(3.6f);
    expect_library_still_works();
}

}  // namespace
