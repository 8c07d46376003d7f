/*
 * Decodes one slot of audio into text lines, candidate by candidate. deep_decode computes the slot
 * spectrum and a spectrogram, searches the spectrogram for candidates and hands them to
 * decode_candidates, which runs decode_one on each and filters the results. Accepted decodes are
 * remembered in a list, so later candidates at the same place or with the same message are
 * dropped. The statics must be ready before the slot spectrum, and that before any band is
 * extracted. The tuning settings are shared by all calls.
 */
#include "driver.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "band.h"
#include "bft8.h"
#include "heap_array.h"
#include "fine_sync.h"
#include "payload/callsign_table.h"
#include "payload/unpack.h"
#include "receive/candidates.h"
#include "receive/decoder.h"
#include "receive/spectrogram.h"
#include "rounding.h"
#include "settings.h"
#include "statics.h"
#include "symbol_metrics.h"
#include "transmit/tones.h"

namespace bft8 {

namespace {

// Two candidates count as the same signal only when they are closer than both limits.
constexpr float duplicate_hz = 4.0f;
constexpr float duplicate_seconds = 0.2f;
// Samples per second after band extraction, so one step of the start index is 5 ms.
constexpr float baseband_rate = 200.0f;
constexpr float snr_ceiling = 40.0f;
constexpr int scan_word_bytes = 16;  // "%15s" and its NUL


// Frees the spectrogram on every way out of deep_decode, including the early returns for lack of
// memory.
struct SpectrogramHolder {
    SpectrogramBuilder builder{};
    ~SpectrogramHolder() { spectrogram_release(&builder); }
};

// The decodes accepted so far, with the coarse position each was found at.
struct AcceptedList {
    DecodedMessage messages[deep_max_lines];
    float coarse_time[deep_max_lines];
    float coarse_freq[deep_max_lines];
    // Entries below count are valid in all three arrays, which share one index.
    int count;
};

// Compares coarse positions with coarse positions, not with the refined ones that are printed.
// With a decode accepted at 1000 Hz and 0.5 s, a candidate at 1003 Hz and 0.6 s is near, one at
// 1004 Hz is not.
bool near_accepted(const AcceptedList& list, float coarse_time, float coarse_freq) {
    for (int m = 0; m < list.count; ++m) {
        if (std::fabs(coarse_freq - list.coarse_freq[m]) < duplicate_hz &&
            std::fabs(coarse_time - list.coarse_time[m]) < duplicate_seconds)
            return true;
    }
    return false;
}

// Catches a message already accepted at another position, which near_accepted lets through. The
// checksum is compared first, and the payload bytes only when it agrees.
bool message_accepted(const AcceptedList& list, const DecodedMessage& message) {
    for (int m = 0; m < list.count; ++m) {
        if (list.messages[m].crc == message.crc &&
            std::memcmp(list.messages[m].payload, message.payload, sizeof message.payload) == 0)
            return true;
    }
    return false;
}

// What the call shares with the work on each candidate.
struct CallContext {
    const DeepDecoderStatics* statics;
    const ApContext* ap;
    int depth;
    Baseband* baseband;  // one for the whole call
    DeepDecodeStats* stats;
};

// skipped moves on to the next candidate; no_memory ends the whole loop, keeping the lines written
// so far.
enum class CandidateOutcome { skipped, decoded, no_memory };

// Band, fine sync, symbol spectra, soft values and passes of one candidate.
CandidateOutcome decode_one(const CallContext& call, float coarse_time, float coarse_freq, FineSync* sync,
                            SymbolSpectra* spectra, PassResult* result) {
    if (!band_extract(call.statics, coarse_freq, call.baseband)) return CandidateOutcome::no_memory;
    // Candidate times lie within a few seconds of 0, far inside the clamp.
    int initial = nearest_int_clamped(coarse_time * baseband_rate, -band_transform_size, 2 * band_transform_size);
    *sync = fine_sync_search(*call.baseband, call.statics->tone_trig, initial);
    // Too few matching sync symbols end the work here, before the soft values and decoding passes
    // are spent on the candidate.
    if (symbol_spectra_compute(*call.baseband, call.statics->tone_trig, *sync, spectra) < deep_min_sync_matches)
        return CandidateOutcome::skipped;
    BitMetricSet metrics;
    bit_metrics_compute(*spectra, sync->tone_offset, &metrics);
    if (!decode_passes_run(metrics, *call.ap, call.depth, result)) return CandidateOutcome::skipped;
    return CandidateOutcome::decoded;
}

// Decodes the candidates in order into out (already an empty string); returns the number of complete
// lines.
int decode_candidates(const CallContext& call, const SpectrogramBuilder& builder, const Candidate* candidates,
                      int candidate_count, const char* my_call, const char* his_call, char* out, int out_size) {
    // The zero fill matters: it starts list.count at 0.
    HeapArray<AcceptedList> accepted(1);
    if (!accepted.data) return 0;
    AcceptedList& list = *accepted.data;
    int position = 0;
    int lines = 0;
    for (int i = 0; i < candidate_count && list.count < deep_max_lines; ++i) {
        const float coarse_freq = candidate_hz(&builder, &candidates[i]);
        const float coarse_time = candidate_seconds(&builder, &candidates[i]);
        // Tested ahead of decode_one to save its work, and ahead of the counter, so examined
        // leaves these candidates out.
        if (near_accepted(list, coarse_time, coarse_freq)) continue;
        ++call.stats->examined;

        FineSync sync;
        SymbolSpectra spectra;
        PassResult result;
        CandidateOutcome outcome = decode_one(call, coarse_time, coarse_freq, &sync, &spectra, &result);
        if (outcome == CandidateOutcome::no_memory) break;
        if (outcome == CandidateOutcome::skipped) continue;
        // Tested before unpacking, so a repeated message does not enter its callsigns into the
        // table again.
        if (message_accepted(list, result.message)) continue;
        char text[unpack_text_bytes];
        UnpackInfo info;
        if (payload_unpack(result.message.payload, &library_hash_ops, text, &info) != unpack_ok) continue;
        // Unpacking has saved the callsigns into the table by now, even when the text is refused here.
        if (!ap_text_consistent(text, result.kind, my_call, his_call)) continue;

        // Written into the slot at count, which becomes part of the list only when count is raised
        // after a complete line.
        list.messages[list.count] = result.message;
        list.coarse_time[list.count] = coarse_time;
        list.coarse_freq[list.count] = coarse_freq;

        uint8_t tones[ft8_frame_symbols];
        // The payload is turned back into the tones that were sent, so the estimate knows which
        // tone carries the signal in each symbol.
        ft8_tones_from_payload(result.message.payload, tones);
        float snr = snr_estimate(spectra, tones);
        // Written as a negated comparison so that NaN also ends up at the ceiling.
        if (!(snr <= snr_ceiling)) snr = snr_ceiling;
        const float seconds = static_cast<float>(sync.start_index) / baseband_rate;
        // tone_offset is in tone spacings of 6.25 Hz: an offset of 0.5 moves the reported
        // frequency up by 3.125 Hz.
        const float hz = coarse_freq + 6.25f * sync.tone_offset;

        const int room = out_size - position;
        const int length = std::snprintf(out + position, static_cast<size_t>(room), "%.1f\t%.4f\t%.3f\t%s%s\n",
                                         static_cast<double>(snr), static_cast<double>(seconds),
                                         static_cast<double>(hz), text, ap_marker(result.kind));
        if (length < 0 || length >= room) break;  // the cut line stays, uncounted
        position += length;
        ++lines;
        ++list.count;
    }
    return lines;
}

}  // namespace

// Going deeper widens the search in two ways at once: more candidates are kept and weaker sync
// scores qualify.
DepthPlan depth_plan_for(int depth) {
    if (depth <= 1) return DepthPlan{140, 10};
    if (depth == 2) return DepthPlan{260, 6};
    return DepthPlan{400, 4};
}

const char* ap_marker(ApKind kind) {
    switch (kind) {
        case ApKind::ap_my_call: return "\ta1";
        case ApKind::ap_both_calls: return "\ta2";
        case ApKind::ap_full_message: return "\ta3";
        case ApKind::ap_none: break;
    }
    return "";
}

// Guards against a-priori decodes that do not contain what was assumed. For "AA BB 73", ap_my_call
// needs my_call to be AA, and the stronger kinds also need his_call to be BB. The comparison is
// exact, including case, and a null my_call rejects every a-priori decode.
bool ap_text_consistent(const char* text, ApKind kind, const char* my_call, const char* his_call) {
    if (kind == ApKind::ap_none) return true;
    char first[scan_word_bytes] = "";
    char second[scan_word_bytes] = "";
    std::sscanf(text, "%15s %15s", first, second);
    if (my_call == nullptr || std::strcmp(first, my_call) != 0) return false;
    if (kind == ApKind::ap_my_call) return true;
    return his_call != nullptr && std::strcmp(second, his_call) == 0;
}

int deep_decode(const float* samples, int num_samples, const char* my_call, const char* his_call, int depth,
                char* out, int out_size, DeepDecodeStats* stats) {
    DeepDecodeStats unused;
    // Points stats at a local when the caller wants none, so the code below can count without null
    // checks.
    if (!stats) stats = &unused;
    *stats = DeepDecodeStats{0, 0};
    if (out == nullptr || out_size < 1) return 0;
    out[0] = '\0';
    // With the count at 0 the block loop below never reads samples, so a null pointer is harmless
    // there.
    if (samples == nullptr || num_samples < 0) num_samples = 0;

    const DeepDecoderStatics* statics = deep_statics_ensure();
    if (!statics || !slot_spectrum_compute(statics, samples, num_samples)) return 0;

    SpectrogramHolder spectrogram;
    const SpectrogramConfig config = {100.0f, 3100.0f, 12000, 2, 2, Protocol::ft8};
    if (!spectrogram_init(&spectrogram.builder, &config)) return 0;
    SpectrogramBuilder& builder = spectrogram.builder;
    // Adds whole blocks only; a shorter remainder is left out. Comparing the difference keeps p +
    // samples_per_block from overflowing for a very large num_samples.
    for (int p = 0; num_samples - p >= builder.samples_per_block; p += builder.samples_per_block)
        spectrogram_add_block(&builder, samples + p);

    const DepthPlan plan = depth_plan_for(depth);
    HeapArray<Candidate> candidates(plan.candidate_limit);
    if (!candidates.data) return 0;
    const int found = find_candidates(&builder.grid, plan.candidate_limit, candidates.data, plan.min_sync_score);
    stats->candidates = found;

    ApContext context;
    // Built once from the two callsigns and shared read-only by the candidates.
    ap_context_build(my_call, his_call, &context);
    // One baseband buffer serves the whole call; each candidate's band replaces the one before.
    HeapArray<Baseband> baseband(1);
    if (!baseband.data) return 0;
    const CallContext call = {statics, &context, depth, baseband.data, stats};
    return decode_candidates(call, builder, candidates.data, found, my_call, his_call, out, out_size);
}

}  // namespace bft8

extern "C" BFT8_EXPORT int bft8_decode2(const float* samples, int num_samples, const char* my_call,
                                        const char* his_call, int depth, char* out, int out_size) {
    return bft8::deep_decode(samples, num_samples, my_call, his_call, depth, out, out_size, nullptr);
}

// Changes the setting shared by the process, so it applies to later decodes until set again.
extern "C" BFT8_EXPORT void bft8_set_hthr(float hthr) { bft8::deep_settings.hthr = hthr; }

extern "C" BFT8_EXPORT void bft8_set_scale(float scale) { bft8::deep_settings.scale = scale; }
