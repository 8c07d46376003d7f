#include "driver.h"

#include <cmath>

#include "common/heap_array.h"
#include "pass_filter.h"
#include "plausibility.h"
#include "signal_model.h"
#include "subtract.h"

namespace bft8 {

namespace {

// The records of a decode so far and the pass that is running.
struct Found {
    const SlotDecoderTraits* traits;
    DecodeRecord* records;
    int count;
    int pass;
    bool full;
    const RecordSink* outer;
    const float* audio;  // what the running pass decodes, for the plausibility test; null: none
    int audio_count;
};

// A message found in an earlier pass is decoded again wherever the subtraction left enough of it:
// it is not new, and the pass goes on.
bool take_new(void* state, const DecodeRecord& record) {
    Found* f = static_cast<Found*>(state);
    for (int i = 0; i < f->count; ++i)
        if (same_message(f->records[i].message, record.message)) return true;
    if (f->audio && !record_plausible(f->audio, f->audio_count, record, *f->traits)) return true;
    if (f->count >= multipass_max_records) {
        f->full = true;
        return false;
    }
    DecodeRecord& r = f->records[f->count++];
    r = record;
    r.pass = f->pass;
    return true;
}

bool outer_wants_more(void* state) { return sink_wants_more(*static_cast<Found*>(state)->outer); }

RecordSink pass_sink(Found* found) { return RecordSink{take_new, outer_wants_more, found}; }

// The decoder's own SNR in 2500 Hz.
float decoder_snr(const SlotDecoderTraits& traits, const DecodeRecord& r) {
    return traits.snr_to_2500 != 0.0f ? r.snr + traits.snr_to_2500 : r.snr;
}

struct Estimate {
    bool made;
    SignalEstimate value;
    TakenSignal taken;
};

// The records of a decoder judged for plausibility (FT8 best, FT4 deep) are tested against the audio
// before they are taken, and so before a false one could be subtracted and seed more; the others
// keep the text exports' results.
bool judged(const SlotDecoderTraits& traits, const SlotPass& pass) {
    return traits.judged && pass.sample_rate == model_sample_rate;
}

void judge_on(const SlotPass& pass, const float* audio, int count, Found& found) {
    const bool judge = judged(*found.traits, pass);
    found.audio = judge ? audio : nullptr;
    found.audio_count = judge ? count : 0;
}

// What every pass of one decode shares.
struct Run {
    Context* context;
    const SlotDecoder* decoder;
    const void* state;
};

bool run_pass(const Run& run, const SlotPass& pass, const float* samples, int num_samples, Found& found,
              int* candidates) {
    *candidates = 0;
    return run.decoder->decode(run.context, run.state, pass, samples, num_samples, pass_sink(&found), candidates);
}

bool decode_once(const Run& run, const SlotPass& pass, const float* samples, int num_samples, Found& found,
                 MultipassStats* stats) {
    int candidates = 0;
    judge_on(pass, samples, num_samples, found);
    const bool ran = run_pass(run, pass, samples, num_samples, found, &candidates);
    stats->passes = 1;
    stats->candidates = candidates;
    for (int i = 0; i < found.count; ++i) found.records[i].snr = decoder_snr(*found.traits, found.records[i]);
    return ran;
}

// A transmission that dominates the slot this far (its power over that of everything else along
// it, 13 dB: a station some 30 dB above the noise in a crowded band) hides weak ones hundreds of
// hertz from it in the first pass, in its leakage and in the candidates it takes: once it is
// subtracted, the next pass examines the whole band again.
constexpr float wide_change_over_rest = 20.0f;

// Subtracts the records from `first` on from the remainder. False when the sink asked to stop. The
// records are estimated even then: the estimate is what measures a record against the floor of
// least_measured_snr_db, and a pass cut short by the time budget must deliver only records that met
// it, as a pass run to its end does (noise decoded from audio that ended mid-frame passed the
// decoders' own tests and was dropped only there). *short_of_memory is set when a record could not
// be subtracted, or only with a coarser estimate.
bool subtract_new(float* remainder, int count, const Found& found, int first, Estimate* estimates, SignalModel& model,
                  PassFilter& filter, bool* short_of_memory) {
    for (int i = first; i < found.count; ++i) estimates[i].made = false;
    for (int i = first; i < found.count; ++i) {
        const DecodeRecord& r = found.records[i];
        uint8_t tones[max_symbol_count];
        model_tones(r.protocol, r.message.payload, tones);
        const SubtractPlan plan = subtract_plan(*found.traits, found.traits->coarse_estimates);
        estimates[i].made = subtract_signal(remainder, count, tones, r.time - r.start_offset, r.freq, plan, model,
                                            &estimates[i].value, &estimates[i].taken);
        if (!estimates[i].made || estimates[i].value.coarsened) *short_of_memory = true;
        if (!estimates[i].made) continue;
        pass_filter_note_change(filter, estimates[i].value.time, estimates[i].value.freq);
        if (estimates[i].value.over_rest >= wide_change_over_rest) pass_filter_note_wide_change(filter);
    }
    return sink_wants_more(*found.outer);
}

// A subtraction leaves a trace of what it took away, far below the signal, and a pass can decode a
// message from it: from the trace alone in audio with little noise, or where the trace lies on the
// Costas arrays and a-priori bits that every message or every CQ call shares, a code word that
// matches those and little else. A decode is taken for such a remnant and dropped when it lies
// within one signal width of another with less than remnant_power_ratio of its power (40 dB below),
// or on top of it and weaker: where the estimates of both converged on one signal, within a
// twentieth of a tone spacing and a 32nd of a symbol (0.3 Hz and 5 ms for FT8). Two transmissions
// a tone spacing and 40 ms apart are still decoded one after the other.
constexpr float remnant_power_ratio = 1e-4f;
constexpr float same_signal_spacings = 0.05f;
constexpr float same_signal_symbols = 1.0f / 32.0f;

bool remnant(const Found& found, const Estimate* estimates, int i) {
    if (!estimates[i].made) return false;
    const int index = protocol_index(found.records[i].protocol);
    const float spacing = 1.0f / symbol_period[index];
    const float width = static_cast<float>(tone_count[index]) * spacing;
    const SignalEstimate& e = estimates[i].value;
    for (int j = 0; j < found.count; ++j) {
        if (j == i || !estimates[j].made) continue;
        const SignalEstimate& other = estimates[j].value;
        const float df = std::fabs(other.freq - e.freq);
        if (df < width && e.power < remnant_power_ratio * other.power) return true;
        if (df < same_signal_spacings * spacing &&
            std::fabs(other.time - e.time) < symbol_period[index] * same_signal_symbols && e.power < other.power)
            return true;
    }
    return false;
}

// Drops the remnants among the records from `first` on (against every record, those of the same
// pass too), keeping the order of the others.
void drop_remnants(Found& found, int first, Estimate* estimates) {
    bool dropped[multipass_max_records] = {};
    for (int i = first; i < found.count; ++i) dropped[i] = remnant(found, estimates, i);
    int kept = first;
    for (int i = first; i < found.count; ++i) {
        if (dropped[i]) continue;
        found.records[kept] = found.records[i];
        estimates[kept++] = estimates[i];
    }
    found.count = kept;
}

// A decode whose signal the model cannot find this far above the noise is no transmission: the
// decoders give up several dB higher, while a code word that passed its checks by chance in noise
// or in a neighbour's sidelobes explains little of the audio.
constexpr float least_measured_snr_db = -28.0f;

// A decode that assumed both callsigns or a whole reply is found far below the others (FT8's whole
// replies down to -29 dB), where the estimate of so weak a signal can miss it and measure next to
// nothing while the audio holds its tones. Once the plausibility test has judged it against the floor
// of its kind, what the estimate measures does not drop it.
bool kept_below_floor(const DecodeRecord& r, bool judged) {
    return judged && (r.ap == ApKind::ap_both_calls || r.ap == ApKind::ap_full_message);
}

// Start, tone 0 and SNR of every subtracted record from its estimate; the noise from the remainder,
// in which the decoded signals no longer stand. A record without an estimate keeps the decoder's.
// One measured below least_measured_snr_db is estimated once more with the search of a coarse
// estimate (0.3 of a symbol and of a tone spacing either way): a weak decode's start
// and frequency can be further off than the fine search reaches, and an estimate that missed the
// signal measures next to nothing. Still below, it is dropped, or keeps the decoder's figures when
// kept_below_floor.
void refine(float* remainder, int count, bool judged, Found& found, Estimate* estimates, SignalModel& model,
            bool* short_of_memory) {
    const Protocol protocol = found.traits->protocol;
    NoiseMap map(protocol, count);
    if (!map.ok() || !noise_map_build(remainder, count, map))
        *short_of_memory = true;  // no noise to measure against: the records keep the decoder's SNRs
    int kept = 0;
    for (int i = 0; i < found.count; ++i) {
        DecodeRecord r = found.records[i];
        r.snr = decoder_snr(*found.traits, r);
        if (estimates[i].made) {
            SignalEstimate& e = estimates[i].value;
            float noise = map.ok() ? noise_variance_near(map, e.time, e.freq) : 0.0f;
            if (noise > 0.0f && estimate_snr_db(e, noise) < least_measured_snr_db) {
                uint8_t tones[max_symbol_count];
                model_tones(r.protocol, r.message.payload, tones);
                if (!reestimate_signal(remainder, count, tones, subtract_plan(*found.traits, true), model,
                                       estimates[i].taken, &e) ||
                    e.coarsened)
                    *short_of_memory = true;
                noise = noise_variance_near(map, e.time, e.freq);
            }
            if (noise > 0.0f) {
                const float snr = estimate_snr_db(e, noise);
                if (snr < least_measured_snr_db) {
                    if (kept_below_floor(r, judged)) found.records[kept++] = r;
                    continue;
                }
                r.snr = snr;
            }
            r.time = e.time;
            r.start_offset = 0.0f;
            r.freq = e.freq;
        }
        found.records[kept++] = r;
    }
    found.count = kept;
}

// A decode was estimated while a neighbour still lay under it, and its estimate took up part of the
// neighbour (and the neighbour's, once subtracted, part of it). Once both are taken away, each one
// near a new decode is put back and estimated again on what the others leave: a sweep of a joint
// fit of the overlapping signals, one signal at a time.
void reestimate_neighbours(float* remainder, int count, const Found& found, int first, Estimate* estimates,
                           SignalModel& model, PassFilter& filter, bool* short_of_memory) {
    for (int j = 0; j < found.count; ++j) {
        if (!estimates[j].made) continue;
        const DecodeRecord& r = found.records[j];
        const int index = protocol_index(r.protocol);
        const float width = static_cast<float>(tone_count[index]) / symbol_period[index];
        bool near_new = false;
        for (int i = first; i < found.count && !near_new; ++i)
            near_new =
                    i != j && estimates[i].made && std::fabs(estimates[i].value.freq - estimates[j].value.freq) < width;
        if (!near_new || !sink_wants_more(*found.outer)) continue;
        uint8_t tones[max_symbol_count];
        model_tones(r.protocol, r.message.payload, tones);
        const SubtractPlan plan = subtract_plan(*found.traits, false);
        if (reestimate_signal(remainder, count, tones, plan, model, estimates[j].taken, &estimates[j].value))
            pass_filter_note_change(filter, estimates[j].value.time, estimates[j].value.freq);
        else
            *short_of_memory = true;  // the estimate made before the neighbour was taken away stays
        if (estimates[j].value.coarsened) *short_of_memory = true;
    }
}

bool decode_subtracting(const Run& run, const SlotPass& pass, int passes, const float* samples, int num_samples,
                        Found& found, MultipassStats* stats) {
    const SlotDecoderTraits& traits = *found.traits;
    HeapArray<float> remainder(static_cast<size_t>(num_samples), HeapFill::none);
    HeapArray<Estimate> estimates(multipass_max_records);
    SignalModel model(traits.protocol);
    PassFilter filter(traits.protocol, traits.examine_near_changes_only);
    if (!remainder.data || !estimates.data || !model.ok() || !filter.ok()) {
        run.context->short_of_memory = true;  // one pass, the decoder's own estimates
        return decode_once(run, pass, samples, num_samples, found, stats);
    }
    // Non-finite samples would spread through every estimate that overlaps them.
    for (int j = 0; j < num_samples; ++j) remainder.data[j] = std::isfinite(samples[j]) ? samples[j] : 0.0f;

    bool ran = true;
    SlotPass filtered = pass;
    filtered.filter = filter.filter();
    for (int p = 1; p <= passes; ++p) {
        found.pass = p;
        const int first = found.count;
        int candidates = 0;
        judge_on(pass, remainder.data, num_samples, found);
        if (p > 1) pass_filter_next_pass(filter);
        const bool pass_ran = run_pass(run, filtered, remainder.data, num_samples, found, &candidates);
        if (p == 1) ran = pass_ran;
        if (!pass_ran) run.context->short_of_memory = true;  // the pass gave up before its end
        stats->passes = p;
        stats->candidates += candidates;
        if (found.count == first) break;
        // The last pass's decodes are subtracted too: their estimates and the final remainder give
        // the SNRs.
        bool* short_of_memory = &run.context->short_of_memory;
        const bool go_on =
                subtract_new(remainder.data, num_samples, found, first, estimates.data, model, filter, short_of_memory);
        drop_remnants(found, first, estimates.data);
        if (go_on)
            reestimate_neighbours(remainder.data, num_samples, found, first, estimates.data, model, filter,
                                  short_of_memory);
        if (!go_on || found.full || found.count == first) break;
    }
    refine(remainder.data, num_samples, judged(traits, pass), found, estimates.data, model,
           &run.context->short_of_memory);
    return ran;
}

}  // namespace

bool decode_multipass(Context* context, const SlotDecoder& decoder, const void* state, const SlotPass& pass, int passes,
                      const float* samples, int num_samples, const RecordSink& sink, MultipassStats* stats) {
    MultipassStats unused{};
    if (!stats) stats = &unused;
    *stats = MultipassStats{0, 0};
    if (!samples || num_samples < 0) num_samples = 0;
    if (passes > multipass_max_passes) passes = multipass_max_passes;
    HeapArray<DecodeRecord> records(multipass_max_records, HeapFill::none);
    if (!records.data) return false;
    Found found = {&decoder.traits, records.data, 0, 1, false, &sink, nullptr, 0};
    const Run run = {context, &decoder, state};
    const bool ran = passes > 1 && num_samples > 0 && pass.sample_rate == model_sample_rate
                             ? decode_subtracting(run, pass, passes, samples, num_samples, found, stats)
                             : decode_once(run, pass, samples, num_samples, found, stats);
    for (int i = 0; i < found.count; ++i)
        if (!sink.take(sink.state, found.records[i])) break;
    return ran || found.count > 0;
}

}  // namespace bft8
