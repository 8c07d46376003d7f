#include "decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "band.h"
#include "common/heap_array.h"
#include "common/rounding.h"
#include "sync.h"
#include "frame/tones.h"
#include "passes_best.h"
#include "payload/callsign_table.h"
#include "payload/unpack.h"
#include "receive/apriori_check.h"
#include "receive/candidates.h"
#include "receive/spectrogram.h"
#include "search.h"
#include "statics.h"
#include "soft.h"

namespace bft8 {

namespace {

constexpr float duplicate_hz = 4.0f;
constexpr float duplicate_seconds = 0.2f;
constexpr float signal_width_hz = 50.0f;  // eight tones
constexpr float baseband_rate = 200.0f;
constexpr float snr_ceiling = 40.0f;
constexpr float slot_window_seconds = static_cast<float>(slot_transform_size) / deep_sample_rate;  // 16
constexpr int samples_per_baseband = deep_sample_rate / static_cast<int>(baseband_rate);           // 60
// Once the fine sync has moved it, a frame found at a coarse time ends at most this much later:
// 20 baseband samples of search and 79 symbols.
constexpr float frame_reach_seconds = 0.1f + ft8_symbol_count * 0.16f;

// The candidates of each effort, 1 to 3.
constexpr Ft8EffortPlan ft8_effort_plans[3] = {
        {.candidate_limit = 140, .min_sync_score = 10},
        {.candidate_limit = 260, .min_sync_score = 6},
        {.candidate_limit = 400, .min_sync_score = 4},
};

// The decodes accepted so far, with the coarse position each was found at.
struct AcceptedList {
    DecodedMessage messages[deep_max_lines];
    float coarse_time[deep_max_lines];
    float coarse_freq[deep_max_lines];
    int count;
};

bool near_accepted(const AcceptedList& list, float coarse_time, float coarse_freq) {
    for (int m = 0; m < list.count; ++m) {
        if (std::fabs(coarse_freq - list.coarse_freq[m]) < duplicate_hz &&
            std::fabs(coarse_time - list.coarse_time[m]) < duplicate_seconds)
            return true;
    }
    return false;
}

// Whether a decode accepted so far shares some of the band of a candidate at coarse_freq.
bool overlaps_accepted(const AcceptedList& list, float coarse_freq) {
    for (int m = 0; m < list.count; ++m)
        if (std::fabs(coarse_freq - list.coarse_freq[m]) < signal_width_hz) return true;
    return false;
}

bool message_accepted(const AcceptedList& list, const DecodedMessage& message) {
    for (int m = 0; m < list.count; ++m) {
        if (same_message(list.messages[m], message)) return true;
    }
    return false;
}

// What the call shares with the work on each candidate.
struct CallContext {
    const DeepDecoderStatics* statics;
    const ApContext* ap;
    const DeepSettings* settings;
    const CallsignHashOps* ops;
    const DeepRequest* request;
    Baseband* baseband;  // one for the whole call
    DeepDecodeStats* stats;
    const kiss_fft_cpx* late_spectrum;  // of the second window; null: none
    int late_first_sample;              // where the second window begins
    bool* short_of_memory;              // the context's: set where a step is left out for want of memory
};

// Seconds from sample 0 to the window a candidate is cut out of: the slot's first 16 s, or the
// second window for a frame that ends past them.
float window_start(const CallContext& call, float coarse_time) {
    const bool late = call.late_spectrum != nullptr && coarse_time + frame_reach_seconds > slot_window_seconds;
    return late ? static_cast<float>(call.late_first_sample) / deep_sample_rate : 0.0f;
}

enum class CandidateOutcome { skipped, decoded, no_memory };

// Where a candidate came from: the sync search (pattern null, origin -1) or an extra source.
struct CandidateFrom {
    const TonePattern* pattern;
    int origin;
};

// Band, fine sync, symbol spectra, soft values and passes of one candidate.
// sync->start_index counts from the start of the window, window_seconds after sample 0.
CandidateOutcome decode_one(const CallContext& call, float coarse_time, float coarse_freq, bool overlaps,
                            float window_seconds, const CandidateFrom& from, FineSync* sync, SymbolSpectra* spectra,
                            PassResult* result) {
    const kiss_fft_cpx* spectrum = window_seconds > 0.0f ? call.late_spectrum : call.statics->slot_spectrum;
    if (!band_extract_from(call.statics, spectrum, coarse_freq, call.baseband)) return CandidateOutcome::no_memory;
    // Candidate times lie within a few seconds of the window, far inside the clamp.
    int initial = nearest_int_clamped((coarse_time - window_seconds) * baseband_rate, -band_transform_size,
                                      2 * band_transform_size);
    *sync = from.pattern ? pattern_sync_search(*call.baseband, call.statics->tone_trig, initial, *from.pattern)
                         : fine_sync_search(*call.baseband, call.statics->tone_trig, initial);
    const int matches = symbol_spectra_compute(*call.baseband, call.statics->tone_trig, *sync, spectra);
    // A candidate of a pattern was found on more symbols than the Costas arrays; the passes judge it.
    if (!from.pattern && matches < deep_min_sync_matches) return CandidateOutcome::skipped;
    BitMetricSet metrics;
    bit_metrics_compute(*spectra, sync->tone_offset, &metrics);
    const BestTemplates* best = call.request->best;
    const CandidateSignal candidate = {&metrics, spectra, sync->tone_offset, matches, overlaps, from.origin};
    if (best == nullptr)
        return decode_passes_run(metrics, *call.ap, call.request->effort, *call.settings, result)
                       ? CandidateOutcome::decoded
                       : CandidateOutcome::skipped;
    DeepSettings settings = *call.settings;
    settings.ldpc_gives_up = true;
    const bool decoded = best_passes_run(candidate, *call.ap, *best, settings, result);
    return decoded ? CandidateOutcome::decoded : CandidateOutcome::skipped;
}

enum class Step { next, stop };

// One candidate: decoded, checked against the decodes before it and handed to the sink.
Step try_candidate(const CallContext& call, const SpectrogramBuilder& builder, const Candidate& position,
                   const CandidateFrom& from, const RecordSink& sink, AcceptedList& list) {
    const float coarse_freq = candidate_hz(&builder, &position);
    const float coarse_time = candidate_seconds(&builder, &position);
    if (near_accepted(list, coarse_time, coarse_freq)) return Step::next;
    if (!sink_wants_more(sink)) return Step::stop;
    if (!candidate_wanted(call.request->filter, coarse_time, coarse_freq)) return Step::next;
    ++call.stats->examined;

    FineSync sync;
    SymbolSpectra spectra;
    PassResult result;
    const float window_seconds = window_start(call, coarse_time);
    CandidateOutcome outcome = decode_one(call, coarse_time, coarse_freq, overlaps_accepted(list, coarse_freq),
                                          window_seconds, from, &sync, &spectra, &result);
    if (outcome == CandidateOutcome::no_memory) {
        *call.short_of_memory = true;
        return Step::stop;
    }
    if (outcome == CandidateOutcome::skipped) return Step::next;
    if (message_accepted(list, result.message)) return Step::next;
    DecodeRecord record;
    UnpackInfo info;
    if (payload_unpack(result.message.payload, call.ops, record.text, &info) != unpack_ok) return Step::next;
    // Unpacking has saved the callsigns into the table by now, even when the text is refused here.
    if (!ap_text_consistent(record.text, result.kind, *call.request->expect)) return Step::next;

    list.messages[list.count] = result.message;
    list.coarse_time[list.count] = coarse_time;
    list.coarse_freq[list.count] = coarse_freq;

    uint8_t tones[ft8_symbol_count];
    ft8_tones_from_payload(result.message.payload, tones);
    float snr = snr_estimate(spectra, tones);
    if (!(snr <= snr_ceiling)) snr = snr_ceiling;
    record.snr = snr;
    record.time = static_cast<float>(sync.start_index) / baseband_rate + window_seconds;
    record.start_offset = 0.0f;
    record.freq = coarse_freq + 6.25f * sync.tone_offset;
    record.message = result.message;
    record.ap = result.kind;
    record.decoder = DecoderKind::deep;
    record.protocol = Protocol::ft8;
    record.pass = 1;
    if (!sink.take(sink.state, record)) return Step::stop;
    ++list.count;
    return Step::next;
}

// The search for expected frames of the best decoder: the contact's messages with both callsigns,
// else the calls to the own callsign; none for the deep decoder.
const Ft8TemplateSearch* expected_frames(const BestTemplates* best) {
    if (best == nullptr) return nullptr;
    if (best->contact.ready) return &best->contact.search;
    return best->own_call.count > 0 ? &best->own_call : nullptr;
}

// Decodes the candidates in order, then those of the search for expected frames, handing each accepted decode to the sink.
void decode_candidates(const CallContext& call, const SpectrogramBuilder& builder, const Candidate* candidates,
                       int candidate_count, const RecordSink& sink) {
    HeapArray<AcceptedList> accepted(1);
    if (!accepted.data) {
        *call.short_of_memory = true;
        return;
    }
    AcceptedList& list = *accepted.data;
    for (int i = 0; i < candidate_count && list.count < deep_max_lines; ++i)
        if (try_candidate(call, builder, candidates[i], CandidateFrom{nullptr, -1}, sink, list) == Step::stop) return;
    const Ft8TemplateSearch* search = expected_frames(call.request->best);
    if (search == nullptr) return;
    HeapArray<ExtraCandidate> extra(deep_max_extra_candidates);
    if (!extra.data) {
        *call.short_of_memory = true;
        return;
    }
    int found = ft8_template_candidates(*search, builder, call.request->starts, extra.data, deep_max_extra_candidates);
    if (found < 0) {
        *call.short_of_memory = true;
        found = 0;
    }
    for (int i = 0; i < found && i < deep_max_extra_candidates && list.count < deep_max_lines; ++i) {
        const ExtraCandidate& c = extra.data[i];
        if (try_candidate(call, builder, c.position, CandidateFrom{c.pattern, c.origin}, sink, list) == Step::stop)
            return;
    }
}

// The second window: 16 s of audio ending where the latest frames searched do (or the audio ends),
// from a whole baseband sample on so that its baseband indices line up with the first window's.
struct LateWindow {
    kiss_fft_cpx* spectrum = nullptr;  // slot_transform_size values; null: no second window
    int first_sample = 0;
    LateWindow() = default;
    LateWindow(const LateWindow&) = delete;
    LateWindow& operator=(const LateWindow&) = delete;
    ~LateWindow() { std::free(spectrum); }
};

// Leaves late empty when the audio ends within the first window; false when memory runs out.
bool late_window_compute(const DeepDecoderStatics* statics, const float* samples, int num_samples, float search_end,
                         LateWindow* late) {
    const float wanted = search_end * deep_sample_rate;
    const int end = wanted < static_cast<float>(num_samples) ? static_cast<int>(wanted) : num_samples;
    const int first = (end - slot_transform_size) / samples_per_baseband * samples_per_baseband;
    if (first <= 0) return true;
    late->spectrum = static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * slot_transform_size));
    if (!late->spectrum) return false;
    late->first_sample = first;
    return window_spectrum_compute(statics, samples + first, num_samples - first, late->spectrum);
}

}  // namespace

