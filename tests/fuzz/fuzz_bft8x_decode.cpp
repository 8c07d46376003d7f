// bft8x decoder objects made from fuzzed configurations (every field, in and out of its range), given
// fuzzed callsigns and fuzzed audio (raw bit patterns, noise, real transmissions), decoded into a
// guarded record array of fuzzed capacity. Checks that creation fails only with a documented code
// and no object, that every record is well formed and within the capacity, that the info agrees,
// and that the audio is only read. Most inputs keep to 12000 Hz and short budgets, so that one run
// stays fast; the other rates are reached too.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bft8x.h"
#include "fuzz_audio.h"
#include "fuzz_input.h"

using bft8_fuzz::Guarded;
using bft8_fuzz::Reader;

namespace {

constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();

const int rates[] = {12000, 12000, 12000, 12000, 48000, 44100, 47999, 6000, 5999, 384000, 384001, 0, -1, int_max};
const int decoders[] = {BFT8X_DECODER_BEST, BFT8X_DECODER_BASIC, BFT8X_DECODER_DEEP, -1, 3, int_min};
const int efforts[] = {1, 1, 2, 3, 0, 4, -1, int_max};
const int passes[] = {1, 1, 2, 3, 8, 0, 9, -1, int_min};
const int budgets[] = {0, 1, 5, 50, -1, int_max, int_min};
// The size of the program's layout mostly, else sizes that name no layout.
const int config_sizes[] = {sizeof(bft8x_config),
                            sizeof(bft8x_config),
                            sizeof(bft8x_config),
                            0,
                            -1,
                            4,
                            sizeof(bft8x_config) - 1,
                            sizeof(bft8x_config) + 4,
                            int_max,
                            int_min};
const int capacities[] = {BFT8X_MAX_RECORDS, 1, 5, 0, BFT8X_MAX_RECORDS + 1, -1, int_max, int_min};

bool is_error_of_create(int rc) {
    return rc == BFT8X_E_ARGUMENT || rc == BFT8X_E_RATE || rc == BFT8X_E_NO_MEMORY || rc == BFT8X_E_VERSION;
}

void check_record(const bft8x_record& r, int protocol) {
    FUZZ_CHECK(std::memchr(r.text, 0, sizeof r.text) != nullptr);
    FUZZ_CHECK(r.text[0] != '\0');
    FUZZ_CHECK(r.protocol == protocol);
    FUZZ_CHECK(r.decoder == BFT8X_DECODER_BASIC || r.decoder == BFT8X_DECODER_DEEP);
    FUZZ_CHECK(r.pass >= 1 && r.pass <= 8);
    FUZZ_CHECK(r.ap >= BFT8X_AP_NONE && r.ap <= BFT8X_AP_CQ);
    FUZZ_CHECK(r.i3 >= 0 && r.i3 <= 7 && r.n3 >= 0 && r.n3 <= 7);
    FUZZ_CHECK(std::isfinite(r.snr) && std::isfinite(r.time) && std::isfinite(r.freq));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t flags = in.byte();
    bft8x_config config;
    bft8x_config_init(&config, bft8_fuzz::pick_protocol(in));
    const bool defaults = (flags & 1) != 0;  // half the inputs change only the rate, decoder and budget
    config.sample_rate = bft8_fuzz::pick_int(in, rates, sizeof rates / sizeof rates[0]);
    config.decoder = bft8_fuzz::pick_int(in, decoders, sizeof decoders / sizeof decoders[0]);
    config.time_budget_ms = bft8_fuzz::pick_int(in, budgets, sizeof budgets / sizeof budgets[0]);
    if (!defaults) {
        config.protocol = in.byte() < 240 ? config.protocol : in.i32();
        config.freq_min = bft8_fuzz::pick_float(in, -100.0f, 4000.0f);
        config.freq_max = bft8_fuzz::pick_float(in, -100.0f, 6000.0f);
        config.effort = bft8_fuzz::pick_int(in, efforts, sizeof efforts / sizeof efforts[0]);
        config.start_time = bft8_fuzz::pick_float(in, -16.0f, 16.0f);
        config.passes = bft8_fuzz::pick_int(in, passes, sizeof passes / sizeof passes[0]);
        config.size = bft8_fuzz::pick_int(in, config_sizes, sizeof config_sizes / sizeof config_sizes[0]);
    }

    bft8x_decoder* decoder = reinterpret_cast<bft8x_decoder*>(&config);  // must be replaced
    const int created = bft8x_decoder_create(&config, &decoder);
    if (created != BFT8X_OK) {
        FUZZ_CHECK(is_error_of_create(created));
        FUZZ_CHECK(decoder == nullptr);
        return 0;
    }
    FUZZ_CHECK(decoder != nullptr);

    const std::string mine = in.text(), his = in.text();
    if (flags & 2) {
        const int rc =
                bft8x_set_calls(decoder, (flags & 4) ? nullptr : mine.c_str(), (flags & 8) ? nullptr : his.c_str());
        FUZZ_CHECK(rc == BFT8X_OK || rc == BFT8X_E_ARGUMENT || rc == BFT8X_E_CALLSIGN);
    }

    // Up to one slot and a second, the most the decoders read (at 384000 Hz 6.3 million samples).
    const int rate = config.sample_rate;
    const float slot = config.protocol == BFT8X_FT4 ? 7.5f : 15.0f;
    const int longest = static_cast<int>(static_cast<float>(rate) * (slot + 1.0f));
    int num_samples = static_cast<int>(static_cast<long long>(in.u32()) % (static_cast<long long>(longest) + 1));
    if (in.byte() < 128) num_samples = static_cast<int>(static_cast<float>(rate) * slot);
    std::vector<float> audio(static_cast<size_t>(num_samples));
    bft8_fuzz::fill_audio(in, audio, rate, config.protocol);
    const std::vector<float> before = audio;

    const int capacity = bft8_fuzz::pick_int(in, capacities, sizeof capacities / sizeof capacities[0]);
    const int room = capacity < 0 ? 0 : capacity > BFT8X_MAX_RECORDS ? BFT8X_MAX_RECORDS : capacity;
    bft8x_record marker;
    std::memset(&marker, 0xA5, sizeof marker);
    Guarded<bft8x_record> records(room, marker);
    bft8x_decode_info info;
    std::memset(&info, 0xA5, sizeof info);
    const bool any_info_size = (flags & 128) != 0;  // else the program's own layout
    info.size = any_info_size ? in.i32() : static_cast<int>(sizeof info);
    const bft8x_decode_info info_before = info;
    const bool null_records = (flags & 16) != 0;
    const bool null_samples = (flags & 64) != 0;
    const int n = bft8x_decode(decoder, null_samples ? nullptr : audio.data(), num_samples,
                               null_records ? nullptr : records.data(), capacity, (flags & 32) ? nullptr : &info);

    FUZZ_CHECK(records.guards_intact());
    FUZZ_CHECK(audio.empty() || std::memcmp(before.data(), audio.data(), audio.size() * sizeof(float)) == 0);
    if (n == BFT8X_E_VERSION) {
        // Only a size of the info's that names no layout is refused so, and then nothing is written.
        FUZZ_CHECK(any_info_size && !(flags & 32));
        FUZZ_CHECK(std::memcmp(&info, &info_before, sizeof info) == 0);
        FUZZ_CHECK(records.untouched());
    } else if (capacity < 0 || (null_records && capacity > 0) || (null_samples && num_samples > 0)) {
        FUZZ_CHECK(n == BFT8X_E_ARGUMENT);
        FUZZ_CHECK(records.untouched());
    } else if (n < 0) {
        FUZZ_CHECK(n == BFT8X_E_NO_MEMORY);
    } else {
        FUZZ_CHECK(n <= room);
        FUZZ_CHECK(records.changed(records.guard + static_cast<size_t>(n), records.guard + records.count) == 0);
        for (int i = 0; i < n; ++i) check_record(records.data()[i], config.protocol);
        if (!(flags & 32)) {
            FUZZ_CHECK(info.out_of_time == 0 || info.out_of_time == 1);
            FUZZ_CHECK(info.truncated == 0 || info.truncated == 1);
            FUZZ_CHECK(info.passes >= 0 && info.passes <= config.passes);
            FUZZ_CHECK(info.candidates >= 0);
            FUZZ_CHECK(info.truncated == 0 || n == room);
            FUZZ_CHECK(config.time_budget_ms > 0 || info.out_of_time == 0);
        }
    }
    bft8x_decoder_destroy(decoder);
    return 0;
}
