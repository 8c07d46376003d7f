// FT8 messages of a contact found through the template search: whole replies and reports at SNRs
// where the Costas search no longer finds the frame, the contact state narrowing what is expected,
// and noise alone with both callsigns giving nothing in any state.
#include "ft8/contact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/default_context.h"
#include "ft8/search.h"
#include "ft8/recipes.h"
#include "slot_run.h"
#include "payload/pack.h"
#include "receive/spectrogram.h"
#include "slot_synth.h"
#include "test_seed.h"

namespace bft8 {
namespace {

uint64_t test_seed() { return bft8_test::seed_from_env(20261222u); }

constexpr const char* my_call = "K1ABC";
constexpr const char* his_call = "W9XYZ";

struct Decoded {
    std::vector<std::string> texts;
    std::vector<ApKind> kinds;
};

bool keep(void* state, const DecodeRecord& record) {
    auto* d = static_cast<Decoded*>(state);
    d->texts.push_back(record.text);
    d->kinds.push_back(record.ap);
    return true;
}

// One decoding pass of bft8x's FT8 decoder at effort 1 with both callsigns over 300 Hz around
// centre (a narrow band keeps the test quick; half_band widens it); strongest false runs the deep
// decoder alone, as the text exports do.
Decoded decode(const std::vector<float>& slot, float centre, bool strongest, int state, const char* mine = my_call,
               const char* his = his_call, int effort = 1, float half_band = 150.0f) {
    bft8_test::TableRun run;
    run.own = mine;
    run.worked = his;
    run.effort = effort;
    run.contact_state = state;
    run.pass = SlotPass{12000, centre - half_band, centre + half_band, 0.0f};
    Decoded d;
    const RecordSink sink = {keep, nullptr, &d};
    EXPECT_TRUE(bft8_test::decode_through(default_context(), strongest ? ft8_best_decoder : ft8_deep_decoder, run,
                                          slot.data(), static_cast<int>(slot.size()), sink));
    return d;
}

std::vector<float> slot_with(const char* text, float snr, float frequency, float start, uint64_t seed) {
    bft8_test::SlotSetup setup;
    setup.seed = seed;
    std::vector<bft8_test::SlotSignal> signals;
    if (text) {
        bft8_test::SlotSignal s;
        s.text = text;
        s.frequency = frequency;
        s.start_seconds = start;
        s.snr_db = snr;
        signals.push_back(s);
    }
    return bft8_test::make_slot(setup, signals);
}

TEST(Ft8TemplateSearch, PatternHoldsTheSymbolsTheAssumedBitsFix) {
    uint8_t payload[payload_bytes];
    ASSERT_EQ(payload_pack("K1ABC W9XYZ RR73", &library_hash_ops, payload), pack_ok);
    struct Row {
        int assumed_bits;
        int symbols;  // Costas 21, then the data symbols wholly inside the assumed bits (3 bits each)
    } rows[] = {
            {58, 21 + 19},  // both callsigns: codeword bits 0..56; the type bits 74..76 fill no symbol
            {29, 21 + 9},   // own callsign: bits 0..26
            {77, 79},       // the whole message
    };
    for (const Row& row : rows) {
        TonePattern pattern;
        ft8_pattern_of(payload, row.assumed_bits, &pattern);
        EXPECT_EQ(pattern.count, row.symbols) << row.assumed_bits;
        for (int j = 1; j < pattern.count; ++j) EXPECT_LT(pattern.symbol[j - 1], pattern.symbol[j]);
    }
}

// A whole reply 1 dB below where the Costas search gives out is the best candidate of its template.
TEST(Ft8TemplateSearch, WholeReplyIsItsTemplatesBestCandidate) {
    uint8_t payload[payload_bytes];
    ASSERT_EQ(payload_pack("K1ABC W9XYZ RR73", &library_hash_ops, payload), pack_ok);
    Ft8TemplateSearch search = {};
    ft8_search_add(&search, payload, payload_bits, 3);
    const float frequency = 1234.0f;
    const float start = 0.62f;
    const std::vector<float> slot = slot_with("K1ABC W9XYZ RR73", -26.0f, frequency, start, test_seed());
    SpectrogramBuilder builder{};
    const SpectrogramConfig config = {100.0f, 3100.0f, 12000, 2, 2, Protocol::ft8};
    ASSERT_TRUE(spectrogram_init(&builder, &config));
    for (size_t p = 0; p + builder.samples_per_block <= slot.size(); p += builder.samples_per_block)
        spectrogram_add_block(&builder, slot.data() + p);
    ExtraCandidate found[3];
    const int count = ft8_template_candidates(search, builder, default_start_blocks, found, 3);
    ASSERT_GE(count, 1);
    EXPECT_EQ(found[0].origin, 0);
    EXPECT_EQ(found[0].pattern, &search.templates[0].pattern);
    // The sync search's convention: the candidate's block is one symbol after the frame's start.
    EXPECT_NEAR(candidate_hz(&builder, &found[0].position), frequency, 3.2f);
    EXPECT_NEAR(candidate_seconds(&builder, &found[0].position), start + 0.16f, 0.1f);
    spectrogram_release(&builder);
}

// Messages of the contact at SNRs where the deep decoder alone rarely finds them: over three noise
// seeds the template search finds most, the deep decoder at most one, and nothing else comes out.
TEST(Ft8Contact, MessagesBelowTheCostasSearchAreFound) {
    struct Row {
        const char* text;
        float snr;
        int state;
        ApKind kind;
    } rows[] = {
            {"K1ABC W9XYZ RR73", -25.0f, static_cast<int>(ContactState::none), ApKind::ap_full_message},
            {"K1ABC W9XYZ 73", -25.0f, static_cast<int>(ContactState::sent_rr73), ApKind::ap_full_message},
            {"K1ABC W9XYZ RRR", -25.0f, static_cast<int>(ContactState::sent_roger_report), ApKind::ap_full_message},
            {"K1ABC W9XYZ R-11", -24.5f, static_cast<int>(ContactState::sent_report), ApKind::ap_both_calls},
            {"K1ABC W9XYZ -08", -24.5f, static_cast<int>(ContactState::none), ApKind::ap_both_calls},
    };
    uint64_t seed = test_seed();
    for (const Row& row : rows) {
        int found = 0;
        int deep_found = 0;
        for (int trial = 0; trial < 3; ++trial) {
            const float frequency = 400.0f + 700.0f * static_cast<float>(trial);
            const std::vector<float> slot =
                    slot_with(row.text, row.snr, frequency, 0.3f * static_cast<float>(trial), ++seed);
            const Decoded d = decode(slot, frequency, true, row.state);
            for (size_t i = 0; i < d.texts.size(); ++i) {
                EXPECT_EQ(d.texts[i], row.text) << "seed " << seed;
                if (d.texts[i] == row.text) {
                    ++found;
                    // Found whole by the template search, or by the passes with both callsigns assumed.
                    EXPECT_TRUE(d.kinds[i] == row.kind || d.kinds[i] == ApKind::ap_both_calls) << row.text;
                }
            }
            for (const std::string& text : decode(slot, frequency, false, 0).texts)
                deep_found += text == row.text ? 1 : 0;
        }
        EXPECT_GE(found, 2) << row.text;
        EXPECT_LE(deep_found, 1) << row.text;
    }
}

// A callsign typed as the packer never reads it back ('Q' and a letter travel as "3X" and the letter
// do): the contact's messages read "3X...", and the a-priori decodes of them must not be refused for
// naming a station other than the one given.
TEST(Ft8Contact, FoldedCallsignGetsItsContactsMessages) {
    struct Row {
        const char* mine;
        const char* his;
        const char* sent;
        const char* shown;
        float snr;
    } rows[] = {
            {"QD5D", "W9XYZ", "QD5D W9XYZ RR73", "3XD5D W9XYZ RR73", -24.0f},
            {"K1ABC", "QA1XY", "K1ABC QA1XY R-11", "K1ABC 3XA1XY R-11", -23.0f},
    };
    uint64_t seed = test_seed() + 2000;
    for (const Row& row : rows) {
        int found = 0;
        for (int trial = 0; trial < 3; ++trial) {
            const float frequency = 500.0f + 600.0f * static_cast<float>(trial);
            const std::vector<float> slot =
                    slot_with(row.sent, row.snr, frequency, 0.3f * static_cast<float>(trial), ++seed);
            const Decoded d = decode(slot, frequency, true, static_cast<int>(ContactState::none), row.mine, row.his);
            for (size_t i = 0; i < d.texts.size(); ++i) {
                EXPECT_EQ(d.texts[i], row.shown) << "seed " << seed;
                if (d.texts[i] == row.shown && d.kinds[i] != ApKind::ap_none) ++found;
            }
        }
        EXPECT_GE(found, 2) << row.sent;
    }
}

// Weak grids and reports whose frames the Costas search found, where the deep decoder's whole-reply
// match (the three replies weighed against one another alone) takes a reply: with both callsigns
// the best decoder matches the replies among every exchange of the contact and must not. Slots of the
// sensitivity sweep (the exchange row, seed 3), effort 3.
TEST(Ft8Contact, WeakExchangeIsNotTakenForAWholeReply) {
    struct Row {
        const char* mine;
        const char* his;
        const char* sent;
        float snr;
        float frequency;
        float start;
        uint64_t noise_seed;
    } rows[] = {
            {"F00SZG", "E9AQZ", "F00SZG E9AQZ MG34", -23.0f, 872.375061f, 0.478088647f, 13653469929095843439ull},
            {"XU1RU", "V5O", "XU1RU V5O R+19", -22.0f, 1030.50037f, 0.99598074f, 3386602578925325318ull},
            {"G7PT", "OT7OAW", "G7PT OT7OAW RL39", -21.0f, 598.042175f, 0.327621043f, 8205823512020528293ull},
    };
    for (const Row& row : rows) {
        const std::vector<float> slot = slot_with(row.sent, row.snr, row.frequency, row.start, row.noise_seed);
        // The slot shows the fault: the deep decoder alone returns a reply in place of the exchange.
        const Decoded deep = decode(slot, row.frequency, false, 0, row.mine, row.his, 3);
        ASSERT_EQ(deep.texts.size(), 1u) << row.sent;
        EXPECT_NE(deep.texts[0], row.sent);
        EXPECT_EQ(deep.kinds[0], ApKind::ap_full_message) << row.sent;
        const Decoded best = decode(slot, row.frequency, true, 0, row.mine, row.his, 3);
        EXPECT_EQ(best.texts, std::vector<std::string>{row.sent});
    }
}

// Weak whole replies of the sensitivity sweep (the whole-reply row, seeds 4, 9 and 10) for which
// another message of the same contact was believed: a report by the contact scoring (chosen by a
// margin of 1.4 over the sent reply, the runner-up, where the frame was weak), RR73 for 73 by the
// exchange match and a grid with R by belief propagation with the callsigns forced (the last on the
// sweep's band alone: on a narrow one the sync search does not hand over the candidate); and, in the
// state "sent R and a report" (the row of that state, seed 21), a grid with R for RRR. Each decode
// is either the sent message or nothing.
TEST(Ft8Contact, WeakReplyIsNotTakenForAnotherMessageOfTheContact) {
    struct Row {
        const char* mine;
        const char* his;
        const char* sent;
        const char* wrong;
        float snr;
        float frequency;
        float start;
        uint64_t noise_seed;
        float centre;  // of the band decoded, 0 for 300 Hz around the signal
        float half_band;
        int state;
    } rows[] = {
            {"ZU7L", "SD9W", "ZU7L SD9W RR73", "ZU7L SD9W +08", -28.0f, 2088.69629f, 0.138685971f,
             14681862891234885643ull, 0.0f, 150.0f, 0},
            {"K5BYQ", "H34OXK", "K5BYQ H34OXK 73", "K5BYQ H34OXK RR73", -27.0f, 2236.16064f, 0.677273273f,
             11332142927866055036ull, 0.0f, 150.0f, 0},
            {"EU2Z", "YA3ZDH", "EU2Z YA3ZDH RR73", "EU2Z YA3ZDH R KJ69", -28.0f, 613.122375f, 0.565503478f,
             4122477968264130914ull, 1600.0f, 1500.0f, 0},
            {"V39SP", "A2E", "V39SP A2E RRR", "V39SP A2E R JK50", -28.0f, 300.007355f, 0.290596455f,
             2036846182259527153ull, 1600.0f, 1500.0f, static_cast<int>(ContactState::sent_roger_report)},
    };
    for (const Row& row : rows) {
        const std::vector<float> slot = slot_with(row.sent, row.snr, row.frequency, row.start, row.noise_seed);
        const float centre = row.centre > 0.0f ? row.centre : row.frequency;
        const Decoded best = decode(slot, centre, true, row.state, row.mine, row.his, 3, row.half_band);
        for (const std::string& text : best.texts) EXPECT_EQ(text, row.sent) << "wrong: " << row.wrong;
    }
}

TEST(Ft8Contact, NoiseAloneGivesNothingInAnyState) {
    uint64_t seed = test_seed() + 1000;
    for (int state = 0; state < contact_state_count; ++state) {
        for (int slot = 0; slot < 5; ++slot) {
            const Decoded d = decode(slot_with(nullptr, 0.0f, 0.0f, 0.0f, ++seed),
                                     500.0f + 500.0f * static_cast<float>(slot), true, state);
            for (const std::string& text : d.texts) ADD_FAILURE() << "state " << state << ": " << text;
        }
    }
}

// The messages each state expects; a value outside the states expects every message.
TEST(Ft8Contact, StateExpectsItsMessagesAlone) {
    struct Row {
        int state;
        unsigned expected;
    } rows[] = {
            {0, exchange_grids | exchange_reports | exchange_roger_reports | exchange_replies},
            {1, exchange_grids},
            {2, exchange_reports},
            {3, exchange_roger_reports},
            {4, exchange_replies},
            {5, exchange_73},
            {-1, exchange_grids | exchange_reports | exchange_roger_reports | exchange_replies},
            {6, exchange_grids | exchange_reports | exchange_roger_reports | exchange_replies},
    };
    for (const Row& row : rows) EXPECT_EQ(contact_expected(row.state), row.expected) << row.state;
}

}  // namespace
}  // namespace bft8
