// The decoding passes of one FT4 candidate on aligned tone amplitudes built here: the whole-reply
// test takes a reply and refuses a strong exchange of the same two callsigns; ordered statistics
// recovers a frame belief propagation leaves and its reliability test refuses noise; the locally
// coherent set decodes frames whose phase wanders, and ordered statistics on the partial set faded
// frames.
#include "ft4/passes.h"

#include "slot_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/tones.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "slot_synth.h"
#include "test_seed.h"

namespace bft8 {
namespace {

uint64_t test_seed() { return bft8_test::seed_from_env(20261222u); }

// Aligned amplitudes of a frame: `amplitude` on the real axis of each sent tone plus complex
// Gaussian noise of power noise_power on every tone.
Ft4Symbols frame_symbols(const char* text, float amplitude, float noise_power, bft8_test::Rng& r) {
    uint8_t payload[10];
    EXPECT_EQ(payload_pack(text, &library_hash_ops, payload), pack_ok) << text;
    uint8_t tones[ft4_frame_symbols];
    ft4_tones_from_payload(payload, tones);
    Ft4Symbols symbols{};
    const double sigma = std::sqrt(noise_power / 2.0);
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        symbols.present[s] = true;
        for (int t = 0; t < ft4_tones; ++t) {
            const double signal = t == tones[s] ? amplitude : 0.0;
            symbols.tones[s][t] = kiss_fft_cpx{static_cast<float>(signal + sigma * r.normal()),
                                               static_cast<float>(sigma * r.normal())};
        }
    }
    return symbols;
}

// A frame through a flat fading path: the sent tone's amplitude is `amplitude` times a complex
// Gaussian gain of mean power 1 that changes from symbol to symbol with correlation rho, so that
// both its magnitude (Rayleigh, with fades) and its phase wander over the frame.
Ft4Symbols faded_symbols(const char* text, float amplitude, double rho, bft8_test::Rng& r) {
    Ft4Symbols symbols = frame_symbols(text, 0.0f, 1.0f, r);
    uint8_t payload[10];
    EXPECT_EQ(payload_pack(text, &library_hash_ops, payload), pack_ok) << text;
    uint8_t tones[ft4_frame_symbols];
    ft4_tones_from_payload(payload, tones);
    const double step = std::sqrt((1.0 - rho * rho) / 2.0);
    double re = r.normal() * std::sqrt(0.5);
    double im = r.normal() * std::sqrt(0.5);
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        symbols.tones[s][tones[s]].r += static_cast<float>(amplitude * re);
        symbols.tones[s][tones[s]].i += static_cast<float>(amplitude * im);
        re = rho * re + step * r.normal();
        im = rho * im + step * r.normal();
    }
    return symbols;
}

// The same with the carrier's phase wandering over the frame, as a Doppler-spread path turns it: a
// random walk of phase_step radians (standard deviation) per symbol.
Ft4Symbols wandering_symbols(const char* text, float amplitude, float phase_step, bft8_test::Rng& r) {
    Ft4Symbols symbols = frame_symbols(text, 0.0f, 1.0f, r);
    uint8_t payload[10];
    EXPECT_EQ(payload_pack(text, &library_hash_ops, payload), pack_ok) << text;
    uint8_t tones[ft4_frame_symbols];
    ft4_tones_from_payload(payload, tones);
    double phase = 0.0;
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        phase += phase_step * r.normal();
        symbols.tones[s][tones[s]].r += static_cast<float>(amplitude * std::cos(phase));
        symbols.tones[s][tones[s]].i += static_cast<float>(amplitude * std::sin(phase));
    }
    return symbols;
}

Ft4ApContext pair_context() {
    Ft4ApContext context;
    ft4_ap_context_build(bft8_test::expectations_of("K1ABC", "W9XYZ", ExpectedCalls::on_air, &library_hash_ops),
                         &context);
    return context;
}

