// Seed of the randomised receive tests: BFT8_TEST_SEED when set, else a fixed default.
#pragma once

#include <cstdint>
#include <cstdlib>

inline uint64_t receive_test_seed() {
    const char* text = std::getenv("BFT8_TEST_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 20240611u;
}
