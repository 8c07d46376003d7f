// bft8_encode with arbitrary text, frequency, sample rate, protocol and buffer size. The buffer is
// sized from the input (at most a little over one FT8 transmission at 200000 Hz), so a huge sample
// rate can only be answered with "too small". Every result is checked against the header's contract.
#include <cmath>
#include <cstdint>
#include <limits>

#include "bft8.h"
#include "fuzz_input.h"

using bft8_fuzz::Guarded;
using bft8_fuzz::Reader;

namespace {

constexpr int max_buffer_samples = 79 * 32000 + 16;  // FT8 at 200000 Hz, with a little spare
const float marker = -1234.5f;

// Low rates keep most runs fast; the usual rates, the boundaries of n >= 1 and the extremes follow.
const int rates[] = {12000,
                     12000,
                     48000,
                     44100,
                     8000,
                     200000,
                     6207,
                     11025,
                     4,
                     3,
                     11,
                     10,
                     1,
                     0,
                     -1,
                     -12000,
                     std::numeric_limits<int>::min(),
                     std::numeric_limits<int>::max(),
                     384000,
                     24000,
                     7,
                     5,
                     2,
                     1000,
                     500,
                     200,
                     100,
                     64,
                     50,
                     2000,
                     1000,
                     300};

// Samples per symbol and samples per transmission, computed as the encoder documents them;
// n < 1 means no waveform can be made.
struct Size {
    int n;
    long long total;
};

Size expected_size(int sample_rate, int protocol) {
    if (sample_rate <= 0) return {0, 0};
    float period = protocol != 0 ? 0.048f : 0.16f;
    int symbols = protocol != 0 ? 105 : 79;
    int n = static_cast<int>(static_cast<float>(sample_rate) * period + 0.5f);
    return {n, static_cast<long long>(symbols) * n};
}

int pick_max_samples(Reader& in, long long total) {
    long long wanted = total > 0 ? total : 151680;
    switch (in.byte() % 10) {
        case 0:
        case 1:
        case 2: return static_cast<int>(wanted <= max_buffer_samples ? wanted : 0);
        case 3: return static_cast<int>(wanted - 1 <= max_buffer_samples ? wanted - 1 : 0);
        case 4: return static_cast<int>(wanted + 1 <= max_buffer_samples ? wanted + 1 : 0);
        case 5: return 0;
        case 6: return -1;
        case 7: return std::numeric_limits<int>::min();
        default: return static_cast<int>(in.u32() % (max_buffer_samples + 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    uint8_t flags = in.byte();
    int protocol = bft8_fuzz::pick_protocol(in);
    float frequency = bft8_fuzz::pick_float(in, -500.0f, 6000.0f);
    int sample_rate = bft8_fuzz::pick_int(in, rates, sizeof rates / sizeof rates[0]);
    Size need = expected_size(sample_rate, protocol);
    int max_samples = pick_max_samples(in, need.total);
    bool null_text = (flags & 1) != 0 && (flags & 2) != 0;
    bool null_samples = (flags & 4) != 0 && (flags & 8) != 0;
    std::string text = in.text();

    Guarded<float> buffer(max_samples, marker);
    const char* text_arg = null_text ? nullptr : text.c_str();
    float* samples_arg = null_samples ? nullptr : buffer.data();
    bool packs = !null_text && bft8_check(text_arg) == 1;

    int result = bft8_encode(text_arg, frequency, sample_rate, protocol, samples_arg, max_samples);

    FUZZ_CHECK(buffer.guards_intact());
    if (result < 0) FUZZ_CHECK(buffer.untouched());
    if (!packs) {
        FUZZ_CHECK(result == BFT8_ENCODE_BAD_TEXT);
        return 0;
    }
    // Arguments that can make no waveform are refused before the buffer size is looked at.
    bool args_ok = samples_arg != nullptr && std::isfinite(frequency) && need.n >= 1;
    if (!args_ok) {
        FUZZ_CHECK(result == BFT8_ENCODE_BAD_ARGUMENT);
        return 0;
    }
    if (max_samples < need.total) {
        FUZZ_CHECK(result == BFT8_ENCODE_TOO_SMALL);
        return 0;
    }
    FUZZ_CHECK(result == need.total);
    const float* s = buffer.data();
    FUZZ_CHECK(s[0] == 0.0f);
    if (need.n >= 8) FUZZ_CHECK(s[result - 1] == 0.0f);
    for (int i = 0; i < result; ++i) FUZZ_CHECK(std::isfinite(s[i]) && std::fabs(s[i]) <= 1.0f);
    for (int i = result; i < max_samples; ++i) FUZZ_CHECK(s[i] == marker);
    return 0;
}
