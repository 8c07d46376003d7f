// The bft8x decoder objects: configuration, creation, callsigns and decoding into records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bft8x.h"
#include "decoder_object.h"
#include "deep/driver.h"
#include "deep/statics.h"
#include "engine/ft8_contact.h"
#include "engine/multipass.h"
#include "engine/slot_decode.h"
#include "payload/pack.h"
#include "payload/payload_format.h"
#include "struct_layout.h"

using namespace bft8;

static_assert(multipass_max_records == BFT8X_MAX_RECORDS, "one decode keeps as many records as it can return");
static_assert(multipass_max_passes == 8, "bft8x_config.passes is documented as 1..8");

namespace {

// Resampled: the deep decoder's 16 s and padding, or for FT8 audio from before the slot boundary
// the window from ft8_window_lead before the earliest start to the end of the latest frames.
constexpr float span_seconds = 17.0f;
constexpr float wide_ft8_span_seconds = 19.0f;

// The decoder that runs: BEST and DEEP run the deep decoder of the protocol.
DecoderKind decoder_kind(const bft8x_config& config) {
    return config.decoder == BFT8X_DECODER_BASIC ? DecoderKind::basic : DecoderKind::deep;
}

// The deep decoder and the subtraction of later passes work at 12000 Hz.
int decoder_rate(const bft8x_config& config) {
    return decoder_kind(config) == DecoderKind::deep || config.passes > 1 ? deep_sample_rate : config.sample_rate;
}

// The earliest audio a decode keeps, in s after the slot boundary.
double first_time_kept(const bft8x_config& config) {
    if (config.protocol == BFT8X_FT8) return static_cast<double>(ft8_earliest_start) - ft8_window_lead;
    return decoder_kind(config) == DecoderKind::deep ? static_cast<double>(config.start_time) : 0.0;
}

float resampled_seconds(const bft8x_config& config) {
    return config.protocol == BFT8X_FT8 && config.start_time < 0.0f ? wide_ft8_span_seconds : span_seconds;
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
    config.sample_rate = deep_sample_rate;
    config.freq_min = 100.0f;
    config.freq_max = 3100.0f;
    config.decoder = BFT8X_DECODER_BEST;
    config.effort = 3;
    config.start_time = 0.0f;
    config.passes = 4;
    config.time_budget_ms = 0;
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
    // The basic decoder reads no more of the band than the audio carries, even where later passes
    // decode it at 12000 Hz; the deep decoder always works at 12000 Hz.
    float limit = basic_band_limit(protocol_of(c.protocol), decoder_rate(c));
    if (decoder_kind(c) == DecoderKind::basic)
        limit = std::min(limit, basic_band_limit(protocol_of(c.protocol), c.sample_rate));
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
    o.freq_max = freq_max;
    *decoder = handle;
    return BFT8X_OK;
}

extern "C" BFT8X_EXPORT void bft8x_decoder_destroy(bft8x_decoder* decoder) {
    if (!decoder) return;
    deep_statics_release(&decoder->object.context);
    resampler_release(&decoder->object.resampler);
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
    return BFT8X_OK;
}

static_assert(BFT8X_CONTACT_CALLED_CQ == static_cast<int>(ContactState::called_cq) &&
                      BFT8X_CONTACT_SENT_GRID == static_cast<int>(ContactState::sent_grid) &&
                      BFT8X_CONTACT_SENT_REPORT == static_cast<int>(ContactState::sent_report) &&
                      BFT8X_CONTACT_SENT_ROGER_REPORT == static_cast<int>(ContactState::sent_roger_report) &&
                      BFT8X_CONTACT_SENT_RR73 == static_cast<int>(ContactState::sent_rr73) &&
                      BFT8X_CONTACT_SENT_RR73 + 1 == contact_state_count,
              "the exported contact states are the engine's");

extern "C" BFT8X_EXPORT int bft8x_set_contact(bft8x_decoder* decoder, int state) {
    if (!decoder || state < BFT8X_CONTACT_NONE || state > BFT8X_CONTACT_SENT_RR73) return BFT8X_E_ARGUMENT;
    decoder->object.contact_state = state;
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
    const double first_kept = first_time_kept(c);
    int skip = c.start_time < first_kept ? static_cast<int>((first_kept - c.start_time) * c.sample_rate) : 0;
    if (skip > num_samples) skip = num_samples;
    const float* audio = samples ? samples + skip : nullptr;
    int count = num_samples - skip;
    Timebase timebase = {static_cast<double>(c.start_time) + static_cast<double>(skip) / c.sample_rate, 1.0};

    SlotRequest request = {protocol_of(c.protocol),
                           decoder_kind(c),
                           c.sample_rate,
                           c.freq_min,
                           o.freq_max,
                           c.effort,
                           o.my_call,
                           o.his_call,
                           c.decoder == BFT8X_DECODER_BEST,
                           static_cast<float>(timebase.first_time)};
    request.contact_state = o.contact_state;
    if (decoder_rate(c) != c.sample_rate) {
        if (!o.resampler.forward &&
            !resampler_init(&o.resampler, c.sample_rate, deep_sample_rate, resampled_seconds(c)))
            return BFT8X_E_NO_MEMORY;
        count = resampler_run(&o.resampler, audio, count);
        audio = o.resampler.out;
        timebase.scale = resampler_time_scale(&o.resampler);
        request.sample_rate = deep_sample_rate;
    }

    const RecordSink sink = {collect, within_budget, &collector};
    o.found_count = 0;
    MultipassStats stats = {0, 0};
    if (!decode_multipass(&o.context, request, c.passes, audio, count, sink, &stats) && o.found_count == 0)
        return BFT8X_E_NO_MEMORY;

    sort_by_snr(o.found, o.found_count);
    const int written = o.found_count < max_records ? o.found_count : max_records;
    for (int i = 0; i < written; ++i) fill_record(o.found[i], timebase, &records[i]);
    if (info) {
        bft8x_decode_info full{};
        full.passes = stats.passes;
        full.candidates = stats.candidates;
        full.out_of_time = collector.out_of_time ? 1 : 0;
        full.truncated = o.found_count > max_records ? 1 : 0;
        layout_deliver(&full, info, info->size);
    }
    return written;
}
