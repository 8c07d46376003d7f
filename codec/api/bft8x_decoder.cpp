// The bft8x decoder objects: configuration, creation, callsigns and decoding into records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bft8x.h"
#include "decoder_object.h"
#include "expectations.h"
#include "ft4/recipes.h"
#include "ft8/contact.h"
#include "ft8/recipes.h"
#include "ft8/statics.h"
#include "multipass/driver.h"
#include "multipass/signal_model.h"
#include "payload/pack.h"
#include "payload/payload_format.h"
#include "receive/decoder.h"
#include "struct_layout.h"

using namespace bft8;

static_assert(multipass_max_records == BFT8X_MAX_RECORDS, "one decode keeps as many records as it can return");
static_assert(multipass_max_passes == 8, "bft8x_config.passes is documented as 1..8");

namespace {

// The decoder that runs: FT8 BEST is the best decoder, FT4's is the deep FT4 decoder.
const SlotDecoder* const slot_decoders[2][3] = {
        {&ft8_best_decoder, &ft8_basic_decoder, &ft8_deep_decoder},
        {&ft4_deep_decoder, &ft4_basic_decoder, &ft4_deep_decoder},
};
static_assert(BFT8X_DECODER_BEST == 0 && BFT8X_DECODER_BASIC == 1 && BFT8X_DECODER_DEEP == 2,
              "the decoder values index slot_decoders");

// Later passes subtract at the signal model's rate; a decoder with a rate of its own works at it.
int decoder_rate(const SlotDecoderTraits& traits, const bft8x_config& config) {
    if (traits.working_rate != 0) return traits.working_rate;
    return config.passes > 1 ? model_sample_rate : config.sample_rate;
}

float resampled_seconds(const SlotDecoderTraits& traits, const bft8x_config& config) {
    return config.start_time < 0.0f ? traits.early_resampled_span : traits.resampled_span;
}

bool empty_text(const char* text) { return text == nullptr || text[0] == '\0'; }

// A word the packer takes as a callsign (standard or compound), not as free text.
bool valid_callsign(const char* call) {
    const size_t length = std::strlen(call);
    if (length < 3 || length >= call_bytes) return false;
    for (const char* c = call; *c; ++c)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '/')) return false;
    char text[call_bytes + 4];
    std::snprintf(text, sizeof text, "CQ %s", call);
    uint8_t payload[payload_bytes];
    return payload_pack(text, nullptr, payload) == pack_ok &&
           get_field(payload, field_i3) != static_cast<uint64_t>(i3_free_text_or_telemetry);
}

int ap_of(ApKind kind) {
    switch (kind) {
        case ApKind::ap_my_call: return BFT8X_AP_MY_CALL;
        case ApKind::ap_both_calls: return BFT8X_AP_BOTH_CALLS;
        case ApKind::ap_full_message: return BFT8X_AP_REPLY;
        case ApKind::ap_cq: return BFT8X_AP_CQ;
        case ApKind::ap_none: break;
    }
    return BFT8X_AP_NONE;
}

// Collects the records of a decode in the object and watches its time budget.
struct Collector {
    DecoderObject* object;
    bool timed;
    std::chrono::steady_clock::time_point deadline;
    bool out_of_time;
};

bool collect(void* state, const DecodeRecord& record) {
    Collector* c = static_cast<Collector*>(state);
    // A decoder may converge on the all-zero codeword, whose payload carries no message (its text is
    // empty): never a record.
    if (record.text[0] == '\0') return true;
    if (c->object->found_count >= BFT8X_MAX_RECORDS) return false;
    c->object->found[c->object->found_count++] = record;
    return true;
}

bool within_budget(void* state) {
    Collector* c = static_cast<Collector*>(state);
    if (c->timed && std::chrono::steady_clock::now() >= c->deadline) c->out_of_time = true;
    return !c->out_of_time;
}

// Where the audio of a decode starts and how its times map back onto the slot.
struct Timebase {
    double first_time;  // s after the slot boundary of the first sample decoded
    double scale;       // decoded time scale -> true time scale (resampling)
};