TEST(Ft4Passes, ReplyMatchTakesRepliesAndRefusesExchangesOfThePair) {
    bft8_test::Rng r(test_seed());
    const Ft4ApContext context = pair_context();
    ASSERT_EQ(context.reply_count, 3);
    const struct {
        const char* text;
        float amplitude;  // noise power 1: Es/N0 = amplitude^2
        int expected;     // reply index (RRR, RR73, 73) or -1
    } cases
            [] =
                    {
                            {"K1ABC W9XYZ RR73", 1.0f, 1},  // about -21 dB
                            {"K1ABC W9XYZ 73", 3.0f, 2},
                            {"K1ABC W9XYZ -12", 1.5f, -1},  // shares the callsign symbols with every reply
                            {"K1ABC W9XYZ FN42", 3.0f, -1},
                            {"K1ABC W9XYZ R-07", 10.0f, -1},
                            {"CQ W9XYZ FN42", 3.0f, -1},
                    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Ft4Symbols symbols = frame_symbols(c.text, c.amplitude, 1.0f, r);
        EXPECT_EQ(ft4_reply_match(symbols, 1.0f, context), c.expected);
    }
}

// Soft values of aligned amplitudes, as the coherent set computes them.
Ft4Metrics metrics_of(const Ft4Symbols& symbols) {
    Ft4Metrics metrics;
    ft4_metrics_compute(symbols, true, &metrics);
    return metrics;
}

TEST(Ft4Passes, OrderedStatisticsRecoversWhatBeliefPropagationLeavesAndRefusesNoise) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    bft8_test::Rng r(seed);
    const char* text = "CQ K1ABC FN42";
    uint8_t sent[10];
    ASSERT_EQ(payload_pack(text, &library_hash_ops, sent), pack_ok);
    int recovered = 0;
    int tried = 0;
    for (int trial = 0; trial < 400 && tried < 16; ++trial) {
        const Ft4Symbols symbols = frame_symbols(text, 1.4f, 1.0f, r);
        const Ft4Metrics metrics = metrics_of(symbols);
        DecodedMessage message;
        bool belief = false;
        for (const float* set : {metrics.coherent, metrics.noncoherent, metrics.pairs, metrics.quads})
            belief = belief || ft4_decode_pass(set, nullptr, 60, &message);
        if (belief) continue;
        ++tried;
        OsdResult osd;
        if (ft4_osd_pass(metrics.coherent, nullptr, 3, &osd, &message) &&
            ft4_osd_believed(osd, message, symbols, metrics, 0)) {
            EXPECT_EQ(std::memcmp(message.payload, sent, sizeof sent), 0);
            ++recovered;
        }
    }
    ASSERT_EQ(tried, 16);
    EXPECT_GE(recovered, 6) << "of " << tried;

    for (int trial = 0; trial < 20; ++trial) {
        const Ft4Symbols symbols = frame_symbols(text, 0.0f, 1.0f, r);
        const Ft4Metrics metrics = metrics_of(symbols);
        DecodedMessage message;
        OsdResult osd;
        if (ft4_osd_pass(metrics.coherent, nullptr, 3, &osd, &message))
            EXPECT_FALSE(ft4_osd_believed(osd, message, symbols, metrics, 0));
    }
}

// With the phase wandering, the frame-wide phase reference fails, the magnitudes alone are too weak
// (Es/N0 6 dB), and the locally coherent set, referenced to the neighbouring symbols, decodes.
TEST(Ft4Passes, LocalPhaseReferenceDecodesWanderingFrames) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    bft8_test::Rng r(seed);
    const char* text = "K1ABC W9XYZ RR73";
    uint8_t sent[10];
    ASSERT_EQ(payload_pack(text, &library_hash_ops, sent), pack_ok);
    Ft4Known known;
    ft4_known_sync(&known);
    int local = 0;
    int noncoherent = 0;
    int coherent = 0;
    const int trials = 40;
    for (int trial = 0; trial < trials; ++trial) {
        const Ft4Symbols symbols = wandering_symbols(text, 2.0f, 0.25f, r);
        Ft4Metrics metrics = metrics_of(symbols);
        ft4_local_metrics_compute(symbols, known.tone, &metrics);
        DecodedMessage message;
        if (ft4_decode_pass(metrics.local, nullptr, 60, &message)) {
            EXPECT_EQ(std::memcmp(message.payload, sent, sizeof sent), 0);
            ++local;
        }
        if (ft4_decode_pass(metrics.coherent, nullptr, 60, &message)) ++coherent;
        if (ft4_decode_pass(metrics.noncoherent, nullptr, 60, &message)) ++noncoherent;
    }
    // Measured over seeds: every frame by the local set, at most 6 and 9 in 40 by the others.
    EXPECT_GE(local, trials * 9 / 10);
    EXPECT_LE(coherent, trials / 3);
    EXPECT_LE(noncoherent, trials / 3);
}

