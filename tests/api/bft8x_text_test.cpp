// Encoding tells the truth about the text: bft8x_pack and bft8x_encode give the text as it will be
// received, which is what a receiver decodes from the transmission; BFT8X_ENCODE_STRICT refuses a
// text received differently; empty, blank and unpackable texts are refused, and a refused encode
// writes no sample.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bft8x.h"
#include "guarded_buffer.h"

namespace {

using bft8_test::GuardedBuffer;

// One expectation shared by the three tests that loop over the table. A null received flips what
// they check: packing, encoding and describing must then all return BFT8X_E_TEXT, and the unpack
// test skips the row.
struct Row {
    const char* text;
    const char* received;  // nullptr: refused with BFT8X_E_TEXT
};

// A row added here has to hold in every test that reads the table, including a real decode of its
// audio when it is not refused. A '<' in the received column also matters: it tells the unpack
// test that a receiver without the callsigns must show something else.
const Row rows[] = {
        {"K1ABC W9XYZ RR73", "K1ABC W9XYZ RR73"},
        {"CQ K1ABC FN42", "CQ K1ABC FN42"},
        {"TNX BOB 73 GL", "TNX BOB 73 GL"},
        {"B3K9PNM84I3 <I1BH> RRR", "B3K9PNM84I3 <I1BH> RRR"},
        {"K1ABC W9XYZ QSO", "K1ABC W9XYZ +00"},  // not a report: the field's default
        {"CQ K1ABC FN42AB", "CQ K1ABC FN42"},    // the subsquare does not travel
        {"K1ABC W9XYZ -5", "K1ABC W9XYZ -05"},
        {"HELLO WORLD", "<HELLO> <WORLD>"},  // two words the standard message only hashes
        {"PJ4/K1ABC W9XYZ", "<PJ4/K1ABC> W9XYZ"},
        {"K1ABC/P W9XYZ/R", "<K1ABC/P> W9XYZ/R"},
        {"K1ABC W9XYZ RR73 ", "K1ABC W9XYZ RR73"},  // the trailing space is not sent
        {"", nullptr},
        {" ", nullptr},
        {"             ", nullptr},
        {"cq k1abc fn42", nullptr},
        {"ABCDEFGHIJKLMNOP", nullptr},
        {"CQ K1ABC \xC9", "CQ K1ABC +00"},  // an 8-bit third word is not sent
        {"K1ABC \xC9", nullptr},
};

// The one record a fresh receiver that knows the text's callsigns decodes from an encoded text.
std::string decoded(const std::string& text, const std::vector<float>& transmission) {
    // One 15 s slot at 12000 samples a second, 180000 samples, silent except where the
    // transmission is copied in.
    std::vector<float> slot(12000 * 15, 0.0f);
    // The signal starts 6000 samples, or 0.5 s, into the slot. The copy does not check bounds, so
    // a transmission must be no longer than the 174000 samples that remain.
    std::copy(transmission.begin(), transmission.end(), slot.begin() + 6000);
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.decoder = BFT8X_DECODER_BASIC;
    bft8x_decoder* receiver = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &receiver), BFT8X_OK);
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    // Called for its effect on the receiver, so it has to come before the decode; the payload is
    // not used afterwards.
    bft8x_pack(receiver, text.c_str(), 0, payload, nullptr);  // hears the text's callsigns
    bft8x_record records[4];
    // Room for four records lets a spurious extra decode show up as a count other than 1.
    const int n = bft8x_decode(receiver, slot.data(), static_cast<int>(slot.size()), records, 4, nullptr);
    bft8x_decoder_destroy(receiver);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(n, 1);
    // After a wrong count the empty string also fails the caller's comparison, since no accepted
    // row has an empty received form.
    return n == 1 ? records[0].text : std::string();
}