void fill_record(const DecodeRecord& r, const Timebase& timebase, bft8x_record* out) {
    std::memset(out, 0, sizeof *out);
    out->snr = r.snr;
    out->time = static_cast<float>(timebase.first_time + static_cast<double>(r.time - r.start_offset) * timebase.scale);
    out->freq = static_cast<float>(static_cast<double>(r.freq) / timebase.scale);
    out->protocol = r.protocol == Protocol::ft4 ? BFT8X_FT4 : BFT8X_FT8;
    out->decoder = r.decoder == DecoderKind::deep ? BFT8X_DECODER_DEEP : BFT8X_DECODER_BASIC;
    out->pass = r.pass;
    out->ap = ap_of(r.ap);
    out->i3 = static_cast<int>(get_field(r.message.payload, field_i3));
    out->n3 = out->i3 == i3_free_text_or_telemetry ? static_cast<int>(get_field(r.message.payload, field_n3)) : 0;
    std::memcpy(out->payload, r.message.payload, sizeof out->payload);
    // Up to the NUL only: the bytes after it are whatever the decoder's buffer held, and a record
    // must be the same bytes every time the same message is decoded.
    static_assert(sizeof r.text < BFT8X_TEXT_SIZE, "a record's text holds every message text");
    std::memcpy(out->text, r.text, strnlen(r.text, sizeof r.text));
}

// Strongest first; equal SNRs keep the decoders' order.
void sort_by_snr(DecodeRecord* records, int count) {
    for (int i = 1; i < count; ++i) {
        const DecodeRecord moving = records[i];
        int j = i;
        for (; j > 0 && records[j - 1].snr < moving.snr; --j) records[j] = records[j - 1];
        records[j] = moving;
    }
}

}  // namespace

const SlotDecoder& bft8::slot_decoder_of(int protocol, int decoder) {
    return *slot_decoders[protocol == BFT8X_FT4 ? 1 : 0][decoder];
}

extern "C" BFT8X_EXPORT const char* bft8x_version(void) { return BFT8X_VERSION_STRING; }

extern "C" BFT8X_EXPORT const char* bft8x_strerror(int code) {
    switch (code) {
        case BFT8X_OK: return "success";
        case BFT8X_E_ARGUMENT: return "bad argument";
        case BFT8X_E_RATE: return "unsupported sample rate";
        case BFT8X_E_NO_MEMORY: return "no memory";
        case BFT8X_E_TEXT: return "text cannot be packed";
        case BFT8X_E_TOO_SMALL: return "buffer too small";
        case BFT8X_E_INEXACT: return "text would be received differently";
        case BFT8X_E_CALLSIGN: return "not a valid callsign";
        case BFT8X_E_PAYLOAD: return "payload does not unpack";
        case BFT8X_E_VERSION: return "struct size unknown to this library version";
        default: return "unknown error";
    }
}

static bft8x_config config_defaults(int protocol) {
    bft8x_config config{};
    config.size = sizeof config;
    config.protocol = protocol == BFT8X_FT4 ? BFT8X_FT4 : BFT8X_FT8;
    config.sample_rate = model_sample_rate;
    config.freq_min = 100.0f;
    config.freq_max = 3100.0f;
    config.decoder = BFT8X_DECODER_BEST;
    config.effort = 3;
    config.start_time = 0.0f;
    config.passes = 4;
    config.time_budget_ms = 0;
    config.predictions = 0;
    return config;
}

