// The seed of a randomised test: BFT8_TEST_SEED when set, so that a failure can be run again with
// the seed it printed, else the test's own fixed default.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace bft8_test {

inline uint64_t seed_from_env(uint64_t fallback) {
    const char* text = std::getenv("BFT8_TEST_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

}  // namespace bft8_test
