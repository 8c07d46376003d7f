// Helpers of the payload tests: payloads from and to hex, and a callsign table owned by the tests
// (so that a test controls exactly what is remembered) with its pair of callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "payload/callsign_table.h"

namespace payload_test {

using Payload = std::array<uint8_t, 10>;

Payload from_hex(const char* hex);  // "00 00 46 F2 ..." with or without spaces
std::string to_hex(const Payload& payload);

// The tests' own table and the ops bound to it.
extern bft8::CallsignHashTable table;
extern const bft8::CallsignHashOps ops;
void clear_table();

// Seed of the randomised tests: BFT8_TEST_SEED when set, else a fixed default.
uint64_t test_seed();

}  // namespace payload_test
