// bft8_decode with arbitrary audio (raw bit patterns, noise, real transmissions with NaN, infinities,
// denormals and huge values mixed in), lengths, sample rates, protocols and output sizes. Checks the
// output against the result, the guard bytes around out, and that the audio is only read.
#include <cstdint>
#include <limits>
#include <vector>

#include "bft8.h"
#include "fuzz_audio.h"
#include "fuzz_input.h"

using bft8_fuzz::Guarded;
using bft8_fuzz::Reader;

namespace {

constexpr long long max_audio_samples = 800000;  // a little over 16 s at 48000 Hz
// 6207 and 6206 straddle the lowest rate accepted for FT8, 6188 and 6187 that for FT4, and 384000
// and 384001 the upper limit.
const int rates[] = {12000,
                     12000,
                     12000,
                     12000,
                     6207,
                     6206,
                     6188,
                     6187,
                     8000,
                     11025,
                     16000,
                     22050,
                     24000,
                     44100,
                     48000,
                     0,
                     -1,
                     1,
                     std::numeric_limits<int>::min(),
                     std::numeric_limits<int>::max(),
                     384000,
                     384001,
                     96000};

int pick_num_samples(Reader& in, int sample_rate, int protocol) {
    // The slot is 15 s, or 7.5 s for a nonzero protocol, written as 30 / 2 and 15 / 2 to stay in
    // integers: 12000 Hz gives 180000 or 90000 samples. The product needs long long, since int_max
    // * 30 overflows an int.
    long long slot = sample_rate > 0 ? static_cast<long long>(sample_rate) * (protocol != 0 ? 15 : 30) / 2 : 0;
    long long n;
    switch (in.byte() % 8) {
        case 0:
        case 1: n = slot; break;
        case 2: n = slot + sample_rate; break;
        case 3: n = in.u16() % 4096; break;
        // Negative lengths, here -1 to -256, return directly because the clamp at the end would
        // turn them into 0.
        case 4: return -1 - in.byte();
        case 5: return std::numeric_limits<int>::min();
        default: n = static_cast<long long>(in.u32() % (max_audio_samples + 1)); break;
    }
    // A full FT8 slot at 96000 Hz, 1440000 samples, is cut to 800000 here.
    return static_cast<int>(n < 0 ? 0 : n > max_audio_samples ? max_audio_samples : n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    uint8_t flags = in.byte();
    int protocol = bft8_fuzz::pick_protocol(in);
    int sample_rate = bft8_fuzz::pick_int(in, rates, sizeof rates / sizeof rates[0]);
    int num_samples = pick_num_samples(in, sample_rate, protocol);
    int out_size = bft8_fuzz::pick_out_size(in);
    // Both bits must be set, so only one in four flag patterns passes a null pointer and most runs
    // get further.
    bool null_samples = (flags & 3) == 3;
    bool null_out = (flags & 12) == 12;

    // A negative length gets an empty vector, yet the decoder is still given the negative number.
    std::vector<float> audio(num_samples > 0 ? static_cast<size_t>(num_samples) : 0);
    bft8_fuzz::fill_audio(in, audio, sample_rate, protocol);
    std::vector<float> before = audio;
    Guarded<char> out(out_size, '\x5a');

    int lines = bft8_decode(null_samples ? nullptr : audio.data(), num_samples, sample_rate, protocol,
                            null_out ? nullptr : out.data(), out_size);

    // This comes first because the checks below read `out` as text; a false result ends the run
    // before that.
    if (!bft8_fuzz::check_decoder_boundaries(out, before, audio, null_out, out_size, lines)) return 0;
    // The minimum depends on the protocol: 6206 Hz is refused for protocol 0 but accepted for the
    // others.
    bool rate_ok = sample_rate >= (protocol != 0 ? 6188 : 6207) && sample_rate <= 384000;
    if (null_samples || num_samples < 1 || !rate_ok) {
        // Refused arguments show up as zero lines and an empty string, not as an error code.
        FUZZ_CHECK(lines == 0 && out.data()[0] == '\0');
        return 0;
    }
    bft8_fuzz::check_decoder_output(out.data(), out_size, lines);
    return 0;
}
