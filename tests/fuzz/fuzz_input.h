// Shared helpers of the libFuzzer targets: a reader that turns the fuzzer's bytes into call arguments
// (biased towards the values that matter, with raw bit patterns mixed in), and output buffers with
// guard bytes on both sides so that a write just outside a stated size is caught even where the
// allocation itself would still hold it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "guarded_buffer.h"

namespace bft8_fuzz {

// Aborts the run with a message; libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(cond)                       \
    do {                                       \
        if (!(cond)) ::bft8_fuzz::fail(#cond); \
    } while (0)

// Reads from the front of the input; an exhausted input reads as zero bytes, so every input is valid.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    int32_t i32() {
        uint32_t u = u32();
        int32_t v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    float raw_float() {
        uint32_t u = u32();
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    }
    size_t remaining() const { return size - pos; }

    // A length byte, then that many bytes (fewer at the end of the input); NULs end the text early.
    std::string text() {
        size_t n = byte();
        std::string s;
        while (n-- > 0 && pos < size) s.push_back(static_cast<char>(data[pos++]));
        return std::string(s.c_str());
    }
};

// Floats that break arithmetic: NaN, infinities, denormals, signed zero and the extremes.
inline float special_float(uint8_t which) {
    static const float table[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::min(),
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  -0.0f,
                                  0.0f,
                                  1.0e30f,
                                  -1.0e30f,
                                  2147483648.0f,
                                  -2147483904.0f,
                                  1.0f,
                                  -1.0f};
    return table[which % (sizeof table / sizeof table[0])];
}

// Mostly a value in [lo, hi], sometimes a special value, sometimes any bit pattern.
inline float pick_float(Reader& in, float lo, float hi) {
    uint8_t mode = in.byte();
    if (mode < 200) return lo + (hi - lo) * static_cast<float>(in.u16()) / 65535.0f;
    if (mode < 240) return special_float(in.byte());
    return in.raw_float();
}

// Mostly a small int from a table of boundary values, sometimes any 32-bit value.
inline int pick_int(Reader& in, const int* table, size_t count) {
    uint8_t mode = in.byte();
    if (mode < 224) return table[mode % count];
    return in.i32();
}

// A protocol argument: mostly FT8 or FT4 as 0 and 1, sometimes any int (every nonzero value is FT4).
inline int pick_protocol(Reader& in) {
    uint8_t p = in.byte();
    return p < 128 ? 0 : p < 192 ? 1 : in.i32();
}

// Output buffers with guard zones, shared with the contract test.
template <typename T>
using Guarded = bft8_test::GuardedBuffer<T>;

// What every decoder call must leave, whatever its arguments: the guards around out and the audio
// untouched, and nothing written to a null or empty out. Returns whether out holds lines to check.
inline bool check_decoder_boundaries(Guarded<char>& out, const std::vector<float>& before,
                                     const std::vector<float>& audio, bool null_out, int out_size, int lines) {
    FUZZ_CHECK(out.guards_intact());
    FUZZ_CHECK(audio.empty() || std::memcmp(before.data(), audio.data(), audio.size() * sizeof(float)) == 0);
    if (null_out || out_size < 1) {
        FUZZ_CHECK(lines == 0);
        FUZZ_CHECK(out.untouched());
        return false;
    }
    return true;
}

// Checks a decoder's text output against its result: NUL-terminated within out_size, exactly
// `lines` complete lines, each "<snr>\t<time>\t<freq>\t<text>[<suffix>]\n" with the SNR in its range.
// Returns the complete lines for further checks.
inline std::vector<std::string> check_decoder_output(const char* out, int out_size, int lines) {
    FUZZ_CHECK(lines >= 0 && lines <= 100);
    const void* nul = std::memchr(out, 0, static_cast<size_t>(out_size));
    FUZZ_CHECK(nul != nullptr);
    std::string all(out);
    std::vector<std::string> complete;
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        complete.push_back(all.substr(start, nl - start));
    FUZZ_CHECK(static_cast<int>(complete.size()) == lines);
    for (const std::string& line : complete) {
        float snr = 0, time = 0, freq = 0;
        int text_at = -1;
        FUZZ_CHECK(std::sscanf(line.c_str(), "%f\t%f\t%f\t%n", &snr, &time, &freq, &text_at) == 3);
        FUZZ_CHECK(text_at > 0);
        FUZZ_CHECK(snr >= -28.0f && snr <= 40.0f);
        FUZZ_CHECK(std::isfinite(time) && std::isfinite(freq));
    }
    return complete;
}

}  // namespace bft8_fuzz
