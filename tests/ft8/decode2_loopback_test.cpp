// bft8_decode2 end to end: audio from bft8_encode (through the seeded slot synthesiser), decoded by the
// deep decoder, with and without a-priori callsigns.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bft8.h"
#include "busy_slots.h"
#include "decode2_lines.h"
#include "ft8/band.h"
#include "ft8/sync.h"
#include "ft8/passes_deep.h"
#include "ft8/statics.h"
#include "ft8/soft.h"
#include "deep_test_util.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "slot_synth.h"
#include "test_seed.h"

namespace bft8_test {
namespace {

// The weak-slot tests draw their slot from this seed and name it in SCOPED_TRACE, so that a
// failing run can be repeated. HugeHthrStopsWholeReplyMatches passes the default number itself, so
// its slot does not change with the environment.
uint64_t test_seed() { return bft8_test::seed_from_env(20240611u); }

// One call of bft8_decode2: count is what it returned, out the raw text and lines the same text
// parsed. Tests compare out when two calls must agree to the last digit, and count against lines
// when the return value itself is in question.
struct Decode2 {
    int count;
    std::string out;
    std::vector<Decode2Line> lines;
};

Decode2 decode2(const std::vector<float>& slot, const char* my_call, const char* his_call, int depth) {
    // The fill puts no NUL in the buffer, so the string taken from it below ends at the one
    // bft8_decode2 writes. 40000 bytes leave 400 for each of at most 100 lines, so the limit on
    // lines is met before the limit on space.
    std::vector<char> out(40000, '\x7f');
    Decode2 d;
    d.count = bft8_decode2(slot.data(), static_cast<int>(slot.size()), my_call, his_call, depth, out.data(),
                           static_cast<int>(out.size()));
    d.out = out.data();
    d.lines = parse_decode2(d.out);
    return d;
}

// The set merges equal texts, so a set smaller than the list of lines shows that a message was
// reported twice.
std::set<std::string> texts_of(const std::vector<Decode2Line>& lines) {
    std::set<std::string> texts;
    for (const Decode2Line& l : lines) texts.insert(l.text);
    return texts;
}

// Every marked line names my_call first, and his_call second for a2 and a3.
void expect_markers_consistent(const Decode2& d, const std::string& my_call, const std::string& his_call) {
    for (const Decode2Line& l : d.lines) {
        if (l.marker.empty()) continue;
        // A malformed line comes from parse_decode2 with the marker "?" and fails on this check. A
        // failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(l.marker == "a1" || l.marker == "a2" || l.marker == "a3") << l.marker;
        std::vector<std::string> words = split_on(l.text, ' ');
        // split_on returns at least one part even for an empty text, so words[0] exists; words[1]
        // needs the size check further down.
        EXPECT_EQ(words[0], my_call) << l.text;
        if (l.marker != "a1") {
            ASSERT_GT(words.size(), 1u) << l.text;
            EXPECT_EQ(words[1], his_call) << l.text;
        }
    }
}

// Messages to K1ABC, most of them from W9XYZ, at an SNR where only a-priori decoding finds them.
const char* const weak_replies[] = {"K1ABC W9XYZ RRR", "K1ABC W9XYZ RR73", "K1ABC W9XYZ 73",
                                    "K1ABC W9XYZ -15", "K1ABC W9XYZ R-09", "K1ABC G4XYZ JO01"};

// Six replies 410 Hz apart, all at snr_db, plus one stronger CQ. The seed is handed to the
// synthesiser and also moves the replies by 0 to 6 Hz: 20240611 % 7 is 6, so they lie at 526, 936
// and so on up to 2576 Hz. Start times cycle through 0, 0.1, 0.2 and 0.3 s.
std::vector<float> weak_slot(uint64_t seed, float snr_db) {
    SlotSetup setup;
    setup.seed = seed;
    std::vector<SlotSignal> signals;
    for (int i = 0; i < 6; ++i)
        signals.push_back(
                {weak_replies[i], 520.0f + 410.0f * i + static_cast<float>(seed % 7), 0.1f * (i % 4), snr_db});
    signals.push_back({"CQ DX W9XYZ EN37", 2950.0f, 0.3f, -12.0f});  // one the plain passes find
    return make_slot(setup, signals);
}

TEST(Decode2Loopback, CleanSlotDecodesPlainlyAtTheTrueTimeAndFrequency) {
    struct Sent {
        const char* text;
        float hz, start;
    };
    // The values include a start before zero and frequencies and times that are not round, so an
    // estimate that only hits a coarse grid would miss the tolerances below.
    const Sent sent[] = {{"K1ABC W9XYZ RR73", 1000.0f, 0.5f},
                         {"CQ DX W9XYZ EN37", 1503.1f, -0.3f},
                         {"W9XYZ K1ABC R-07", 2222.2f, 1.23f}};
    SlotSetup setup;
    setup.noise_sigma = 0.0f;
    std::vector<SlotSignal> signals;
    for (const Sent& s : sent) signals.push_back({s.text, s.hz, s.start, 0.0f});
    std::vector<float> slot = make_slot(setup, signals);
    for (int depth : {1, 3}) {
        Decode2 d = decode2(slot, "K1ABC", "W9XYZ", depth);
        ASSERT_EQ(d.count, 3) << d.out;
        for (const Sent& s : sent) {
            SCOPED_TRACE(s.text);
            bool found = false;
            // The order of the lines is not assumed. The checks in this loop run only for a
            // matching text, so the found flag is what makes a missing message fail.
            for (const Decode2Line& l : d.lines) {
                if (l.text != s.text) continue;
                found = true;
                // Both callsigns are given and two of the messages begin with K1ABC or W9XYZ, yet
                // a clean signal has to come from a plain pass, which leaves no marker.
                EXPECT_EQ(l.marker, "");
                EXPECT_NEAR(l.seconds, s.start, 0.01);
                EXPECT_NEAR(l.hz, s.hz, 0.3);
                // Without noise there is no true ratio to compare with, so only the range is
                // checked.
                EXPECT_GE(l.snr, -28.0);
                EXPECT_LE(l.snr, 40.0);
            }
            EXPECT_TRUE(found);
        }
    }
}

// The chain inside one candidate, on a transmission from bft8_encode: band, fine sync, soft values and
// the first plain pass.
TEST(Decode2Loopback, CleanFrameDecodesInPassZero) {
    using namespace bft8;
    SlotSetup setup;
    setup.noise_sigma = 0.0f;
    std::vector<float> slot = make_slot(setup, {{"K1ABC W9XYZ RR73", 1000.0f, 0.5f, 0.0f}});
    TestContext test_context;
    const DeepDecoderStatics* statics = deep_statics_ensure(&test_context.context);
    ASSERT_NE(statics, nullptr);
    // band_extract is handed no samples, only the statics, so the slot's spectrum has to be
    // computed before it.
    ASSERT_TRUE(slot_spectrum_compute(statics, slot.data(), static_cast<int>(slot.size())));
    // Being static keeps the samples off the stack.
    static Baseband baseband;
    ASSERT_TRUE(band_extract(statics, 1000.0f, &baseband));
    // The baseband has 200 samples a second: 0.66 s is index 132, and the true start of 0.5 s is
    // index 100. The search therefore has to move back 32 samples, one whole symbol, from the time
    // it is given.
    FineSync sync = fine_sync_search(baseband, statics->tone_trig, 132);  // 0.66 s, a candidate's time
    EXPECT_EQ(sync.start_index, 100);
    // The band was extracted at exactly the frequency sent, so no correction is left to find.
    EXPECT_EQ(sync.offset_step, 0);
    SymbolSpectra spectra;
    // An FT8 frame has three groups of seven sync symbols, so 21 means that every one of them was
    // recognised.
    EXPECT_EQ(symbol_spectra_compute(baseband, statics->tone_trig, sync, &spectra), 21);
    BitMetricSet metrics;
    bit_metrics_compute(spectra, sync.tone_offset, &metrics);
    DecodedMessage message;
    ASSERT_TRUE(decode_pass(PassInput{metrics.metrics_1sym, nullptr, 0}, 40, 3.6f, &message));
    uint8_t payload[10];
    // Packing the text separately gives the expected bytes, so the result is checked without going
    // through the unpacking of messages.
    ASSERT_EQ(payload_pack("K1ABC W9XYZ RR73", &library_hash_ops, payload), pack_ok);
    EXPECT_EQ(std::memcmp(message.payload, payload, 10), 0);
}

TEST(Decode2Loopback, DepthsOutsideOneToThreeActAsTheNearest) {
    std::vector<float> slot = weak_slot(test_seed(), -21.0f);
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << test_seed());
    Decode2 one = decode2(slot, "K1ABC", "W9XYZ", 1);
    Decode2 three = decode2(slot, "K1ABC", "W9XYZ", 3);
    // If both depths gave the same output, the loops below would also pass for a depth moved to
    // the wrong end of the range.
    EXPECT_NE(one.out, three.out);  // the depths differ on this slot
    for (int depth : {0, INT_MIN}) EXPECT_EQ(decode2(slot, "K1ABC", "W9XYZ", depth).out, one.out) << depth;
    for (int depth : {9, INT_MAX}) EXPECT_EQ(decode2(slot, "K1ABC", "W9XYZ", depth).out, three.out) << depth;
}

// The replies that are complete once both callsigns are known. The reports -15 and R-09 carry a
// number as well and do not count, and neither does the message from G4XYZ.
bool is_whole_reply(const std::string& text) {
    return text == "K1ABC W9XYZ RRR" || text == "K1ABC W9XYZ RR73" || text == "K1ABC W9XYZ 73";
}

TEST(Decode2Loopback, APrioriDecodingFindsWeakRepliesAndMarksThem) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    std::set<std::string> sent(std::begin(weak_replies), std::end(weak_replies));
    sent.insert("CQ DX W9XYZ EN37");
    int plain_found = 0, marked = 0, replies_marked = 0;
    // The limits below apply to the sums over three slots with successive seeds, six weak messages
    // in each, so one unlucky slot need not fail the test.
    for (uint64_t s = seed; s < seed + 3; ++s) {
        std::vector<float> slot = weak_slot(s, -22.0f);
        Decode2 plain = decode2(slot, nullptr, nullptr, 2);
        // rfind with position 0 matches only at the start of the text, so this counts messages to
        // K1ABC and leaves out the strong CQ. The comparison adds 0 or 1.
        for (const Decode2Line& l : plain.lines) plain_found += l.text.rfind("K1ABC ", 0) == 0;

        Decode2 ap = decode2(slot, "K1ABC", "W9XYZ", 2);
        expect_markers_consistent(ap, "K1ABC", "W9XYZ");
        for (const Decode2Line& l : ap.lines) {
            // A-priori decoding assumes part of the message, so it must also be shown not to
            // invent replies that nobody sent.
            EXPECT_TRUE(sent.count(l.text)) << "not sent: " << l.text;
            if (l.marker == "a3") EXPECT_TRUE(is_whole_reply(l.text)) << l.text;  // nothing else can match
            marked += !l.marker.empty();
            // An a1 line is left out because that marker vouches for my_call only.
            replies_marked += is_whole_reply(l.text) && (l.marker == "a2" || l.marker == "a3");
        }
    }
    EXPECT_LE(plain_found, 2);     // of 18 weak messages: the plain passes fail on them
    EXPECT_GE(marked, 4);          // about half come back with a-priori decoding
    EXPECT_GE(replies_marked, 1);  // whole replies among them
}

