// Every allocation a call makes, failed in turn through the published API (bft8x_faults: bft8x with
// an allocator that fails its N-th request). Each call must return its documented error, or records
// that are part of the full result and, when they are not all of it, say so in
// bft8x_decode_info.short_of_memory; never a crash, and never a leak (the sanitizer build's leak
// checker and valgrind run this test).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bft8x.h"

extern "C" void bft8x_fault_arm(long n);
extern "C" long bft8x_fault_requests(void);
extern "C" const void* bft8x_fault_site(void);

namespace {

// Three transmissions in seeded noise, and one spike, so that the decode also repairs its input.
std::vector<float> slot(int protocol, int rate) {
    const float seconds = protocol == BFT8X_FT4 ? 8.5f : 16.0f;
    std::vector<float> audio(static_cast<size_t>(seconds * rate));
    uint64_t state = 29;
    for (float& x : audio) {  // a sum of uniforms: noise near Gaussian, the same on every platform
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            sum += static_cast<float>(state >> 40) / static_cast<float>(1 << 24) - 0.5f;
        }
        x = 0.05f * sum;
    }
    const char* texts[] = {"CQ AA1AA FN42", "AA1AA W9XYZ R-15", "W9XYZ AA1AA RR73"};
    std::vector<float> wave(static_cast<size_t>(bft8x_encode_size(protocol, rate)));
    for (int i = 0; i < 3; ++i) {
        const int n = bft8x_encode(nullptr, texts[i], 0, 700.0f + 600.0f * i, rate, protocol, wave.data(),
                                   static_cast<int>(wave.size()), nullptr);
        EXPECT_GT(n, 0);
        for (int k = 0; k < n; ++k) audio[static_cast<size_t>(rate / 2 + k)] += 0.02f * wave[static_cast<size_t>(k)];
    }
    audio[audio.size() / 2] = 1e10f;
    return audio;
}

struct Mode {
    const char* name;
    int protocol;
    int decoder;
    int rate;
    int effort;
    float freq_max;                 // the band searched ends here
    const char* my_call = nullptr;  // with both callsigns, FT8 best searches the slot for the contact's frames
    const char* his_call = nullptr;
    int budget_ms = 0;  // a budget has the resampler work in steps
};
// The default decoders (multi-pass driver, deep statics, FT8's template search, FT4's grid and band),
// and the basic decoder at 48000 Hz, whose object resamples. FT8 best runs at effort 1 over part of
// the band, which keeps its requests to about 130 (effort 3 over the whole band makes about 950,
// most of them the same per-candidate buffers again).
const Mode modes[] = {
        {"FT4 best", BFT8X_FT4, BFT8X_DECODER_BEST, 12000, 3, 3100.0f},
        {"FT8 basic at 48000 Hz", BFT8X_FT8, BFT8X_DECODER_BASIC, 48000, 3, 3100.0f},
        {"FT8 basic at 48000 Hz with an hour's budget", BFT8X_FT8, BFT8X_DECODER_BASIC, 48000, 3, 3100.0f, nullptr,
         nullptr, 3600 * 1000},
        {"FT8 best", BFT8X_FT8, BFT8X_DECODER_BEST, 12000, 1, 2100.0f},
        {"FT8 best with both callsigns", BFT8X_FT8, BFT8X_DECODER_BEST, 12000, 1, 2100.0f, "AA1AA", "W9XYZ"},
};

// The library and offset of an address, as addr2line takes them.
std::string site_of(const void* address) {
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname) return "?";
    char offset[32];
    std::snprintf(
            offset, sizeof offset, "+0x%lx",
            static_cast<unsigned long>(static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase)));
    return std::string(info.dli_fname) + offset;
}

struct Outcome {
    int result;  // of create when it failed, else of decode
    bft8x_decode_info info;
    std::set<std::string> texts;
    std::set<std::string> figures;  // each record's text with its SNR, time and frequency
    const void* failed_site;        // of the request that failed
};