TEST(Bft8xText, ReceivedFormIsWhatIsDecoded) {
    const int size = bft8x_encode_size(BFT8X_FT8, 12000);
    // Fatal, because size is the length of every sample buffer below.
    ASSERT_GT(size, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        for (int flags : {0, BFT8X_ENCODE_STRICT}) {
            SCOPED_TRACE(flags);
            const bool refused = row.received == nullptr;
            // An exact comparison, so even "K1ABC W9XYZ RR73 " with its one trailing space counts
            // as inexact.
            const bool inexact = !refused && std::string(row.received) != row.text;
            // Refusal is tested first, so an unpackable text gives BFT8X_E_TEXT with or without
            // STRICT. "HELLO WORLD" gives BFT8X_OK with flags 0 and BFT8X_E_INEXACT with STRICT;
            // "CQ K1ABC FN42" gives BFT8X_OK both times.
            const int expected = refused ? BFT8X_E_TEXT : (flags && inexact) ? BFT8X_E_INEXACT : BFT8X_OK;

            // The buffers are made anew for each flag value, so what an earlier call wrote cannot
            // be mistaken for output of this one.
            GuardedBuffer<uint8_t> payload(BFT8X_PAYLOAD_BYTES, 0xA5);
            GuardedBuffer<char> received(BFT8X_TEXT_SIZE, '\x5a');
            EXPECT_EQ(bft8x_pack(nullptr, row.text, flags, payload.data(), received.data()), expected);
            EXPECT_TRUE(payload.guards_intact() && received.guards_intact());
            // The payload is written only on success, unlike the received text, which a STRICT
            // refusal still fills in.
            EXPECT_EQ(payload.untouched(), expected != BFT8X_OK);
            // What would be received is told on success and on refusal by STRICT.
            if (!refused)
                EXPECT_EQ(std::string(received.data()), row.received);
            else
                EXPECT_TRUE(received.untouched());

            GuardedBuffer<float> samples(size, 7.0f);
            GuardedBuffer<char> encoded_as(BFT8X_TEXT_SIZE, '\x5a');
            const int n = bft8x_encode(nullptr, row.text, flags, 1000.0f, 12000, BFT8X_FT8, samples.data(), size,
                                       encoded_as.data());
            // The return value is either the full sample count or the same error code that packing
            // gave.
            EXPECT_EQ(n, expected == BFT8X_OK ? size : expected);
            EXPECT_TRUE(samples.guards_intact() && encoded_as.guards_intact());
            EXPECT_EQ(samples.untouched(), n < 0);
            if (!refused) EXPECT_EQ(std::string(encoded_as.data()), row.received);
            if (n == size && flags == 0) {
                const std::vector<float> audio(samples.data(), samples.data() + size);
                // Each accepted row is decoded once, in the pass with flags 0. The text as typed
                // is handed over, since the receiver learns its callsigns from it.
                EXPECT_EQ(decoded(row.text, audio), row.received);
            }
        }
    }
}

TEST(Bft8xText, PackedPayloadUnpacksToTheReceivedForm) {
    // With an object, packing teaches it the text's callsigns: its unpack then shows the received
    // form, and a fresh object shows hashed callsigns as "<...>".
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    for (const Row& row : rows) {
        if (!row.received) continue;
        SCOPED_TRACE(row.text);
        // A new pair for each row: callsigns learned from one row would otherwise still be known
        // in the next, and the stranger has to know none.
        bft8x_decoder *sender = nullptr, *stranger = nullptr;
        ASSERT_EQ(bft8x_decoder_create(&config, &sender), BFT8X_OK);
        ASSERT_EQ(bft8x_decoder_create(&config, &stranger), BFT8X_OK);
        uint8_t payload[BFT8X_PAYLOAD_BYTES];
        char received[BFT8X_TEXT_SIZE], shown[BFT8X_TEXT_SIZE], unknown[BFT8X_TEXT_SIZE];
        // Has to precede the sender's unpack, which relies on the callsigns learned here.
        ASSERT_EQ(bft8x_pack(sender, row.text, 0, payload, received), BFT8X_OK);
        EXPECT_STREQ(received, row.received);
        ASSERT_EQ(bft8x_unpack(sender, payload, shown, nullptr, nullptr), BFT8X_OK);
        EXPECT_STREQ(shown, row.received);
        ASSERT_EQ(bft8x_unpack(stranger, payload, unknown, nullptr, nullptr), BFT8X_OK);
        // Compares two truth values. "CQ K1ABC FN42" has no '<', so the stranger must show it
        // unchanged; "<HELLO> <WORLD>" has one, so the stranger's text must differ.
        EXPECT_EQ(std::string(unknown) == row.received, std::string(row.received).find('<') == std::string::npos);
        bft8x_decoder_destroy(sender);
        bft8x_decoder_destroy(stranger);
    }
}

// Hands back the result code and the filled structure separately, so callers can check the fields
// of a refused text too.
bft8x_text_info described(const char* text, int* result) {
    bft8x_text_info info;
    // A non-zero fill makes a field the call leaves unwritten differ from an expected 0 or empty
    // string.
    std::memset(&info, 0x5A, sizeof info);
    // Set after the fill, which would overwrite it.
    info.size = sizeof info;
    *result = bft8x_describe_text(text, &info);
    return info;
}