TEST(Decode2Loopback, NoMarkersWithoutMyCall) {
    std::vector<float> slot = weak_slot(test_seed(), -22.0f);
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << test_seed());
    Decode2 unset = decode2(slot, nullptr, "W9XYZ", 2);
    for (const Decode2Line& l : unset.lines) EXPECT_EQ(l.marker, "") << l.text;
    // Null and the empty string must both mean an unknown callsign. Comparing the whole output
    // covers the numbers as well as the texts.
    EXPECT_EQ(decode2(slot, "", "W9XYZ", 2).out, unset.out);
    EXPECT_EQ(decode2(slot, nullptr, nullptr, 2).out, unset.out);
    // With his_call unknown only a1 is possible.
    Decode2 mine_only = decode2(slot, "K1ABC", "", 2);
    expect_markers_consistent(mine_only, "K1ABC", "");
    for (const Decode2Line& l : mine_only.lines) EXPECT_TRUE(l.marker == "" || l.marker == "a1") << l.text;
    EXPECT_EQ(decode2(slot, "K1ABC", nullptr, 2).out, mine_only.out);
}

// A fixed slot (not seeded from the environment) on which whole replies match at the initial hthr.
TEST(Decode2Loopback, HugeHthrStopsWholeReplyMatches) {
    std::vector<float> slot = weak_slot(20240611u, -23.0f);
    auto count_a3 = [](const Decode2& d) {
        int n = 0;
        for (const Decode2Line& l : d.lines) n += l.marker == "a3";
        return n;
    };
    Decode2 normal = decode2(slot, "K1ABC", "W9XYZ", 2);
    // There has to be an a3 line at the normal setting, or its absence below would prove nothing.
    EXPECT_GE(count_a3(normal), 1) << normal.out;
    bft8_set_hthr(1.0e9f);
    Decode2 refused = decode2(slot, "K1ABC", "W9XYZ", 2);
    // The setting outlasts the call and affects later decodes, so the normal value goes back as
    // soon as the one decode that needs the huge value is done.
    bft8_set_hthr(78.0f);
    EXPECT_EQ(count_a3(refused), 0) << refused.out;
    EXPECT_EQ(decode2(slot, "K1ABC", "W9XYZ", 2).out, normal.out);  // restored
}

