// Shared helpers of the frame and transmit tests: the seed of the randomised tests, random payloads, hex text.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

// BFT8_TEST_SEED when set, else a fixed default. Tests print it with SCOPED_TRACE.
inline uint64_t transmit_test_seed() {
    const char* text = std::getenv("BFT8_TEST_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 20240611u;
}

// 77 random payload bits; the three unused bits of byte 9 are left zero.
inline void random_payload(std::mt19937_64& rng, uint8_t payload[10]) {
    for (int i = 0; i < 10; ++i) payload[i] = static_cast<uint8_t>(rng());
    payload[9] &= 0xF8;
}

inline std::string to_hex(const uint8_t* bytes, int count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline int bit_at(const uint8_t* bytes, int bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

constexpr double two_pi = 6.283185307179586;

// The frequency of the sinusoid that best fits x[a..b), from the recurrence
// x[j-1] + x[j+1] = 2 cos(omega) x[j]: exact for a pure tone of any phase and amplitude, and
// independent of how the tone was made.
inline double measured_frequency(const float* x, size_t a, size_t b, int sample_rate) {
    double num = 0, den = 0;
    for (size_t j = a; j < b; ++j) {
        num += static_cast<double>(x[j]) * (static_cast<double>(x[j - 1]) + x[j + 1]);
        den += 2.0 * x[j] * static_cast<double>(x[j]);
    }
    return std::acos(std::clamp(num / den, -1.0, 1.0)) * sample_rate / two_pi;
}
