#include "slot_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ft8/decoder.h"
#include "ft8/passes_best.h"
#include "ft4/decoder.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "payload/unpack.h"
#include "receive/decoder.h"
#include "receive/spectrogram.h"

namespace bft8 {

namespace {

struct SpectrogramHolder {
    SpectrogramBuilder builder{};
    ~SpectrogramHolder() { spectrogram_release(&builder); }
};

bool basic_pass(Context* context, const SlotRequest& request, const float* samples, int num_samples,
                const RecordSink& sink, int* candidates) {
    const bool ft8 = request.protocol == Protocol::ft8;
    const StartBlocks starts = ft8 ? ft8_start_blocks(request.start_time) : default_start_blocks;
    // A wider search holds the whole frames of its latest starts: a frame found at block b covers
    // blocks b - 1 to b + 77.
    const bool wider = ft8 && starts.last > default_start_blocks.last;
    const float grid_seconds = wider ? static_cast<float>(starts.last + ft8_symbol_count) * symbol_period[0] : 0.0f;
    const SpectrogramConfig config = {request.freq_min, request.freq_max, request.sample_rate, 2, 2,
                                      request.protocol, grid_seconds};
    SpectrogramHolder holder;
    SpectrogramBuilder& builder = holder.builder;
    if (!spectrogram_init(&builder, &config)) return false;
    const long long block = builder.samples_per_block;
    for (long long p = 0; p + block <= num_samples; p += block) {
        if (builder.grid.filled_blocks >= builder.grid.capacity_blocks) break;
        spectrogram_add_block(&builder, samples + p);
    }
    const CallsignHashOps ops = *context->callsigns;
    BasicDecodeStats stats = {0, 0};
    decode_spectrogram(&builder, &ops, sink, &stats, starts);
    *candidates = stats.examined;
    return true;
}

// A standard callsign as the messages naming it read once decoded: the packer folds some spellings
// into others ("Q" and a letter travel as "3X" does), so a message to a station typed as "QD5D"
// reads "3XD5D ...", and the a-priori passes must expect the latter. Other calls stay as given.
constexpr int call_text_bytes = 16;
const char* on_air_call(const char* call, const CallsignHashOps* ops, char out[call_text_bytes]) {
    if (call == nullptr || call[0] == '\0') return call;
    const size_t length = std::strlen(call);
    if (length >= call_text_bytes || standard_call_value(call, static_cast<int>(length)) < 0) return call;
    char text[call_text_bytes + 16];
    std::snprintf(text, sizeof text, "%s AA1AA FN42", call);
    uint8_t payload[10];
    if (payload_pack(text, ops, payload) != pack_ok) return call;
    char shown[unpack_text_bytes];
    const CallsignHashOps lookup = {ops->lookup_callsign, nullptr, ops->context};
    if (payload_unpack(payload, &lookup, shown, nullptr) != unpack_ok) return call;
    const char* space = std::strchr(shown, ' ');
    const size_t word = space ? static_cast<size_t>(space - shown) : std::strlen(shown);
    if (word == 0 || word >= call_text_bytes || std::memchr(shown, '<', word) != nullptr) return call;
    std::memcpy(out, shown, word);
    out[word] = '\0';
    return out;
}

}  // namespace

StartBlocks ft8_start_blocks(float start_time) {
    if (!(start_time < 0.0f)) return default_start_blocks;
    // A candidate's block begins one symbol after the start of its frame (candidate_seconds).
    const float period = symbol_period[0];
    const float first = std::floor((ft8_earliest_start - start_time) / period) + 1.0f;
    const float last = std::ceil((ft8_latest_start - start_time) / period) + 1.0f;
    // Far beyond any grid; the limits keep any start time inside an int.
    return StartBlocks{static_cast<int>(std::clamp(first, -1000.0f, 1000.0f)),
                       static_cast<int>(std::clamp(last, -1000.0f, 1000.0f))};
}

float basic_band_limit(Protocol protocol, int sample_rate) {
    // With two frequency steps per tone spacing the transform has samples_per_block + 1 bins of half
    // a spacing; the band's last whole spacing must end inside them.
    const float period = symbol_period[protocol_index(protocol)];
    const int samples_per_block = static_cast<int>(static_cast<float>(sample_rate) * period);
    const int last_bin = (samples_per_block + 1) / 2 - 1;
    return static_cast<float>(last_bin) / period;
}

bool decode_slot_pass(Context* context, const SlotRequest& request, const float* samples, int num_samples,
                      const RecordSink& sink, int* candidates) {
    int unused = 0;
    if (!candidates) candidates = &unused;
    *candidates = 0;
    if (request.decoder == DecoderKind::basic)
        return basic_pass(context, request, samples, num_samples, sink, candidates);
    if (request.protocol == Protocol::ft4) {
        // The FT4 decoder packs its templates in every mode, so it expects the calls as read back too.
        const CallsignHashOps ops = *context->callsigns;
        char my_on_air[call_text_bytes];
        char his_on_air[call_text_bytes];
        const Ft4Request ft4 = {request.start_time,
                                on_air_call(request.my_call, &ops, my_on_air),
                                on_air_call(request.his_call, &ops, his_on_air),
                                request.effort,
                                request.freq_min,
                                request.freq_max,
                                request.filter};
        Ft4Stats stats = {0, 0};
        const bool ran = ft4_deep_decode(context, samples, num_samples, ft4, sink, &stats);
        *candidates = stats.examined;
        return ran;
    }
    // The templates are packed only for the engine's passes: packing enters callsigns into the table,
    // which the deep decoder alone must not see changed.
    StrongAp strong;
    const StrongAp* best = nullptr;
    const char* my_call = request.my_call;
    const char* his_call = request.his_call;
    char my_on_air[call_text_bytes];
    char his_on_air[call_text_bytes];
    if (request.strongest) {
        const CallsignHashOps ops = *context->callsigns;
        my_call = on_air_call(my_call, &ops, my_on_air);
        his_call = on_air_call(his_call, &ops, his_on_air);
        strong_ap_build(my_call, his_call, request.effort, request.contact_state, &ops, &strong);
        strong.lookup = CallsignHashOps{ops.lookup_callsign, nullptr, ops.context};
        best = &strong;
    }
    const DeepRequest deep = {my_call,          his_call,
                              request.effort,   request.freq_min,
                              request.freq_max, ft8_start_blocks(request.start_time),
                              request.filter,   best};
    DeepDecodeStats stats = {0, 0};
    const bool ran = deep_decode(context, samples, num_samples, deep, sink, &stats);
    *candidates = stats.examined;
    return ran;
}

}  // namespace bft8