Ft8EffortPlan ft8_effort_plan_for(int effort) { return ft8_effort_plans[std::clamp(effort, 1, 3) - 1]; }

bool deep_decode(Context* context, const float* samples, int num_samples, const DeepRequest& request,
                 const RecordSink& sink, DeepDecodeStats* stats) {
    DeepDecodeStats unused;
    if (!stats) stats = &unused;
    *stats = DeepDecodeStats{0, 0};
    if (samples == nullptr || num_samples < 0) num_samples = 0;

    const DeepDecoderStatics* statics = deep_statics_ensure(context);
    if (!statics || !slot_spectrum_compute(statics, samples, num_samples)) return false;

    // The latest frames searched end here, in seconds after sample 0 (a grid holds no more than the
    // longest one allowed).
    const float latest_end = (static_cast<float>(request.starts.last) + 0.5f) * symbol_period[0] + frame_reach_seconds;
    const float search_end = latest_end < spectrogram_max_seconds ? latest_end : spectrogram_max_seconds;
    const bool beyond_slot = search_end > slot_window_seconds;
    SpectrogramHolder spectrogram;
    const SpectrogramConfig config = {
            request.freq_min, request.freq_max, deep_sample_rate, 2, 2, Protocol::ft8, beyond_slot ? search_end : 0.0f};
    if (!spectrogram_init(&spectrogram.builder, &config)) return false;
    SpectrogramBuilder& builder = spectrogram.builder;
    spectrogram_fill(&builder, samples, num_samples);

    const Ft8EffortPlan plan = ft8_effort_plan_for(request.effort);
    HeapArray<Candidate> candidates(plan.candidate_limit);
    if (!candidates.data) return false;
    const int found =
            find_candidates(&builder.grid, plan.candidate_limit, candidates.data, plan.min_sync_score, request.starts);
    stats->candidates = found;

    const CallsignHashOps ops = *context->callsigns;
    HeapArray<Baseband> baseband(1);
    if (!baseband.data) return false;
    LateWindow late;
    if (beyond_slot && !late_window_compute(statics, samples, num_samples, search_end, &late)) return false;
    const CallContext call = {
            statics,       request.ap,        &context->settings,       &ops, &request, baseband.data, stats,
            late.spectrum, late.first_sample, &context->short_of_memory};
    decode_candidates(call, builder, candidates.data, found, sink);
    return true;
}

}  // namespace bft8
