#include "recipes.h"

#include <cmath>
#include <cstdlib>

#include "decoder.h"
#include "passes.h"
#include "receive/decoder.h"

namespace bft8 {

namespace {

constexpr int working_rate = 12000;  // the deep decoder's
// The resampler to it holds the deep decoder's 16 s window and padding.
constexpr float resampled_span = 17.0f;
// The basic decoder decodes from the slot boundary on, as its search expects; the deep decoder
// places the audio in a window of its own and keeps all of it.
constexpr double basic_earliest_kept = 0.0;
constexpr double deep_earliest_kept = -HUGE_VAL;
// FT4's tone bins are 20.83 Hz wide, FT8's 6.25 Hz: the basic decoder's FT4 SNR reads this much
// below the 2500 Hz figure.
constexpr float basic_bin_correction_db = 5.2287874f;

// The plausibility floors of the deep decoder's decodes (plausibility.h): about 3 dB or more below
// where half of such decodes succeed; whatever was assumed, FT4's a-priori decodes reach no weaker
// signals than those of the own callsign.
constexpr PlausibilityFloors deep_floors = {
        .nothing = -22.5f,
        .own_call_or_cq = -25.5f,
        .both_calls = -25.5f,
        .full_message = -25.5f,
};

// An FT4 frame opens and closes with a ramp symbol that carries no tone of the message.
constexpr int frame_ramp_symbols = 1;

// Blocks of 8 ms, groups of about half a second, and 0.6 s of smoothing.
constexpr SubtractShape ft4_subtract_shape = {
        .envelope_blocks_per_symbol = 6,
        .coherent_group_symbols = 12,
        .envelope_seconds = 0.6f,
};

// What the deep recipe works from between begin and release.
struct Ft4State {
    Expectations expect;
    Ft4ApContext ap;
    int effort;
};

bool begin_none(Context*, const Expectations&, int, void** state) {
    *state = nullptr;
    return true;
}

bool begin_deep(Context*, const Expectations& expect, int effort, void** state) {
    Ft4State* s = static_cast<Ft4State*>(std::malloc(sizeof(Ft4State)));
    *state = s;
    if (!s) return false;
    s->expect = expect;
    ft4_ap_context_build(expect, &s->ap);
    s->effort = effort;
    return true;
}

void release_state(void* state) { std::free(state); }

bool decode_basic(Context* context, const void*, const SlotPass& pass, const float* samples, int num_samples,
                  const RecordSink& sink, int* candidates) {
    return basic_slot_pass(context, Protocol::ft4, pass, default_start_blocks, samples, num_samples, sink, candidates);
}

bool decode_deep(Context* context, const void* state, const SlotPass& pass, const float* samples, int num_samples,
                 const RecordSink& sink, int* candidates) {
    const Ft4State& s = *static_cast<const Ft4State*>(state);
    const Ft4Request request = {pass.start_time, &s.ap, &s.expect, s.effort, pass.freq_min, pass.freq_max, pass.filter};
    Ft4Stats stats = {0, 0};
    const bool ran = ft4_deep_decode(context, samples, num_samples, request, sink, &stats);
    *candidates = stats.examined;
    return ran;
}

}  // namespace

const SlotDecoder ft4_basic_decoder = {SlotDecoderTraits{
                                               .protocol = Protocol::ft4,
                                               .kind = DecoderKind::basic,
                                               .working_rate = 0,
                                               .earliest_kept = basic_earliest_kept,
                                               .resampled_span = resampled_span,
                                               .early_resampled_span = resampled_span,
                                               .band_of_audio = true,
                                               .snr_to_2500 = basic_bin_correction_db,
                                               .coarse_estimates = true,
                                               .judged = false,
                                               .floors = deep_floors,
                                               .ramp_symbols = frame_ramp_symbols,
                                               .examine_near_changes_only = false,
                                               .subtract = ft4_subtract_shape,
                                               .expects = ExpectedCalls::none,
                                       },
                                       begin_none, decode_basic, release_state};

const SlotDecoder ft4_deep_decoder = {SlotDecoderTraits{
                                              .protocol = Protocol::ft4,
                                              .kind = DecoderKind::deep,
                                              .working_rate = working_rate,
                                              .earliest_kept = deep_earliest_kept,
                                              .resampled_span = resampled_span,
                                              .early_resampled_span = resampled_span,
                                              .band_of_audio = false,
                                              .snr_to_2500 = 0.0f,
                                              .coarse_estimates = false,
                                              .judged = true,
                                              .floors = deep_floors,
                                              .ramp_symbols = frame_ramp_symbols,
                                              .examine_near_changes_only = false,
                                              .subtract = ft4_subtract_shape,
                                              .expects = ExpectedCalls::on_air,
                                      },
                                      begin_deep, decode_deep, release_state};

}  // namespace bft8
