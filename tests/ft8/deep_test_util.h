// Shared helpers of the deep decoder's unit tests: the seed of randomised tests and synthetic
// baseband frames.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ft8/band.h"
#include "ft8/statics.h"
#include "frame/tones.h"
#include "payload/callsign_table.h"

namespace bft8 {

// A context of the tests' own: an empty callsign table, the default settings, and deep statics
// released with it.
struct TestContext {
    CallsignHashTable callsigns{};
    const CallsignHashOps ops = callsign_ops_of(&callsigns);
    Context context{&ops, default_deep_settings, nullptr};
    TestContext() = default;
    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;
    ~TestContext() { deep_statics_release(&context); }
};

// BFT8_TEST_SEED when set, else a fixed default. Tests print it with SCOPED_TRACE.
inline uint64_t deep_test_seed() {
    const char* text = std::getenv("BFT8_TEST_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 20240611u;
}

// The tones of a fixed nonzero payload, so that every tone occurs in the data symbols.
inline void sample_tones(uint8_t tones[79]) {
    const uint8_t payload[10] = {0x9C, 0x41, 0x2E, 0x07, 0xB3, 0x58, 0xD1, 0x6A, 0x2F, 0x40};
    ft8_tones_from_payload(payload, tones);
}

// A continuous-phase, unit-amplitude FT8 frame in an otherwise zero baseband: symbol 0 starts at
// index start and tone 0 lies offset_hz above the band centre.
inline void baseband_frame(const uint8_t tones[79], int start, double offset_hz, Baseband* bb) {
    std::memset(bb, 0, sizeof *bb);
    double phase = 0.0;
    for (int s = 0; s < 79; ++s) {
        double cycles_per_sample = (tones[s] + offset_hz / 6.25) / 32.0;
        for (int k = 0; k < 32; ++k) {
            int n = start + 32 * s + k;
            if (n >= 0 && n < band_transform_size) {
                bb->samples[n].r = static_cast<float>(std::cos(phase));
                bb->samples[n].i = static_cast<float>(std::sin(phase));
            }
            phase += 2.0 * M_PI * cycles_per_sample;
        }
    }
}

}  // namespace bft8
