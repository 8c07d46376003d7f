// Byte-for-byte comparison of a decoder's output with a fixture under tests/loopback/golden/.
// BFT8_UPDATE_GOLDEN=1 rewrites the fixture instead, for a deliberate change of output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace bft8_test {

inline void compare_with_golden(const std::string& text, const char* name) {
    const std::string path = std::string(BFT8_GOLDEN_DIR) + "/" + name;
    const char* update = std::getenv("BFT8_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        std::cout << "rewrote " << path << "\n";
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << "missing " << path << " (BFT8_UPDATE_GOLDEN=1 writes it)";
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(text, expected.str());
}

}  // namespace bft8_test