TEST(Decode2Loopback, ZeroScaleSilencesThePlainPasses) {
    SlotSetup setup;
    std::vector<float> slot = make_slot(setup, {{"CQ K1ABC FN42", 1000.0f, 0.5f, 0.0f}});
    std::vector<char> basic_before(2000), basic_after(2000);
    bft8_decode(slot.data(), static_cast<int>(slot.size()), 12000, 0, basic_before.data(), 2000);
    // With no callsigns only the plain passes can find the message. This ASSERT stands before the
    // first change of scale, so leaving the test at this point leaves the setting as it was.
    ASSERT_EQ(decode2(slot, nullptr, nullptr, 1).count, 1);
    bft8_set_scale(0.0f);
    EXPECT_EQ(decode2(slot, nullptr, nullptr, 1).count, 0);
    // The same size as the working value with the sign turned, so a check for exactly zero would
    // not be enough to pass.
    bft8_set_scale(-3.6f);
    EXPECT_EQ(decode2(slot, nullptr, nullptr, 1).count, 0);
    // This must run while the scale is still -3.6; after the reset it would show nothing about the
    // basic decoder.
    bft8_decode(slot.data(), static_cast<int>(slot.size()), 12000, 0, basic_after.data(), 2000);
    bft8_set_scale(3.6f);
    EXPECT_STREQ(basic_after.data(), basic_before.data());  // the basic decoder ignores the settings
    EXPECT_EQ(decode2(slot, nullptr, nullptr, 1).count, 1);
}

