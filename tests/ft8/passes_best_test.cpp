// The best FT8 decoder's passes on synthetic tone amplitudes: what they add to the deep passes, what they
// must refuse, and the amplitude-tracked soft values they use under fading.
#include "ft8/passes_best.h"

#include "slot_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ft8/soft_tracked.h"
#include "frame/tones.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "payload/unpack.h"
#include "slot_synth.h"
#include "test_seed.h"

namespace bft8 {
namespace {

uint64_t test_seed() { return bft8_test::seed_from_env(20261222u); }

// An empty callsign table of the test's own.
struct Table {
    CallsignHashTable table{};
    CallsignHashOps ops = callsign_ops_of(&table);
};

int costas_tone(int symbol) {
    for (int start : ft8_costas_starts)
        if (symbol >= start && symbol < start + 7) return ft8_costas_array[symbol - start];
    return -1;
}

// One candidate as the deep driver hands it over: tone amplitudes of a frame (or of noise alone when
// text is null) with unit noise power per tone, the sent tone at amplitude x gain[s] with one random
// phase for the whole frame (a continuous-phase signal at the fine sync's offset), and the soft values
// and sync count computed from them.
struct Candidate {
    SymbolSpectra spectra;
    BitMetricSet metrics;
    int sync_matches = 0;
    uint8_t payload[payload_bytes] = {};

    Candidate(const char* text, float amplitude, const float* gain, bft8_test::Rng& r, const CallsignHashOps* ops) {
        uint8_t tones[ft8_symbol_count] = {};
        if (text) {
            EXPECT_EQ(payload_pack(text, ops, payload), pack_ok) << text;
            ft8_tones_from_payload(payload, tones);
        }
        const float noise = std::sqrt(0.5f);
        const double phase = 6.283185307 * r.uniform();
        for (int s = 0; s < ft8_symbol_count; ++s) {
            for (int t = 0; t < trig_tone_count; ++t)
                spectra.tones[s][t] =
                        kiss_fft_cpx{noise * static_cast<float>(r.normal()), noise * static_cast<float>(r.normal())};
            if (text) {
                const float a = amplitude * (gain ? gain[s] : 1.0f);
                spectra.tones[s][tones[s]].r += a * static_cast<float>(std::cos(phase));
                spectra.tones[s][tones[s]].i += a * static_cast<float>(std::sin(phase));
            }
            const int expected = costas_tone(s);
            if (expected < 0) continue;
            int strongest = 0;
            for (int t = 1; t < trig_tone_count; ++t) {
                const kiss_fft_cpx z = spectra.tones[s][t];
                const kiss_fft_cpx w = spectra.tones[s][strongest];
                if (z.r * z.r + z.i * z.i > w.r * w.r + w.i * w.i) strongest = t;
            }
            if (strongest == expected) ++sync_matches;
        }
        bit_metrics_compute(spectra, 0.0f, &metrics);
    }

    CandidateSignal signal(bool overlaps = false) const {
        return CandidateSignal{&metrics, &spectra, 0.0f, sync_matches, overlaps};
    }
};

struct Passes {
    Table calls;
    ApContext deep{};
    BestTemplates strong{};