// Faded frames (Rayleigh, the gain correlated 0.94 from one symbol to the next, about what a 0.5 Hz
// Doppler spread does over 48 ms symbols; Es/N0 5 dB on average) that no belief-propagation pass
// decodes: the passes recover some of them by ordered statistics on the partial set, every one the
// frame sent, with its weak evidence marked, and none beside or overlapping a decode. Noise,
// aligned as a candidate is and passed with the coherence it shows, decodes nothing.
TEST(Ft4Passes, PartialPhaseSetRecoversFadedFramesAndRefusesNoise) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    bft8_test::Rng r(seed);
    const char* text = "K1ABC W9XYZ -12";
    uint8_t sent[10];
    ASSERT_EQ(payload_pack(text, &library_hash_ops, sent), pack_ok);
    Ft4Known known;
    ft4_known_sync(&known);
    Ft4ApContext nothing_known;
    std::memset(&nothing_known, 0, sizeof nothing_known);
    const Ft4PassPlan plan = ft4_pass_plan_for(3);
    const float coherence = 60.0f;  // what faded frames near the threshold reach
    int tried = 0;
    int recovered = 0;
    for (int trial = 0; trial < 400 && tried < 20; ++trial) {
        const Ft4Symbols symbols = faded_symbols(text, 1.8f, 0.94, r);
        Ft4Metrics metrics = metrics_of(symbols);
        ft4_local_metrics_compute(symbols, known.tone, &metrics);
        DecodedMessage message;
        bool belief = false;
        for (const float* set : {metrics.coherent, metrics.noncoherent, metrics.pairs, metrics.quads, metrics.local})
            belief = belief || ft4_decode_pass(set, nullptr, plan.ldpc_iterations, &message);
        if (belief) continue;
        ++tried;
        // Near a decode the walker leaves out the steps that do not run there: overlapping one, the
        // partial set's ordered statistics; beside one, all but belief propagation, which failed.
        Ft4PassResult near;
        if (ft4_passes_run(metrics, symbols, coherence, -1, nothing_known, plan, Ft4Near::overlapping, &near))
            EXPECT_FALSE(near.weak_evidence);
        EXPECT_FALSE(ft4_passes_run(metrics, symbols, coherence, -1, nothing_known, plan, Ft4Near::beside, &near));
        Ft4PassResult result;
        if (!ft4_passes_run(metrics, symbols, coherence, -1, nothing_known, plan, Ft4Near::clear, &result)) continue;
        EXPECT_EQ(std::memcmp(result.message.payload, sent, sizeof sent), 0);
        EXPECT_TRUE(result.weak_evidence);
        ++recovered;
    }
    ASSERT_EQ(tried, 20);
    // Measured over seeds: 6 to 9 of 20 (2 to 6 by the runner-up and disagreement test alone).
    EXPECT_GE(recovered, 4) << "of " << tried;

    for (int trial = 0; trial < 40; ++trial) {
        Ft4Symbols symbols = frame_symbols(text, 0.0f, 1.0f, r);
        Ft4Sync sync{};
        ft4_coherent_align(known, &symbols, &sync);
        Ft4Metrics metrics = metrics_of(symbols);
        ft4_local_metrics_compute(symbols, known.tone, &metrics);
        Ft4PassResult result;
        EXPECT_FALSE(
                ft4_passes_run(metrics, symbols, sync.coherence, -1, nothing_known, plan, Ft4Near::clear, &result));
    }
}

}  // namespace
}  // namespace bft8