TEST(Decode2Loopback, BusySlotFindsAtLeastWhatTheBasicDecoderFinds) {
    const BusySlot& busy = busy_ft8_slot();
    std::vector<float> slot = make_slot(busy.setup, busy.signals);
    std::vector<char> basic_out(20000);
    bft8_decode(slot.data(), static_cast<int>(slot.size()), 12000, 0, basic_out.data(), 20000);
    std::set<std::string> sent;
    for (const SlotSignal& s : busy.signals) sent.insert(s.text);
    std::set<std::string> basic;
    for (const std::string& line : split_on(basic_out.data(), '\n')) {
        std::vector<std::string> f = split_on(line, '\t');
        // Lines of the basic decoder have four fields with the text last. The empty piece after
        // the final newline has one field and is dropped.
        if (f.size() == 4) basic.insert(f[3]);
    }
    // With few or no basic results the comparison below would pass without testing much.
    ASSERT_GT(basic.size(), 10u);
    // The cast gives both list elements the type const char*; a bare nullptr has a type of its own
    // and the loop would not compile.
    for (const char* my_call : {static_cast<const char*>(nullptr), "K1ABC"}) {
        Decode2 deep = decode2(slot, my_call, "W9XYZ", 3);
        std::set<std::string> found = texts_of(deep.lines);
        EXPECT_EQ(found.size(), deep.lines.size());  // each message once
        for (const std::string& t : basic) EXPECT_TRUE(found.count(t)) << "missed " << t;
        for (const std::string& t : found) EXPECT_TRUE(sent.count(t)) << "not sent: " << t;
    }
}