TEST(Bft8xText, DescriptionAgreesWithPackAndUnpack) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        int result = 0;
        const bft8x_text_info info = described(row.text, &result);
        uint8_t payload[BFT8X_PAYLOAD_BYTES];
        const int packed = bft8x_pack(nullptr, row.text, 0, payload, nullptr);
        EXPECT_EQ(result, packed);
        // These stay -1 when packing is refused and unpack is skipped, so the description must
        // report -1 for both in that case.
        int i3 = -1, n3 = -1;
        char text[BFT8X_TEXT_SIZE];
        if (packed == BFT8X_OK) ASSERT_EQ(bft8x_unpack(nullptr, payload, text, &i3, &n3), BFT8X_OK);
        EXPECT_EQ(info.i3, i3);
        EXPECT_EQ(info.n3, n3);
        EXPECT_STREQ(info.received, row.received ? row.received : "");
    }
}

TEST(Bft8xText, DescriptionNamesWhatKeepsEachReadingFromFitting) {
    // Expected fields for one text: the overall result, then why each of the first two words fails
    // as a callsign and why the whole fails as free text. The char fields hold the offending
    // character, or 0 when the fault is not about one.
    struct Case {
        const char* text;
        int result, words;
        const char* first_word;
        int call_fault[2];
        char call_char[2];
        int free_text_fault;
        char free_text_char;
    };
    // A fault in one reading need not refuse the text: "A1 K1ABC" has a first word too short for a
    // callsign, yet succeeds and fits as free text. "CQ DX" counts as a single word, so the first
    // text has three.
    const Case cases[] = {
            {"CQ DX K1ABC FN42",
             BFT8X_OK,
             3,
             "CQ DX",
             {BFT8X_CALL_FITS, BFT8X_CALL_FITS},
             {0, 0},
             BFT8X_FREE_TEXT_LONG,
             0},
            {"A1 K1ABC", BFT8X_OK, 2, "A1", {BFT8X_CALL_SHORT, BFT8X_CALL_FITS}, {0, 0}, BFT8X_FREE_TEXT_FITS, 0},
            {"HELLO, WORLD",
             BFT8X_E_TEXT,
             2,
             "HELLO,",
             {BFT8X_CALL_CHARACTER, BFT8X_CALL_FITS},
             {',', 0},
             BFT8X_FREE_TEXT_CHARACTER,
             ','},
            {"<AA1AA> PJ4/AB2CD 73",
             BFT8X_E_TEXT,
             3,
             "<AA1AA>",
             {BFT8X_CALL_BRACKETS, BFT8X_CALL_FITS},
             {0, 0},
             BFT8X_FREE_TEXT_LONG,
             0},
            {"ABCDEFGHIJKLMNOP",
             BFT8X_E_TEXT,
             1,
             "ABCDEFGHIJK",  // the callsign field's longest word
             {BFT8X_CALL_FITS, BFT8X_CALL_MISSING},
             {0, 0},
             BFT8X_FREE_TEXT_LONG,
             0},
            {"THIS IS A LONG TEXT",
             BFT8X_E_TEXT,
             4,
             "THIS",
             {BFT8X_CALL_FITS, BFT8X_CALL_SHORT},
             {0, 0},
             BFT8X_FREE_TEXT_LONG,
             0},
            {"cq k1abc fn42",
             BFT8X_E_TEXT,
             3,
             "cq",
             {BFT8X_CALL_CHARACTER, BFT8X_CALL_CHARACTER},
             {'c', 'k'},
             BFT8X_FREE_TEXT_CHARACTER,
             'c'},
            {"", BFT8X_E_TEXT, 0, "", {BFT8X_CALL_MISSING, BFT8X_CALL_MISSING}, {0, 0}, BFT8X_FREE_TEXT_BLANK, 0},
            {"   ", BFT8X_E_TEXT, 0, "", {BFT8X_CALL_MISSING, BFT8X_CALL_MISSING}, {0, 0}, BFT8X_FREE_TEXT_BLANK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int result = 0;
        const bft8x_text_info info = described(c.text, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(info.words, c.words);
        EXPECT_STREQ(info.word[0], c.first_word);
        for (int w = 0; w < 2; ++w) {
            EXPECT_EQ(info.call_fault[w], c.call_fault[w]) << w;
            EXPECT_EQ(info.call_char[w], c.call_char[w]) << w;
        }
        EXPECT_EQ(info.free_text_fault, c.free_text_fault);
        EXPECT_EQ(info.free_text_char, c.free_text_char);
    }
    // The size is valid here, leaving the null text as the bad argument in the first call.
    bft8x_text_info info;
    info.size = sizeof info;
    EXPECT_EQ(bft8x_describe_text(nullptr, &info), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_describe_text("CQ AA1AA FN42", nullptr), BFT8X_E_ARGUMENT);
}

}  // namespace
