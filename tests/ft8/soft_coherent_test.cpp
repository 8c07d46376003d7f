// The whole-frame phase reference of the best FT8 decoder's soft values, on synthesised slots through the
// deep decoder's candidate search and fine sync: the residual frequency and the start between
// baseband samples that it must follow, and what it decodes that the three-symbol set does not.
#include "ft8/soft_coherent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/default_context.h"
#include "candidate_walk.h"
#include "ft8/decoder.h"
#include "ft8/passes_deep.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "slot_synth.h"

namespace bft8 {
namespace {

// What the candidates of one slot gave: the sent message from the three-symbol set and from the
// phase-referenced values, and how many other messages those values decoded.
struct Outcome {
    uint8_t payload[payload_bytes] = {};
    bool three_symbol = false;
    bool coherent = false;
    int wrong = 0;
};

bool sent(const DecodedMessage& message, const Outcome& outcome) {
    return std::memcmp(message.payload, outcome.payload, payload_bytes) == 0;
}

// Tries both sets on every candidate.
void try_both(Outcome& outcome, const CandidateSignal& candidate, const DeepSettings& settings) {
    const int iterations = 60;
    DecodedMessage message;
    if (decode_pass(PassInput{candidate.metrics->metrics_3sym, nullptr, 0}, iterations, settings.scale, &message) &&
        sent(message, outcome))
        outcome.three_symbol = true;
    float coherent[ldpc_codeword_bits];
    frame_coherent_values(*candidate.spectra, candidate.tone_offset, coherent);
    if (decode_pass(PassInput{coherent, nullptr, 0}, iterations, settings.scale, &message)) {
        if (sent(message, outcome))
            outcome.coherent = true;
        else
            ++outcome.wrong;
    }
}

// One slot of seeded white noise, with text sent at snr_db (none when text is null).
Outcome decode_slot(const char* text, float frequency, float start, float snr_db, uint64_t seed) {
    Outcome outcome;
    CallsignHashTable table{};
    const CallsignHashOps ops = callsign_ops_of(&table);
    std::vector<bft8_test::SlotSignal> signals;
    if (text) {
        EXPECT_EQ(payload_pack(text, &ops, outcome.payload), pack_ok) << text;
        signals.push_back(bft8_test::SlotSignal{text, frequency, start, snr_db});
    }
    bft8_test::SlotSetup setup;
    setup.seed = seed;
    const std::vector<float> slot = bft8_test::make_slot(setup, signals);
    Context* context = default_context();
    walk_candidates(context, slot, [&](const CandidateSignal& c) { try_both(outcome, c, context->settings); });
    return outcome;
}

// The fine sync leaves up to a quarter of its 0.5 Hz frequency step and half a baseband sample
// (30 audio samples) of start for the reference to find. At -20 dB the values against it decode
// the frame wherever it falls between those steps.
TEST(Ft8Coherent, ReferenceFollowsFrequencyAndStartBetweenTheSyncSteps) {
    struct Case {
        float frequency;  // Hz of tone 0
        float start;      // s
    };
    const Case cases[] = {
            {1000.00f, 0.500f},  {1000.12f, 0.5025f}, {1000.25f, 0.505f},
            {1000.37f, 0.5075f}, {2412.21f, 0.131f},  {517.88f, 0.947f},
    };
    int three_symbol = 0;
    uint64_t seed = 71;
    for (const Case& c : cases) {
        const Outcome outcome = decode_slot("K1ABC W9XYZ R-11", c.frequency, c.start, -20.0f, seed++);
        EXPECT_TRUE(outcome.coherent) << c.frequency << " Hz at " << c.start << " s";
        EXPECT_EQ(outcome.wrong, 0) << c.frequency << " Hz at " << c.start << " s";
        three_symbol += outcome.three_symbol ? 1 : 0;
    }
    EXPECT_LT(three_symbol, 6);
}

// A fixed slot at -21.5 dB: the three-symbol set misses the frame, the phase-referenced values
// decode it; slots of noise alone give them nothing.
TEST(Ft8Coherent, DecodesAFrameTheThreeSymbolSetMissesAndNothingInNoise) {
    const Outcome weak = decode_slot("CQ DL2XYZ JO62", 1317.4f, 0.37f, -21.5f, 5);
    EXPECT_FALSE(weak.three_symbol);
    EXPECT_TRUE(weak.coherent);
    EXPECT_EQ(weak.wrong, 0);
    for (uint64_t seed = 100; seed < 103; ++seed) {
        const Outcome noise = decode_slot(nullptr, 0.0f, 0.0f, 0.0f, seed);
        EXPECT_EQ(noise.wrong, 0) << "seed " << seed;
    }
}

}  // namespace
}  // namespace bft8