    explicit Passes(int effort, const char* my_call = nullptr, const char* his_call = nullptr) {
        const Expectations expect = bft8_test::expectations_of(my_call, his_call, ExpectedCalls::on_air, &calls.ops);
        ap_context_build(expect, &deep);
        best_templates_build(expect, effort, calls.ops, &strong);
    }
};

bool same_payload(const PassResult& result, const uint8_t payload[payload_bytes]) {
    return std::memcmp(result.message.payload, payload, payload_bytes) == 0;
}

// At amplitude 1.75 the deep passes lose most frames; the best decoder's passes must win many of
// them back and never return another message.
TEST(Ft8Passes, RecoverFramesTheDeepPassesLeaveAndNothingElse) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    bft8_test::Rng r(seed);
    Passes passes(3);
    const char* texts[] = {"K1ABC W9XYZ -12", "CQ DL2XYZ JO62", "G4ABC PA3XYZ R-07", "VK2ABC JA1XYZ RR73"};
    int deep_decodes = 0;
    int strong_decodes = 0;
    for (int trial = 0; trial < 24; ++trial) {
        Candidate c(texts[trial % 4], 1.75f, nullptr, r, &passes.calls.ops);
        PassResult deep_result;
        const bool deep = decode_passes_run(c.metrics, passes.deep, 3, default_deep_settings, &deep_result);
        PassResult result;
        const bool strong = best_passes_run(c.signal(), passes.deep, passes.strong, default_deep_settings, &result);
        if (deep) {
            ++deep_decodes;
            EXPECT_TRUE(strong) << "trial " << trial;
        }
        if (strong) {
            ++strong_decodes;
            EXPECT_TRUE(same_payload(result, c.payload)) << "trial " << trial;
        }
    }
    EXPECT_GE(strong_decodes, deep_decodes + 4);
    EXPECT_LT(strong_decodes, 24);  // the amplitude is not so high that every frame decodes anyway
}

// Noise alone at a good sync count (the loosest reliability limit): no pass may return a message,
// at any effort, with or without callsigns.
TEST(Ft8Passes, RefuseNoise) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    bft8_test::Rng r(seed + 1);
    for (int effort = 1; effort <= 3; ++effort) {
        Passes passes(effort, effort == 3 ? "K1ABC" : nullptr, effort == 3 ? "W9XYZ" : nullptr);
        for (int trial = 0; trial < 40; ++trial) {
            Candidate c(nullptr, 0.0f, nullptr, r, &passes.calls.ops);
            CandidateSignal signal = c.signal();
            signal.sync_matches = 12;
            PassResult result;
            EXPECT_FALSE(best_passes_run(signal, passes.deep, passes.strong, default_deep_settings, &result))
                    << "effort " << effort << " trial " << trial;
        }
    }
}

// Beside a decoded signal only belief propagation runs: of the frames the deep passes leave, fewer
// decode there than elsewhere, and none that does not decode elsewhere.
TEST(Ft8Passes, NoOrderedStatisticsBesideADecode) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    bft8_test::Rng r(seed + 2);
    Passes passes(3);
    int alone = 0;
    int beside = 0;
    for (int trial = 0; trial < 24; ++trial) {
        Candidate c("K1ABC W9XYZ -12", 1.75f, nullptr, r, &passes.calls.ops);
        PassResult result;
        if (decode_passes_run(c.metrics, passes.deep, 3, default_deep_settings, &result)) continue;
        CandidateSignal signal = c.signal();
        const bool decoded_alone = best_passes_run(signal, passes.deep, passes.strong, default_deep_settings, &result);
        signal.overlaps_decoded = true;
        const bool decoded_beside = best_passes_run(signal, passes.deep, passes.strong, default_deep_settings, &result);
        alone += decoded_alone ? 1 : 0;
        beside += decoded_beside ? 1 : 0;
        EXPECT_TRUE(decoded_alone || !decoded_beside) << "trial " << trial;
    }
    EXPECT_LT(beside, alone);
}

// Weaker frames of CQ calls: the CQ hypothesis decodes some that nothing else does, marked as such
// and always the CQ sent; frames of a reply are never taken for a CQ. The fading values leave it
// only a few frames in a hundred, hence the many trials.
TEST(Ft8Passes, CqAssumedOnlyForCqCalls) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    bft8_test::Rng r(seed + 3);
    Passes passes(3);
    int cq_kind = 0;
    for (int trial = 0; trial < 144; ++trial) {
        const bool cq = trial % 3 != 0;
        Candidate c(cq ? "CQ DL2XYZ JO62" : "K1ABC W9XYZ R-07", 1.5f, nullptr, r, &passes.calls.ops);
        PassResult result;
        if (!best_passes_run(c.signal(), passes.deep, passes.strong, default_deep_settings, &result)) continue;
        EXPECT_TRUE(same_payload(result, c.payload)) << "trial " << trial;
        if (result.kind == ApKind::ap_cq) {
            ++cq_kind;
            EXPECT_TRUE(cq) << "trial " << trial;
        }
    }
    EXPECT_GE(cq_kind, 1);
}

