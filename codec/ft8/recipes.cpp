#include "recipes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "decoder.h"
#include "expect.h"
#include "passes_best.h"
#include "receive/decoder.h"

namespace bft8 {

namespace {

// The audio a decode keeps, as s after the slot boundary, and what the resampler to 12000 Hz holds:
// the deep decoder's 16 s and padding, or for audio from before the boundary the window from
// ft8_window_lead before the earliest start to the end of the latest frames.
constexpr double earliest_kept = static_cast<double>(ft8_earliest_start) - ft8_window_lead;
constexpr float resampled_span = 17.0f;
constexpr float early_resampled_span = 19.0f;
// Start blocks far beyond any grid; the limits keep any start time inside an int.
constexpr float start_block_limit = 1000.0f;

// The plausibility floors of the best decoder's decodes (plausibility.h): about 3 dB or more below
// where half of such decodes succeed, since the read-back strength of a weak signal spreads by a dB
// either way; the more a decode assumed, the weaker the signals it reaches.
constexpr PlausibilityFloors best_floors = {
        .nothing = -24.5f,
        .own_call_or_cq = -27.0f,
        .both_calls = -28.5f,
        .full_message = -30.5f,
};

// Blocks of 20 ms, groups of about a second, and 0.7 s of smoothing (the figures in
// bench/thresholds.md).
constexpr SubtractShape ft8_subtract_shape = {
        .envelope_blocks_per_symbol = 8,
        .coherent_group_symbols = 6,
        .envelope_seconds = 0.7f,
};

// What the deep and best recipes work from between begin and release.
struct Ft8State {
    Expectations expect;
    ApContext ap;
    int effort;
    BestTemplates* best;  // null: the deep decoder's own passes
};

void release_state(void* state) {
    Ft8State* s = static_cast<Ft8State*>(state);
    if (!s) return;
    std::free(s->best);
    std::free(s);
}

Ft8State* new_state(const Expectations& expect, int effort) {
    Ft8State* s = static_cast<Ft8State*>(std::malloc(sizeof(Ft8State)));
    if (!s) return nullptr;
    s->expect = expect;
    ap_context_build(expect, &s->ap);
    s->effort = effort;
    s->best = nullptr;
    return s;
}

bool begin_none(Context*, const Expectations&, int, void** state) {
    *state = nullptr;
    return true;
}

bool begin_deep(Context*, const Expectations& expect, int effort, void** state) {
    *state = new_state(expect, effort);
    return *state != nullptr;
}

bool begin_best(Context* context, const Expectations& expect, int effort, void** state) {
    *state = nullptr;
    Ft8State* s = new_state(expect, effort);
    if (!s) return false;
    s->best = static_cast<BestTemplates*>(std::malloc(sizeof(BestTemplates)));
    if (!s->best) {
        release_state(s);
        return false;
    }
    best_templates_build(expect, effort, *context->callsigns, s->best);
    *state = s;
    return true;
}

bool decode_basic(Context* context, const void*, const SlotPass& pass, const float* samples, int num_samples,
                  const RecordSink& sink, int* candidates) {
    return basic_slot_pass(context, Protocol::ft8, pass, ft8_start_blocks(pass.start_time), samples, num_samples, sink,
                           candidates);
}

// The deep and the best recipe: the deep decoder's stages, with the best decoder's passes when the
// state holds them.
bool decode_deep(Context* context, const void* state, const SlotPass& pass, const float* samples, int num_samples,
                 const RecordSink& sink, int* candidates) {
    const Ft8State& s = *static_cast<const Ft8State*>(state);
    const DeepRequest request = {&s.ap,         &s.expect,     s.effort,
                                 pass.freq_min, pass.freq_max, ft8_start_blocks(pass.start_time),
                                 pass.filter,   s.best};
    DeepDecodeStats stats = {0, 0};
    const bool ran = deep_decode(context, samples, num_samples, request, sink, &stats);
    *candidates = stats.examined;
    return ran;
}

constexpr SlotDecoderTraits ft8_traits(DecoderKind kind, bool judged, ExpectedCalls expects) {
    const bool basic = kind == DecoderKind::basic;
    return SlotDecoderTraits{
            .protocol = Protocol::ft8,
            .kind = kind,
            .working_rate = basic ? 0 : deep_sample_rate,
            .earliest_kept = earliest_kept,
            .resampled_span = resampled_span,
            .early_resampled_span = early_resampled_span,
            .band_of_audio = basic,
            .snr_to_2500 = 0.0f,
            .coarse_estimates = basic,
            .judged = judged,
            .floors = best_floors,
            .ramp_symbols = 0,
            .examine_near_changes_only = true,
            .subtract = ft8_subtract_shape,
            .expects = expects,
    };
}

}  // namespace

StartBlocks ft8_start_blocks(float start_time) {
    if (!(start_time < 0.0f)) return default_start_blocks;
    // A candidate's block begins one symbol after the start of its frame (candidate_seconds).
    const float period = symbol_period[0];
    const float first = std::floor((ft8_earliest_start - start_time) / period) + 1.0f;
    const float last = std::ceil((ft8_latest_start - start_time) / period) + 1.0f;
    return StartBlocks{static_cast<int>(std::clamp(first, -start_block_limit, start_block_limit)),
                       static_cast<int>(std::clamp(last, -start_block_limit, start_block_limit))};
}

const SlotDecoder ft8_basic_decoder = {ft8_traits(DecoderKind::basic, false, ExpectedCalls::none), begin_none,
                                       decode_basic, release_state};
const SlotDecoder ft8_deep_decoder = {ft8_traits(DecoderKind::deep, false, ExpectedCalls::as_given), begin_deep,
                                      decode_deep, release_state};
const SlotDecoder ft8_best_decoder = {ft8_traits(DecoderKind::deep, true, ExpectedCalls::on_air), begin_best,
                                      decode_deep, release_state};

}  // namespace bft8
