#include "decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/heap_array.h"
#include "receive/apriori_check.h"
#include "frame/tones.h"
#include "band.h"
#include "soft.h"
#include "passes.h"
#include "search.h"
#include "sync.h"
#include "payload/message_forms.h"
#include "payload/callsign_table.h"
#include "payload/payload_format.h"

namespace bft8 {

namespace {

constexpr float near_hz = 20.0f;                 // a candidate this close to a decode ...
constexpr float near_seconds = 0.25f;            // ... and this close in time is the same signal
constexpr float beside_hz = 4.0f * ft4_tone_hz;  // a candidate this close to a decode ...
constexpr float beside_seconds = 1.0f;           // ... and this close in time lies beside it
constexpr float frame_seconds = 5.04f;           // ... or this close overlaps it
constexpr int max_sync_candidates = 300;
constexpr int max_template_candidates = 48;  // per template
constexpr int max_candidates = max_sync_candidates + ft4_max_templates * max_template_candidates;
constexpr int template_min_bits = 58;      // both callsign fields
constexpr int template_offset_steps = 11;  // +-0.55 tone spacings
// A template's candidate this close to one of the sync search's (hops, columns) is the same frame.
constexpr int same_frame_rows = 2;
constexpr int same_frame_columns = 1;
// Window positions beyond these are far outside any audio; the limits keep them inside an int.
constexpr float window_position_limit = 1.0e9f;

// Plans and buffers of one call.
struct Ft4DeepState {
    Ft4Band band;
    Ft4Grid grid;
    ~Ft4DeepState() {
        ft4_band_release(&band);
        ft4_grid_release(&grid);
    }
};

struct Accepted {
    float time;  // window seconds
    float freq;
    DecodedMessage message;
};

bool near_accepted(const Accepted* list, int count, float time, float freq, float hz, float seconds) {
    for (int i = 0; i < count; ++i)
        if (std::fabs(list[i].freq - freq) < hz && std::fabs(list[i].time - time) < seconds) return true;
    return false;
}

bool repeated(const Accepted* list, int count, const DecodedMessage& message) {
    for (int i = 0; i < count; ++i)
        if (std::memcmp(list[i].message.payload, message.payload, payload_bytes) == 0) return true;
    return false;
}

// Window position of sample 0: the window begins at the earliest start searched.
int window_first_sample(float start_time) {
    const float first = std::round((start_time - ft4_earliest_start) * static_cast<float>(ft4_rate));
    if (!(first > -window_position_limit)) return -static_cast<int>(window_position_limit);
    if (!(first < window_position_limit)) return static_cast<int>(window_position_limit);
    return static_cast<int>(first);
}

// Decodes resting on weak evidence take only the forms of everyday traffic, naming no callsign hash
// nobody was heard with. An assumed callsign finds codewords in other messages of the same station
// (its callsign field matches): a CQ and an exchange with a roger before a grid, which nobody sends,
// were such; and the locally coherent set's ordered statistics, which sees far more noise than a
// frame-coherent one, takes no free text either (one wrong free text came through a faded frame).
bool believable_form(const Ft4PassResult& result, const char* text) {
    if (!result.weak_evidence && result.kind == ApKind::ap_none) return true;
    if (!everyday_message_form(result.message.payload) || std::strstr(text, "<...>") != nullptr) return false;
    return !result.weak_evidence || get_field(result.message.payload, field_i3) != i3_free_text_or_telemetry;
}

// The tones each candidate's origin knows: [0] the sync blocks, [1 + i] template i's as well.
struct KnownTones {
    Ft4Known of[1 + ft4_max_templates];
};

struct CandidateWork {
    KnownTones known;
    kiss_fft_cpx baseband[ft4_baseband_size];
    Ft4Sync sync;
    Ft4Symbols symbols;
    Ft4Metrics metrics;
    Ft4PassResult result;
};

bool decode_candidate(Ft4Band* band, const Ft4Candidate& candidate, const Ft4ApContext& context,
                      const KnownTones& known_tones, const Ft4EffortPlan& effort, const Ft4PassPlan& plan, Ft4Near near,
                      int centre_bin, CandidateWork* work) {
    ft4_band_extract(band, centre_bin, work->baseband);
    const int initial = candidate.row * (ft4_hop_samples / ft4_decimation);
    const bool assumed = candidate.origin >= 0;
    const Ft4Known& known = known_tones.of[assumed ? 1 + candidate.origin : 0];
    // A template's pattern places a weak frame less exactly in frequency than it finds it: its fine
    // search reaches the columns beside.
    work->sync = ft4_fine_sync(work->baseband, initial, known, assumed ? template_offset_steps : ft4_fine_offset_steps);
    ft4_symbols_compute(work->baseband, work->sync.start, work->sync.offset, &work->symbols);
    if (ft4_sync_matches(work->symbols) < (assumed ? effort.template_sync_matches : effort.min_sync_matches))
        return false;
    ft4_refine_and_align(work->baseband, known, &work->sync, &work->symbols);
    const bool all_sets = work->sync.coherence >= plan.sets_coherence;
    ft4_metrics_compute(work->symbols, ft4_plan_uses(plan, Ft4Values::pairs) && all_sets, &work->metrics);
    if (ft4_plan_uses(plan, Ft4Values::local) && all_sets)
        ft4_local_metrics_compute(work->symbols, known.tone, &work->metrics);
    return ft4_passes_run(work->metrics, work->symbols, work->sync.coherence, candidate.origin, context, plan, near,
                          &work->result);
}

int near_candidate(const Ft4Candidate* list, int count, const Ft4Candidate& c) {
    for (int i = 0; i < count; ++i)
        if (std::abs(list[i].row - c.row) <= same_frame_rows &&
            std::abs(list[i].column - c.column) <= same_frame_columns)
            return i;
    return -1;
}

// The best positions by a template's pattern, after the candidates found so far and not beside one.
int add_template_candidates(Ft4Grid* grid, const Ft4Pattern& pattern, int origin, int last_row,
                            const Ft4EffortPlan& effort, Ft4Candidate* candidates, int found) {
    Ft4Candidate best[max_template_candidates];
    const int limit =
            effort.template_candidates < max_template_candidates ? effort.template_candidates : max_template_candidates;
    const int n = ft4_find_candidates(grid, pattern, 0, last_row, effort.min_score, limit, best);
    for (int j = 0; j < n; ++j) {
        const int near = near_candidate(candidates, found, best[j]);
        if (near >= 0) {
            // A weak frame the sync search also found gets the template's passes at the template's
            // position, which rests on three times the symbols.
            if (candidates[near].origin < 0) {
                candidates[near].row = best[j].row;
                candidates[near].column = best[j].column;
                candidates[near].origin = origin;
            }
            continue;
        }
        if (found == max_candidates) break;
        candidates[found] = best[j];
        candidates[found++].origin = origin;
    }
    return found;
}

}  // namespace

// The candidates of each effort, 1 to 3.
constexpr Ft4EffortPlan ft4_effort_plans[3] = {
        {.candidate_limit = 100,
         .min_score = 1.3f,
         .min_sync_matches = 8,
         .template_candidates = 0,
         .template_sync_matches = 0},
        {.candidate_limit = 200,
         .min_score = 1.3f,
         .min_sync_matches = 8,
         .template_candidates = max_template_candidates / 2,
         .template_sync_matches = 4},
        {.candidate_limit = max_sync_candidates,
         .min_score = 1.3f,
         .min_sync_matches = 7,
         .template_candidates = max_template_candidates,
         .template_sync_matches = 4},
};

Ft4EffortPlan ft4_effort_plan_for(int effort) { return ft4_effort_plans[std::clamp(effort, 1, 3) - 1]; }

bool ft4_deep_decode(Context* context, const float* samples, int count, const Ft4Request& request,
                     const RecordSink& sink, Ft4Stats* stats) {
    Ft4Stats unused;
    if (!stats) stats = &unused;
    *stats = Ft4Stats{0, 0};
    Ft4DeepState state{};
    HeapArray<Ft4Candidate> candidates(max_candidates, HeapFill::none);
    HeapArray<CandidateWork> work(1, HeapFill::none);
    HeapArray<Accepted> accepted(ft4_max_records, HeapFill::none);
    if (!ft4_band_init(&state.band) || !ft4_grid_init(&state.grid, request.freq_min, request.freq_max) ||
        !candidates.data || !work.data || !accepted.data)
        return false;

    if (samples == nullptr || count < 0) count = 0;
    const int first_sample = window_first_sample(request.start_time);
    ft4_window_fill(&state.band, samples, count, first_sample);
    ft4_grid_fill(&state.grid, state.band.window);

    const Ft4EffortPlan effort = ft4_effort_plan_for(request.effort);
    const Ft4PassPlan plan = ft4_pass_plan_for(request.effort);
    const int last_row = static_cast<int>((ft4_latest_start - ft4_earliest_start) * ft4_rate / ft4_hop_samples);
    Ft4Pattern pattern;
    ft4_sync_pattern(&pattern);
    int found = ft4_find_candidates(&state.grid, pattern, 0, last_row, effort.min_score, effort.candidate_limit,
                                    candidates.data);

    const CallsignHashOps ops = *context->callsigns;
    const Ft4ApContext& ap = *request.ap;
    KnownTones& known = work.data->known;
    ft4_known_sync(&known.of[0]);
    for (int i = 0; i < ap.template_count; ++i) {
        ft4_template_pattern(ap.templates[i], &pattern);
        ft4_known_sync(&known.of[1 + i]);
        for (int j = 0; j < pattern.count; ++j)
            known.of[1 + i].tone[pattern.symbol[j]] = static_cast<int8_t>(pattern.tone[j]);
        if (ap.templates[i].count < template_min_bits || effort.template_candidates <= 0 ||
            !ft4_plan_assumes_templates(plan))
            continue;
        found = add_template_candidates(&state.grid, pattern, i, last_row, effort, candidates.data, found);
    }
    stats->candidates = found;
    int written = 0;
    for (int i = 0; i < found && written < ft4_max_records; ++i) {
        if (!sink_wants_more(sink)) break;
        const Ft4Candidate& candidate = candidates.data[i];
        const float coarse_time = static_cast<float>(candidate.row * ft4_hop_samples) / ft4_rate;
        const float coarse_freq = static_cast<float>(candidate.column) * ft4_column_hz;
        if (near_accepted(accepted.data, written, coarse_time, coarse_freq, near_hz, near_seconds)) continue;
        // Beside a decode, in its sidelobes, a candidate gets belief propagation alone: ordered
        // statistics and assumed bits find codewords in a strong neighbour's leakage, and a weak
        // signal there is the subtraction's to recover in a later pass. Overlapping a decode in
        // time, it gets no ordered statistics of the faded sets: a faded frame's image a tone and
        // 2.4 s away from it (its own start 2.4 s late) was taken for a CQ there.
        const Ft4Near near = near_accepted(accepted.data, written, coarse_time, coarse_freq, beside_hz, beside_seconds)
                                     ? Ft4Near::beside
                             : near_accepted(accepted.data, written, coarse_time, coarse_freq, beside_hz, frame_seconds)
                                     ? Ft4Near::overlapping
                                     : Ft4Near::clear;
        // The filter reckons time from sample 0, as the records do.
        if (!candidate_wanted(request.filter, coarse_time - static_cast<float>(first_sample) / ft4_rate, coarse_freq))
            continue;
        ++stats->examined;
        const int centre_bin = ft4_bin_of(coarse_freq);
        CandidateWork& w = *work.data;
        if (!decode_candidate(&state.band, candidate, ap, w.known, effort, plan, near, centre_bin, &w)) continue;
        if (repeated(accepted.data, written, w.result.message)) continue;

        DecodeRecord record{};
        UnpackInfo info;
        if (payload_unpack(w.result.message.payload, &ops, record.text, &info) != unpack_ok) continue;
        if (!ap_text_consistent(record.text, w.result.kind, *request.expect)) continue;
        if (!believable_form(w.result, record.text)) continue;
        uint8_t tones[ft4_frame_symbols];
        ft4_tones_from_payload(w.result.message.payload, tones);
        const float window_seconds = static_cast<float>(w.sync.start) * ft4_baseband_seconds;
        record.snr = ft4_snr_estimate(w.symbols, tones);
        record.time = window_seconds - static_cast<float>(first_sample) / ft4_rate;
        record.start_offset = 0.0f;
        record.freq = static_cast<float>(centre_bin) * ft4_bin_hz + w.sync.offset * ft4_tone_hz;
        record.message = w.result.message;
        record.ap = w.result.kind;
        record.decoder = DecoderKind::deep;
        record.protocol = Protocol::ft4;
        record.pass = 1;
        accepted.data[written++] = Accepted{window_seconds, record.freq, w.result.message};
        if (!sink.take(sink.state, record)) break;
    }
    return true;
}

}  // namespace bft8
