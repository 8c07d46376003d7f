// Busy-band FT8 audio for soaking `bft8 listen --replay -`: slot after slot of seeded noise with a
// crowd of transmissions, written to standard output as headerless 16-bit PCM at 12000 Hz, so that
// a day of listening needs no day-long file. Every slot also carries fresh nonstandard callsigns:
// one calls CQ in full (the decoder's table learns it), and the slot after it and the slot
// `--back` slots after it each hold a reply in which that callsign travels as its hash only. The
// replies, one line each ("HHMMSS<tab>callsign" of the slot they are in), go to the file named by
// --replies, so the soak can count how many of them the decoder still resolves.
//
//   bft8_busy_band_audio --slots N [--signals S] [--seed X] [--back B] [--start UTC] --replies FILE
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "random_messages.h"
#include "slot_clock.h"
#include "slot_synth.h"

namespace {

constexpr int rate = 12000;
constexpr double slot_length = 15.0;
// Full scale of the 16-bit output over the noise's standard deviation: room for the loudest
// stations (+5 dB over a -20..+5 dB spread) without clipping.
constexpr float noise_scale = 1200.0f;
const char* const prefixes[] = {"PJ4", "VK9", "KH6", "ZL7", "VP8", "3D2", "FO", "CE0"};

std::string compound_call(bft8_test::Rng& r) {
    return std::string(prefixes[r.next() % (sizeof prefixes / sizeof prefixes[0])]) + "/" + bft8_test::random_call(r);
}

}  // namespace

int main(int argc, char** argv) {
    long slots = 0;
    int signals = 20, back = 20;
    uint64_t seed = 31;
    double start = 1797919200.0;  // 2026-12-22T06:00:00Z
    const char* replies_path = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--slots") == 0)
            slots = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--signals") == 0)
            signals = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--back") == 0)
            back = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--start") == 0)
            start = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--replies") == 0)
            replies_path = argv[i + 1];
    }
    if (slots < 1 || signals < 0 || signals > 40 || back < 2 || !replies_path) {
        std::fprintf(stderr,
                     "usage: bft8_busy_band_audio --slots N [--signals 0..40] [--seed X] [--back B>=2] "
                     "[--start UTC] --replies FILE\n");
        return 2;
    }
    FILE* replies = std::fopen(replies_path, "w");
    if (!replies) return 1;
    bft8_test::Rng r(seed);
    std::vector<std::string> announced;  // the compound callsign that called CQ in each slot
    const size_t frames = static_cast<size_t>(slot_length * rate);
    std::vector<float> slot;
    std::vector<int16_t> pcm(frames);
    // Lanes: the crowd spread over 200..2600 Hz, the three nonstandard stations above it.
    for (long k = 0; k < slots; ++k) {
        slot.assign(frames, 0.0f);
        for (float& s : slot) s = static_cast<float>(r.normal());
        // Each transmission starts 0.3..0.9 s into its slot; the slot's audio is the boundary onward.
        for (int i = 0; i < signals; ++i) {
            const float freq = static_cast<float>(200 + (2400.0 * i) / std::max(1, signals) + r.uniform() * 40.0);
            const double snr = -20.0 + 25.0 * r.uniform();
            bft8_test::add_signal(slot, rate, 0, bft8_test::random_crowd_text(r), freq,
                                  static_cast<float>(0.3 + 0.6 * r.uniform()),
                                  static_cast<float>(bft8_test::amplitude_for(snr, 1.0, rate)));
        }
        const float strong = static_cast<float>(bft8_test::amplitude_for(-5.0, 1.0, rate));
        announced.push_back(compound_call(r));
        bft8_test::add_signal(slot, rate, 0, "CQ " + announced.back(), 2700.0f, 0.5f, strong);
        const std::string when = bft8_cli::utc_hhmmss(start + k * slot_length, false);
        for (long from : {k - 1, k - back}) {
            if (from < 0) continue;
            const std::string& call = announced[static_cast<size_t>(from)];
            const std::string text = call + " " + bft8_test::random_call(r) + " 73";
            if (bft8_test::add_signal(slot, rate, 0, text, from == k - 1 ? 2850.0f : 3000.0f, 0.5f, strong))
                std::fprintf(replies, "%s\t%s\t%ld\n", when.c_str(), call.c_str(), k - from);
        }
        for (size_t i = 0; i < frames; ++i)
            pcm[i] = static_cast<int16_t>(std::lrint(std::fmax(-32767.0f, std::fmin(32767.0f, slot[i] * noise_scale))));
        if (std::fwrite(pcm.data(), sizeof(int16_t), frames, stdout) != frames) return 1;
    }
    std::fclose(replies);
    return 0;
}