TEST(Decode2Loopback, OneMessageAtTwoFrequenciesIsReportedOnce) {
    SlotSetup setup;
    std::vector<float> slot =
            make_slot(setup, {{"CQ K1ABC FN42", 600.0f, 0.5f, 0.0f}, {"CQ K1ABC FN42", 1500.0f, 0.7f, 0.0f}});
    Decode2 d = decode2(slot, nullptr, nullptr, 1);
    // The ASSERT also protects lines[0] below from an empty list.
    ASSERT_EQ(d.count, 1) << d.out;
    EXPECT_EQ(d.lines[0].text, "CQ K1ABC FN42");
}

// 104 strong signals 28.5 Hz apart: the deep decoder separates far more than 100 of them.
TEST(Decode2Loopback, AtMostOneHundredLines) {
    SlotSetup setup;
    setup.noise_sigma = 0.0f;
    std::vector<SlotSignal> signals;
    for (int i = 0; i < 104; ++i) {
        char text[32];
        // The digit and the first letter repeat together only after 130 steps, so the 104 texts
        // all differ. For i = 27 the text is "CQ K7BBH". The last signal, i = 103, lies at 3035.5
        // Hz.
        std::snprintf(text, sizeof text, "CQ K%d%c%c%c", i % 10, 'A' + i % 26, 'A' + (i / 26) % 26, 'A' + (i * 7) % 26);
        signals.push_back({text, 100.0f + 28.5f * static_cast<float>(i), 0.1f * static_cast<float>(i % 7), 10.0f});
    }
    std::vector<float> slot = make_slot(setup, signals);
    Decode2 d = decode2(slot, nullptr, nullptr, 1);
    EXPECT_EQ(d.count, 100);
    EXPECT_EQ(d.lines.size(), 100u);
    // All 100 texts differ, so the limit was not filled with repeats.
    EXPECT_EQ(texts_of(d.lines).size(), 100u);
}

// Decodes a slot of two messages once with ample room, then lets a test repeat the decode with
// buffer sizes measured against that full output. This relies on equal input giving equal output.
class Decode2Output : public ::testing::Test {
protected:
    void SetUp() override {
        SlotSetup setup;
        slot = make_slot(setup, {{"CQ K1ABC FN42", 1000.0f, 0.5f, 5.0f}, {"W9XYZ K1ABC -12", 1600.0f, 0.8f, 3.0f}});
        full = decode2(slot, nullptr, nullptr, 1);
        // A fatal failure in SetUp keeps the test body from running, so the body can count on two
        // lines.
        ASSERT_EQ(full.count, 2);
        // The length of the first line with its newline but without a NUL.
        first_length = static_cast<int>(full.out.find('\n')) + 1;
    }
    // out_size is passed apart from the vector's real size, so a test can look at the bytes beyond
    // the limit. It must not exceed out.size().
    int decode_into(std::vector<char>& out, int out_size) {
        return bft8_decode2(slot.data(), static_cast<int>(slot.size()), nullptr, nullptr, 1, out.data(), out_size);
    }
    std::vector<float> slot;
    Decode2 full;
    int first_length = 0;
};