// With both callsigns known every exchange of the contact is matched whole: frames far below what
// the deep passes reach decode with the exchange sent (a grid, a report, a reply), and noise with the
// same callsigns gives nothing.
TEST(Ft8Passes, ExchangesOfAContactMatchedWhole) {
    const uint64_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "BFT8_TEST_SEED=" << seed);
    bft8_test::Rng r(seed + 5);
    Passes passes(3, "K1ABC", "W9XYZ");
    ASSERT_TRUE(passes.strong.exchanges.ready);
    const char* texts[] = {"K1ABC W9XYZ -12", "K1ABC W9XYZ JO62", "K1ABC W9XYZ R+03", "K1ABC W9XYZ RR73"};
    int gained = 0;  // frames the deep passes leave
    for (int trial = 0; trial < 36; ++trial) {
        Candidate c(texts[trial % 4], 1.25f, nullptr, r, &passes.calls.ops);
        PassResult result;
        const bool deep = decode_passes_run(c.metrics, passes.deep, 3, default_deep_settings, &result);
        if (!best_passes_run(c.signal(), passes.deep, passes.strong, default_deep_settings, &result)) continue;
        gained += deep ? 0 : 1;
        EXPECT_TRUE(same_payload(result, c.payload)) << "trial " << trial;
    }
    EXPECT_GE(gained, 4);
    for (int trial = 0; trial < 60; ++trial) {
        Candidate c(nullptr, 0.0f, nullptr, r, &passes.calls.ops);
        PassResult result;
        EXPECT_FALSE(best_passes_run(c.signal(), passes.deep, passes.strong, default_deep_settings, &result))
                << "noise " << trial;
    }
}

// The tracked values take their sign from the strongest tone and their size from the amplitude
// around each symbol: a frame whose second half fades to a tenth keeps its first half's bits sure
// and makes the faded half's small, where the deep decoder's single-symbol set weighs them alike.
TEST(Ft8Metrics, TrackedValuesFollowTheFade) {
    bft8_test::Rng r(test_seed() + 4);
    Table calls;
    float gain[ft8_symbol_count];
    for (int s = 0; s < ft8_symbol_count; ++s) gain[s] = s < 40 ? 1.0f : 0.1f;
    Candidate c("K1ABC W9XYZ -12", 6.0f, gain, r, &calls.ops);
    AmplitudeTrack track;
    amplitude_track(c.spectra, 4, &track);
    EXPECT_NEAR(track.noise_power, 1.0f, 0.25f);
    EXPECT_NEAR(track.amplitude[20], 6.0f, 1.5f);
    EXPECT_LT(track.amplitude[60], 1.5f);
    float llr[ldpc_codeword_bits];
    tracked_llrs(c.spectra, track, llr);

    uint8_t tones[ft8_symbol_count];
    ft8_tones_from_payload(c.payload, tones);
    double strong_size = 0.0, faded_size = 0.0, deep_strong = 0.0, deep_faded = 0.0;
    int wrong_strong = 0;
    for (int k = 0; k < ldpc_codeword_bits; ++k) {
        // Bits 0..86 sit in frame symbols 7..35, the rest in 43..71.
        const bool first_half = k < 87;
        const int symbol = first_half ? 7 + k / 3 : 43 + (k - 87) / 3;
        int value = 0;
        while (ft8_gray_map[value] != tones[symbol]) ++value;
        const bool bit = (value >> (2 - k % 3)) & 1;
        if (first_half) {
            strong_size += std::fabs(llr[k]);
            deep_strong += std::fabs(c.metrics.metrics_1sym[k]);
            if ((llr[k] > 0.0f) != bit) ++wrong_strong;
        } else {
            faded_size += std::fabs(llr[k]);
            deep_faded += std::fabs(c.metrics.metrics_1sym[k]);
        }
    }
    EXPECT_EQ(wrong_strong, 0);
    EXPECT_GT(strong_size / faded_size, 2.0 * deep_strong / deep_faded);

    // Silence gives zeros rather than anything non-finite.
    SymbolSpectra silent;
    std::memset(&silent, 0, sizeof silent);
    amplitude_track(silent, 4, &track);
    tracked_llrs(silent, track, llr);
    for (float v : llr) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace bft8