extern "C" BFT8X_EXPORT int bft8x_config_init_sized(bft8x_config* config, int size, int protocol) {
    if (!config) return BFT8X_E_ARGUMENT;
    if (!layout_known(GrowingStruct::config, size)) return BFT8X_E_VERSION;
    const bft8x_config defaults = config_defaults(protocol);
    layout_deliver(&defaults, config, size);
    config->size = size;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT int bft8x_decoder_create(const bft8x_config* config, bft8x_decoder** decoder) {
    if (decoder) *decoder = nullptr;
    if (!config || !decoder) return BFT8X_E_ARGUMENT;
    if (!layout_known(GrowingStruct::config, config->size)) return BFT8X_E_VERSION;
    // Fields the caller's layout lacks keep their defaults.
    bft8x_config full = config_defaults(config->protocol);
    layout_read(config, config->size, &full, GrowingStruct::config);
    const bft8x_config& c = full;
    if (!is_protocol(c.protocol) || c.decoder < BFT8X_DECODER_BEST || c.decoder > BFT8X_DECODER_DEEP || c.effort < 1 ||
        c.effort > 3 || c.passes < 1 || c.passes > 8 || c.time_budget_ms < 0 ||
        !(c.start_time >= -15.0f && c.start_time <= 15.0f) || !std::isfinite(c.freq_min) ||
        !std::isfinite(c.freq_max) || !(c.freq_min >= 0.0f) || !(c.freq_min < c.freq_max))
        return BFT8X_E_ARGUMENT;
    if (c.sample_rate < 6000 || c.sample_rate > 384000) return BFT8X_E_RATE;
    // A decoder at the audio's own rate reads no more of the band than the audio carries, even where
    // later passes decode it at 12000 Hz; the others work at theirs.
    const SlotDecoder& chosen = slot_decoder_of(c.protocol, c.decoder);
    const SlotDecoderTraits& traits = chosen.traits;
    float limit = basic_band_limit(traits.protocol, decoder_rate(traits, c));
    if (traits.band_of_audio) limit = std::min(limit, basic_band_limit(traits.protocol, c.sample_rate));
    const float freq_max = c.freq_max < limit ? c.freq_max : limit;
    if (!(c.freq_min < freq_max)) return BFT8X_E_ARGUMENT;

    auto* handle = static_cast<bft8x_decoder*>(std::calloc(1, sizeof(bft8x_decoder)));
    if (!handle) return BFT8X_E_NO_MEMORY;
    DecoderObject& o = handle->object;
    if (!callsign_store_init(&o.callsigns, BFT8X_CALLSIGN_CAPACITY)) {
        std::free(handle);
        return BFT8X_E_NO_MEMORY;
    }
    o.callsign_ops = callsign_store_ops(&o.callsigns);
    o.context = Context{&o.callsign_ops, default_deep_settings, nullptr};
    o.config = c;
    o.decoder = &chosen;
    o.freq_max = freq_max;
    expectations_compile(nullptr, nullptr, BFT8X_CONTACT_NONE, traits.expects, &o.callsign_ops, &o.expect);
    *decoder = handle;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT void bft8x_decoder_destroy(bft8x_decoder* decoder) {
    if (!decoder) return;
    deep_statics_release(&decoder->object.context);
    resampler_release(&decoder->object.resampler);
    conditioned_input_release(&decoder->object.conditioned);
    callsign_store_release(&decoder->object.callsigns);
    std::free(decoder);
}

extern "C" BFT8X_EXPORT int bft8x_set_calls(bft8x_decoder* decoder, const char* my_call, const char* his_call) {
    if (!decoder || (empty_text(my_call) && !empty_text(his_call))) return BFT8X_E_ARGUMENT;
    if ((!empty_text(my_call) && !valid_callsign(my_call)) || (!empty_text(his_call) && !valid_callsign(his_call)))
        return BFT8X_E_CALLSIGN;
    DecoderObject& o = decoder->object;
    std::snprintf(o.my_call, sizeof o.my_call, "%s", empty_text(my_call) ? "" : my_call);
    std::snprintf(o.his_call, sizeof o.his_call, "%s", empty_text(his_call) ? "" : his_call);
    expectations_compile(o.my_call, o.his_call, o.expect.contact_state, o.decoder->traits.expects, &o.callsign_ops,
                         &o.expect);
    return BFT8X_OK;
}

static_assert(BFT8X_CONTACT_CALLED_CQ == static_cast<int>(ContactState::called_cq) &&
                      BFT8X_CONTACT_SENT_GRID == static_cast<int>(ContactState::sent_grid) &&
                      BFT8X_CONTACT_SENT_REPORT == static_cast<int>(ContactState::sent_report) &&
                      BFT8X_CONTACT_SENT_ROGER_REPORT == static_cast<int>(ContactState::sent_roger_report) &&
                      BFT8X_CONTACT_SENT_RR73 == static_cast<int>(ContactState::sent_rr73) &&
                      BFT8X_CONTACT_SENT_RR73 + 1 == contact_state_count,
              "the exported contact states are the FT8 wing's");

extern "C" BFT8X_EXPORT int bft8x_set_contact(bft8x_decoder* decoder, int state) {
    if (!decoder || state < BFT8X_CONTACT_NONE || state > BFT8X_CONTACT_SENT_RR73) return BFT8X_E_ARGUMENT;
    decoder->object.expect.contact_state = state;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT int bft8x_decode(bft8x_decoder* decoder, const float* samples, int num_samples,
                                         bft8x_record* records, int max_records, bft8x_decode_info* info) {
    if (info && !layout_known(GrowingStruct::decode_info, info->size)) return BFT8X_E_VERSION;
    const bft8x_decode_info nothing{};
    if (info) layout_deliver(&nothing, info, info->size);
    if (!decoder || num_samples < 0 || (!samples && num_samples > 0) || max_records < 0 ||
        (!records && max_records > 0))
        return BFT8X_E_ARGUMENT;
    if (max_records > BFT8X_MAX_RECORDS) max_records = BFT8X_MAX_RECORDS;
    DecoderObject& o = decoder->object;
    const bft8x_config& c = o.config;
    // The budget covers the whole call, resampling included.
    Collector collector = {&o, c.time_budget_ms > 0, {}, false};
    if (collector.timed)
        collector.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.time_budget_ms);

    // Audio that starts before the slot boundary: FT8's decoders search on time +-2.5 s in a window
    // from just before the earliest start, the deep FT4 decoder places the audio in its own window,
    // and the basic FT4 decoder decodes from the boundary on, as its search expects.
    const SlotDecoder& d = *o.decoder;
    const double first_kept = d.traits.earliest_kept;
    int skip = c.start_time < first_kept ? static_cast<int>((first_kept - c.start_time) * c.sample_rate) : 0;
    if (skip > num_samples) skip = num_samples;
    const float* audio = samples ? samples + skip : nullptr;
    int count = num_samples - skip;
    Timebase timebase = {static_cast<double>(c.start_time) + static_cast<double>(skip) / c.sample_rate, 1.0};

    SlotPass pass = {c.sample_rate, c.freq_min, o.freq_max, static_cast<float>(timebase.first_time)};
    const int rate = decoder_rate(d.traits, c);
    // With a budget the resampler works in bounded steps; without, in one transform, as the records'
    // golden files were made.
    const bool resampled = rate != c.sample_rate;
    if (resampled && !o.resampler.out &&
        !resampler_init(&o.resampler, c.sample_rate, rate, resampled_seconds(d.traits, c), c.time_budget_ms > 0))
        return BFT8X_E_NO_MEMORY;
    // Blanking, DC and level before every stage that depends on the level, resampling included. The
    // single transform copies its input anyway: a repair is written straight into that copy.
    InputCondition condition;
    bool short_of_memory = false;
    const int span = static_cast<int>(std::ceil(static_cast<double>(resampled_seconds(d.traits, c)) * c.sample_rate));
    const StepGate gate = {within_budget, &collector};
    const ConditionTarget target = {resampled ? o.resampler.in : nullptr, resampled ? o.resampler.in_size : 0};
    audio = condition_input(&o.conditioned, target, audio, &count, span, c.sample_rate, gate, &condition,
                            &short_of_memory);
    if (resampled) {
        count = resampler_run(&o.resampler, audio, count, gate);
        if (count < 0) count = 0;  // the budget ran out while resampling: nothing left to decode
        audio = o.resampler.out;
        timebase.scale = resampler_time_scale(&o.resampler);
        pass.sample_rate = rate;
    }
    // Static crashes and carriers at the decoders' rate, before the search.
    Interference interference;
    audio = clear_interference(&o.conditioned, audio, resampled || audio == o.conditioned.buffer, count,
                               pass.sample_rate, gate, &interference, &short_of_memory);

    // The callsigns expected are entered in the table once more, so that it keeps them.
    expectations_note_calls(o.my_call, o.his_call, d.traits.expects, &o.callsign_ops);
    void* state = nullptr;
    if (!d.begin(&o.context, o.expect, c.effort, &state)) return BFT8X_E_NO_MEMORY;
    const RecordSink sink = {collect, within_budget, &collector};
    o.found_count = 0;
    o.context.short_of_memory = false;
    MultipassStats stats = {0, 0};
    const bool ran = decode_multipass(&o.context, d, state, pass, c.passes, audio, count, sink, &stats);
    d.release(state);
    if (!ran && o.found_count == 0) return BFT8X_E_NO_MEMORY;

    sort_by_snr(o.found, o.found_count);
    const int written = o.found_count < max_records ? o.found_count : max_records;
    for (int i = 0; i < written; ++i) fill_record(o.found[i], timebase, &records[i]);
    if (info) {
        bft8x_decode_info full{};
        full.passes = stats.passes;
        full.candidates = stats.candidates;
        full.out_of_time = collector.out_of_time ? 1 : 0;
        full.truncated = o.found_count > max_records ? 1 : 0;
        full.blanked = condition.blanked + interference.crash_samples;
        full.dc_removed = static_cast<float>(condition.dc);
        full.gain_log2 = condition.gain_log2;
        full.short_of_memory = short_of_memory || o.context.short_of_memory ? 1 : 0;
        layout_deliver(&full, info, info->size);
    }
    return written;
}