TEST_F(Decode2Output, BufferRules) {
    std::vector<char> out(200, 'x');
    EXPECT_EQ(bft8_decode2(slot.data(), static_cast<int>(slot.size()), nullptr, nullptr, 1, nullptr, 100), 0);
    for (int size : {0, -1, INT_MIN}) {
        EXPECT_EQ(decode_into(out, size), 0);
        EXPECT_EQ(out[0], 'x');  // untouched
    }
    // One byte holds only the NUL, so the text is empty and the next byte must stay as it was.
    EXPECT_EQ(decode_into(out, 1), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'x');

    // Room for the first line but not its NUL: nothing counts, the cut line stays.
    std::fill(out.begin(), out.end(), 'x');
    EXPECT_EQ(decode_into(out, first_length), 0);
    // The NUL takes the last of the first_length bytes, so what is lost is just the newline, and a
    // line without it does not count.
    EXPECT_EQ(std::string(out.data()), full.out.substr(0, first_length - 1));
    EXPECT_EQ(out[first_length], 'x');

    EXPECT_EQ(decode_into(out, first_length + 1), 1);
    EXPECT_EQ(std::string(out.data()), full.out.substr(0, first_length));

    const int both = static_cast<int>(full.out.size());
    // The same rule at the second line: its newline does not fit, so only the first line counts
    // until there is one byte more.
    EXPECT_EQ(decode_into(out, both), 1);
    EXPECT_EQ(decode_into(out, both + 1), 2);
    EXPECT_EQ(std::string(out.data()), full.out);
}

TEST(Decode2Arguments, NothingBreaksWhateverTheArguments) {
    std::vector<char> out(4000, 'x');
    const int size = static_cast<int>(out.size());
    std::vector<float> silence(180000, 0.0f);
    std::vector<float> wild(192000);
    for (size_t i = 0; i < wild.size(); ++i) {
        // NaN, both infinities, values near the float limit whose squares overflow, and one below
        // the smallest normal float. The period of seven spreads them over the whole slot.
        const float values[] = {NAN, INFINITY, -INFINITY, 1e38f, -1e38f, 0.0f, 1e-40f};
        wild[i] = values[i % 7];
    }
    std::string long_call(100, 'W');
    // Every byte is 0x80 or above, which is negative where char is signed and would be a bad index
    // if used directly.
    const std::string high("\xC3\x84\xC3\x96\xFF\x80");
    // The array holds pointers into long_call and high, so neither string may change while it is
    // in use.
    const char* calls[] = {nullptr, "", "K1ABC", "k1abc", long_call.c_str(), high.c_str(), "W9XYZ/P", "<K1ABC>"};

    EXPECT_EQ(bft8_decode2(nullptr, 192000, "K1ABC", "W9XYZ", 3, out.data(), size), 0);
    EXPECT_STREQ(out.data(), "");
    // 1920 samples are one FT8 symbol at 12000 Hz, so the list covers both sides of that length as
    // well as zero and negative counts.
    for (int n : {-1, INT_MIN, 0, 1919, 1920})
        EXPECT_EQ(bft8_decode2(silence.data(), n, "K1ABC", "W9XYZ", 2, out.data(), size), 0) << n;
    EXPECT_EQ(bft8_decode2(silence.data(), static_cast<int>(silence.size()), nullptr, nullptr, 3, out.data(), size), 0);
    EXPECT_STREQ(out.data(), "");
    const int call_count = static_cast<int>(sizeof calls / sizeof calls[0]);
    const int depths[] = {INT_MIN, 0, 2, 3, INT_MAX};
    for (int i = 0; i < call_count; ++i) {
        // Each callsign is paired with itself and with the one three places on, wrapping round: 6
        // goes with 6 and with 1. The sum i + j also picks the depth, and all five depths occur.
        for (int j : {i, (i + 3) % call_count}) {
            int lines = bft8_decode2(wild.data(), static_cast<int>(wild.size()), calls[i], calls[j],
                                     depths[(i + j) % 5], out.data(), size);
            // Such input has no right answer, so only the range of the return value is checked.
            EXPECT_GE(lines, 0);
            EXPECT_LE(lines, 100);
        }
    }
    // A slot far longer than 16 s: only the first 192000 samples reach the slot transform.
    std::vector<float> longer(400000, 0.0f);
    EXPECT_EQ(bft8_decode2(longer.data(), static_cast<int>(longer.size()), "K1ABC", nullptr, 1, out.data(), size), 0);
}

}  // namespace
}  // namespace bft8_test
