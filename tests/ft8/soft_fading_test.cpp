// The best FT8 decoder's soft values under fading and the evidence test of their ordered-statistics decodes:
// a seeded frame through the moderate fading channel that the other soft-value sets miss, noise whose
// closest codewords carry too little evidence, the evidence count itself, and a frame that only the
// fading values fed back with belief propagation's beliefs decode.
#include "ft8/soft_fading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/default_context.h"
#include "channel.h"
#include "candidate_walk.h"
#include "ft8/decoder.h"
#include "ft8/passes_deep.h"
#include "ft8/soft_coherent.h"
#include "ft8/soft_tracked.h"
#include "ft8/passes_best.h"
#include "frame/osd.h"
#include "ft8/recipes.h"
#include "slot_run.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "slot_synth.h"

namespace bft8 {
namespace {

constexpr float moderate_spread = 0.5f;
// The evidence the best decoder asks of an ordered-statistics decode of the fading values.
constexpr float evidence_needed = 85.0f;

// What the candidates of one slot gave.
struct Outcome {
    uint8_t payload[payload_bytes] = {};
    bool other_sets = false;      // belief propagation, or ordered statistics within the sync's limit,
                                  // of any set the best decoder had before the fading values
    bool fading = false;          // the fading values: belief propagation, or ordered statistics with
                                  // the evidence the best decoder asks
    float most_evidence = -1e9f;  // of the closest codeword to the fading values among the candidates
                                  // that did not give the sent message
};

bool is_sent(const uint8_t* payload, const Outcome& outcome) {
    uint8_t p[payload_bytes];
    std::memcpy(p, payload, payload_bytes);
    p[payload_bytes - 1] &= 0xF8;
    return std::memcmp(p, outcome.payload, payload_bytes) == 0;
}

bool osd_sent(const float* soft, float limit, const Outcome& outcome) {
    OsdPlan plan = osd_plan_for(3);
    plan.max_distance = limit;
    OsdResult r;
    return osd_decode(soft, nullptr, plan, &r) && is_sent(r.payload_with_crc, outcome);
}

bool bp_sent(const float* soft, const DeepSettings& settings, const Outcome& outcome) {
    DecodedMessage message;
    return decode_pass(PassInput{soft, nullptr, 0}, 60, settings.scale, &message) && is_sent(message.payload, outcome);
}

// Tries every set on every candidate.
void try_sets(Outcome& outcome, const CandidateSignal& c, const DeepSettings& settings) {
    const BitMetricSet& m = *c.metrics;
    float combined[ldpc_codeword_bits];
    for (int k = 0; k < ldpc_codeword_bits; ++k)
        combined[k] = m.metrics_1sym[k] + m.metrics_2sym[k] + m.metrics_3sym[k];
    metrics_normalize(combined);
    float coherent[ldpc_codeword_bits];
    frame_coherent_values(*c.spectra, c.tone_offset, coherent);
    AmplitudeTrack track;
    amplitude_track(*c.spectra, 4, &track);
    float tracked[ldpc_codeword_bits];
    tracked_llrs(*c.spectra, track, tracked);
    metrics_normalize(tracked);
    for (int k = 0; k < ldpc_codeword_bits; ++k) tracked[k] += combined[k];
    metrics_normalize(tracked);
    const float limit = osd_distance_limit(c.sync_matches);
    for (const float* soft : {m.metrics_1sym, m.metrics_2sym, m.metrics_3sym, static_cast<const float*>(combined),
                              static_cast<const float*>(coherent)})
        if (bp_sent(soft, settings, outcome)) outcome.other_sets = true;
    for (const float* soft : {static_cast<const float*>(combined), m.metrics_3sym, static_cast<const float*>(coherent),
                              static_cast<const float*>(tracked)})
        if (limit > 0.0f && osd_sent(soft, limit, outcome)) outcome.other_sets = true;

    float fading[ldpc_codeword_bits];
    fading_llrs(*c.spectra, c.tone_offset, moderate_spread, fading);
    float normalised[ldpc_codeword_bits];
    std::memcpy(normalised, fading, sizeof normalised);
    metrics_normalize(normalised);
    if (bp_sent(normalised, settings, outcome)) outcome.fading = true;
    OsdPlan plan = osd_plan_for(3);
    plan.max_distance = 1.0f;
    OsdResult r;
    if (osd_decode(fading, nullptr, plan, &r)) {
        const float evidence = codeword_information(fading, r.codeword);
        if (is_sent(r.payload_with_crc, outcome)) {
            if (evidence >= evidence_needed) outcome.fading = true;
        } else {
            outcome.most_evidence = std::max(outcome.most_evidence, evidence);
        }
    }
}

// One slot of seeded white noise with text sent through the moderate channel (nothing when text is
// null).
std::vector<float> faded_slot(const char* text, float frequency, float start, float snr_db, uint64_t seed) {
    bft8_test::SlotSetup setup;
    setup.seed = seed;
    std::vector<float> slot = bft8_test::make_slot(setup, {});
    if (text) {
        const bft8_test::ChannelModel& model = *bft8_test::find_channel_model("moderate");
        bft8_test::Rng rng(seed ^ 0x5DEECE66Dull);
        const bft8_test::ChannelState state = bft8_test::draw_channel_state(model, rng);
        const std::vector<float> wave = bft8_test::received_transmission(model, state, 12000, 0, text, frequency);
        bft8_test::add_wave(slot, wave, std::lround(start * 12000.0f),
                            static_cast<float>(bft8_test::amplitude_for(snr_db, setup.noise_sigma, 12000)));
    }
    return slot;
}

Outcome examine(const char* text, const std::vector<float>& slot) {
    Outcome outcome;
    CallsignHashTable table{};
    const CallsignHashOps ops = callsign_ops_of(&table);
    if (text) EXPECT_EQ(payload_pack(text, &ops, outcome.payload), pack_ok) << text;
    Context* context = default_context();
    walk_candidates(context, slot, [&](const CandidateSignal& c) { try_sets(outcome, c, context->settings); });
    return outcome;
}

// The texts the best decoder decodes from a slot in one pass.
std::vector<std::string> best_texts(const std::vector<float>& slot) {
    std::vector<std::string> texts;
    const RecordSink sink = {[](void* state, const DecodeRecord& record) {
                                 static_cast<std::vector<std::string>*>(state)->push_back(record.text);
                                 return true;
                             },
                             nullptr, &texts};
    EXPECT_TRUE(bft8_test::decode_through(default_context(), ft8_best_decoder, bft8_test::TableRun{}, slot.data(),
                                          static_cast<int>(slot.size()), sink));
    return texts;
}

// A frame at -21 dB through the moderate channel: every set the best decoder had before misses it (belief
// propagation, and ordered statistics within the sync's distance limit), the fading values decode it
// with the evidence asked, and so does the best decoder, with nothing else.
TEST(Ft8Fading, DecodesAFadedFrameTheOtherSetsMiss) {
    const char* text = "K1ABC W9XYZ R-12";
    const std::vector<float> slot = faded_slot(text, 1234.0f, 0.4f, -21.0f, 15);
    const Outcome outcome = examine(text, slot);
    EXPECT_FALSE(outcome.other_sets);
    EXPECT_TRUE(outcome.fading);
    EXPECT_EQ(best_texts(slot), std::vector<std::string>{text});
}

// Noise alone: the closest codewords to the fading values carry far less evidence than a decode needs.
TEST(Ft8Fading, NoiseCarriesTooLittleEvidence) {
    for (uint64_t seed : {11u, 12u, 13u}) {
        const Outcome outcome = examine(nullptr, faded_slot(nullptr, 0.0f, 0.0f, 0.0f, seed));
        EXPECT_LT(outcome.most_evidence, evidence_needed - 5.0f) << "seed " << seed;
    }
}

// Each bit adds at most one bit of evidence: half of the frame, however strong, cannot make a decode
// believable (91 bits are where a wrong codeword of the code becomes as likely as the sent one).
TEST(Ft8Fading, EvidenceCountsAtMostOneBitPerCodewordBit) {
    uint8_t ones[ldpc_codeword_bits];
    std::memset(ones, 1, sizeof ones);
    struct Case {
        const char* what;
        float strong_half;  // llr of bits 0..86
        float other_half;   // llr of bits 87..173
        float low;          // expected evidence, bits
        float high;
    };
    const Case cases[] = {
            {"both halves certain and right", 30.0f, 30.0f, 173.9f, 174.0f},
            {"half certain, half faded to nothing", 30.0f, 0.0f, 86.9f, 87.0f},
            {"half certain, half weakly against", 30.0f, -1.0f, 5.0f, 15.0f},
            {"nothing known", 0.0f, 0.0f, -0.01f, 0.01f},
            {"half certain and wrong", -30.0f, 30.0f, -5000.0f, -1000.0f},
            {"not finite counts as unknown", NAN, INFINITY, -0.01f, 0.01f},
    };
    for (const Case& c : cases) {
        float llr[ldpc_codeword_bits];
        for (int k = 0; k < ldpc_codeword_bits; ++k) llr[k] = k < 87 ? c.strong_half : c.other_half;
        const float evidence = codeword_information(llr, ones);
        EXPECT_GE(evidence, c.low) << c.what;
        EXPECT_LE(evidence, c.high) << c.what;
    }
}

// Limited to 20 to 1 a bit (e^3), a handful of certain and wrong bits (a neighbour's tone read as the
// candidate's) cost a few bits each instead of outweighing the rest; a faded or wrong half of the frame
// still cannot make a decode believable.
TEST(Ft8Fading, LimitedEvidenceForgivesAFewCertainWrongBits) {
    uint8_t ones[ldpc_codeword_bits];
    std::memset(ones, 1, sizeof ones);
    struct Case {
        const char* what;
        float agree;  // llr of the bits that agree
        int wrong;    // how many of the last bits have wrong_llr instead
        float wrong_llr;
        float plain_high;  // codeword_information at most
        float low;         // limited evidence within low .. high
        float high;
    };
    const Case cases[] = {
            {"four certain and wrong amid agreement", 4.0f, 4, -300.0f, -1000.0f, 140.0f, 150.0f},
            {"everything certain and right", 30.0f, 0, 0.0f, 174.0f, 161.0f, 162.0f},
            {"half certain, half faded to nothing", 30.0f, 87, 0.0f, 87.0f, 80.0f, 81.5f},
            {"half certain, half weakly against", 30.0f, 87, -1.0f, 15.0f, 0.0f, 10.0f},
            {"half certain and wrong", 30.0f, 87, -30.0f, -1000.0f, -250.0f, -200.0f},
            {"not finite counts as unknown", NAN, 87, INFINITY, 0.01f, -0.01f, 0.01f},
    };
    for (const Case& c : cases) {
        float llr[ldpc_codeword_bits];
        for (int k = 0; k < ldpc_codeword_bits; ++k) llr[k] = k < ldpc_codeword_bits - c.wrong ? c.agree : c.wrong_llr;
        EXPECT_LE(codeword_information(llr, ones), c.plain_high) << c.what;
        const float limited = codeword_information_limited(llr, ones, 3.0f);
        EXPECT_GE(limited, c.low) << c.what;
        EXPECT_LE(limited, c.high) << c.what;
    }
}

// What the fading values gave the sent message on the candidates of one slot, before and after
// feedback.
struct FedOutcome {
    uint8_t payload[payload_bytes] = {};
    bool first = false;  // the fading values decode it
    bool fed = false;    // the fading values after feedback decode it
};

// Belief propagation of the normalised values, or ordered statistics with the evidence the best decoder asks.
bool decodes_sent(const float* llr, const DeepSettings& settings, const uint8_t* sent) {
    Outcome o;
    std::memcpy(o.payload, sent, payload_bytes);
    float normalised[ldpc_codeword_bits];
    std::memcpy(normalised, llr, sizeof normalised);
    metrics_normalize(normalised);
    if (bp_sent(normalised, settings, o)) return true;
    OsdPlan plan = osd_plan_for(3);
    plan.max_distance = 1.0f;
    OsdResult r;
    return osd_decode(llr, nullptr, plan, &r) && is_sent(r.payload_with_crc, o) &&
           codeword_information(llr, r.codeword) >= evidence_needed;
}

// Tries both on every candidate.
void try_feedback(FedOutcome& outcome, const CandidateSignal& c, const DeepSettings& settings) {
    float fading[ldpc_codeword_bits];
    fading_llrs(*c.spectra, c.tone_offset, moderate_spread, fading);
    if (decodes_sent(fading, settings, outcome.payload)) outcome.first = true;
    float fed[ldpc_codeword_bits];
    fading_llrs_fed_back(*c.spectra, c.tone_offset, moderate_spread, fading, 60, fed);
    if (decodes_sent(fed, settings, outcome.payload)) outcome.fed = true;
}

// A frame at -21 dB through the moderate channel that every set misses, the fading values included:
// fed back with belief propagation's beliefs they decode it (by ordered statistics here). The BEST
// best decoder leaves the fed-back values to belief propagation alone, so it returns nothing, and nothing
// wrong, for this frame.
TEST(Ft8Fading, FeedbackOfBeliefPropagationDecodesWhatEverySetMisses) {
    const char* text = "K1ABC W9XYZ R-12";
    const std::vector<float> slot = faded_slot(text, 1234.0f, 0.4f, -21.0f, 12);
    const Outcome before = examine(text, slot);
    EXPECT_FALSE(before.other_sets);
    EXPECT_FALSE(before.fading);
    FedOutcome outcome;
    std::memcpy(outcome.payload, before.payload, payload_bytes);
    Context* context = default_context();
    walk_candidates(context, slot, [&](const CandidateSignal& c) { try_feedback(outcome, c, context->settings); });
    EXPECT_FALSE(outcome.first);
    EXPECT_TRUE(outcome.fed);
    EXPECT_TRUE(best_texts(slot).empty());
}

TEST(Ft8Fading, SilentSpectraGiveNoValues) {
    SymbolSpectra silent{};
    float llr[ldpc_codeword_bits];
    fading_llrs(silent, 0.1f, moderate_spread, llr);
    for (float v : llr) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace bft8