// Creates an object, sets its callsigns and decodes with the N-th allocation failing (0: none).
Outcome create_and_decode(const Mode& m, const std::vector<float>& audio, long fail_at, long* requests) {
    bft8x_config config;
    bft8x_config_init(&config, m.protocol);
    config.decoder = m.decoder;
    config.sample_rate = m.rate;
    config.effort = m.effort;
    config.freq_max = m.freq_max;
    config.time_budget_ms = m.budget_ms;
    Outcome out{};
    out.info.size = sizeof out.info;
    bft8x_decoder* decoder = nullptr;
    bft8x_fault_arm(fail_at);
    out.result = bft8x_decoder_create(&config, &decoder);
    if (out.result == BFT8X_OK) out.result = bft8x_set_calls(decoder, m.my_call, m.his_call);
    if (out.result == BFT8X_OK) {
        std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
        out.result = bft8x_decode(decoder, audio.data(), static_cast<int>(audio.size()), records.data(),
                                  BFT8X_MAX_RECORDS, &out.info);
        for (int i = 0; i < out.result; ++i) {
            const bft8x_record& r = records[static_cast<size_t>(i)];
            out.texts.insert(r.text);
            char figures[BFT8X_TEXT_SIZE + 64];
            std::snprintf(figures, sizeof figures, "%s %.9g %.9g %.9g", r.text, r.snr, r.time, r.freq);
            out.figures.insert(figures);
        }
    } else {
        EXPECT_EQ(decoder, nullptr);
    }
    *requests = bft8x_fault_requests();
    out.failed_site = bft8x_fault_site();
    bft8x_fault_arm(0);
    bft8x_decoder_destroy(decoder);
    return out;
}

TEST(Bft8xAllocFaults, EveryFailedAllocationOfADecodeIsAnErrorOrAFlaggedPart) {
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        const std::vector<float> audio = slot(m.protocol, m.rate);
        long total = 0;
        const Outcome full = create_and_decode(m, audio, 0, &total);
        ASSERT_EQ(full.texts.size(), 3u) << full.result;
        EXPECT_EQ(full.info.short_of_memory, 0);
        EXPECT_EQ(full.info.blanked, 1);
        int errors = 0, flagged = 0;
        for (long n = 1; n <= total; ++n) {
            SCOPED_TRACE(n);
            long requests = 0;
            const Outcome o = create_and_decode(m, audio, n, &requests);
            if (o.result < 0) {
                EXPECT_EQ(o.result, BFT8X_E_NO_MEMORY);
                ++errors;
                continue;
            }
            for (const std::string& text : o.texts) EXPECT_EQ(full.texts.count(text), 1u) << text;
            if (o.info.short_of_memory)
                ++flagged;
            else
                EXPECT_EQ(o.figures, full.figures)
                        << "a decode that lost records, or estimated them more coarsely, says it ran short of "
                           "memory; the failed request came from "
                        << site_of(o.failed_site);
        }
        std::printf("%s: %ld allocations; %d failed calls, %d flagged partial decodes\n", m.name, total, errors,
                    flagged);
    }
}

TEST(Bft8xAllocFaults, EveryFailedAllocationOfAnEncodeIsAnError) {
    const int size = bft8x_encode_size(BFT8X_FT8, 12000);
    std::vector<float> wave(static_cast<size_t>(size));
    bft8x_fault_arm(0);
    const int whole = bft8x_encode(nullptr, "CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8, wave.data(), size, nullptr);
    ASSERT_EQ(whole, size);
    const long total = bft8x_fault_requests();
    EXPECT_GT(total, 0);
    for (long n = 1; n <= total; ++n) {
        std::vector<float> out(static_cast<size_t>(size), 7.0f);
        bft8x_fault_arm(n);
        const int r = bft8x_encode(nullptr, "CQ AA1AA FN42", 0, 1000.0f, 12000, BFT8X_FT8, out.data(), size, nullptr);
        bft8x_fault_arm(0);
        EXPECT_EQ(r, BFT8X_E_NO_MEMORY) << n;
        EXPECT_EQ(out, std::vector<float>(static_cast<size_t>(size), 7.0f)) << "nothing written on failure";
    }
}

}  // namespace
