// The FT8 candidates of a slot as the deep decoder's stages see them, for tests that judge soft
// values on real candidates: the slot spectrum, the sync search at effort 3, and per candidate its
// band, fine sync, symbol spectra and soft values, as the decoder composes them for a candidate
// near no earlier decode. visit sees every candidate whose fine sync matches enough Costas symbols.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/context.h"
#include "common/rounding.h"
#include "ft8/band.h"
#include "ft8/candidate.h"
#include "ft8/decoder.h"
#include "ft8/statics.h"
#include "ft8/sync.h"
#include "receive/spectrogram.h"

namespace bft8 {

template <typename Visit>
void walk_candidates(Context* context, const std::vector<float>& slot, Visit visit) {
    constexpr float baseband_rate = 200.0f;
    const DeepDecoderStatics* statics = deep_statics_ensure(context);
    ASSERT_NE(statics, nullptr);
    ASSERT_TRUE(slot_spectrum_compute(statics, slot.data(), static_cast<int>(slot.size())));
    SpectrogramBuilder builder{};
    const SpectrogramConfig config = {100.0f, 3100.0f, deep_sample_rate, 2, 2, Protocol::ft8, 0.0f};
    ASSERT_TRUE(spectrogram_init(&builder, &config));
    for (size_t p = 0; slot.size() - p >= static_cast<size_t>(builder.samples_per_block);
         p += builder.samples_per_block)
        spectrogram_add_block(&builder, slot.data() + p);
    const Ft8EffortPlan plan = ft8_effort_plan_for(3);
    std::vector<Candidate> candidates(plan.candidate_limit);
    const int found = find_candidates(&builder.grid, plan.candidate_limit, candidates.data(), plan.min_sync_score);
    std::vector<Baseband> baseband(1);
    for (int i = 0; i < found; ++i) {
        const float coarse_freq = candidate_hz(&builder, &candidates[i]);
        const float coarse_time = candidate_seconds(&builder, &candidates[i]);
        ASSERT_TRUE(band_extract_from(statics, statics->slot_spectrum, coarse_freq, baseband.data()));
        const int initial =
                nearest_int_clamped(coarse_time * baseband_rate, -band_transform_size, 2 * band_transform_size);
        const FineSync sync = fine_sync_search(baseband[0], statics->tone_trig, initial);
        SymbolSpectra spectra;
        const int matches = symbol_spectra_compute(baseband[0], statics->tone_trig, sync, &spectra);
        if (matches < deep_min_sync_matches) continue;
        BitMetricSet metrics;
        bit_metrics_compute(spectra, sync.tone_offset, &metrics);
        visit(CandidateSignal{&metrics, &spectra, sync.tone_offset, matches, false, -1});
    }
    spectrogram_release(&builder);
}

}  // namespace bft8
