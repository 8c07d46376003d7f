/*
 * Turns payloads into hex text and back, and holds one global callsign table that the tests empty
 * between cases, together with the callbacks bound to it.
 */
#include "payload_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace payload_test {

bft8::CallsignHashTable table;

const bft8::CallsignHashOps ops = bft8::callsign_ops_of(&table);

// Wipes the table where it stands, so its address, from which ops was made, does not change.
void clear_table() { std::memset(&table, 0, sizeof table); }

// Stops at ten bytes; shorter input leaves the remaining bytes zero.
Payload from_hex(const char* hex) {
    Payload payload{};
    size_t n = 0;
    for (const char* p = hex; *p != '\0' && n < payload.size();) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        const char pair[3] = {p[0], p[1], '\0'};
        payload[n++] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
        p += 2;
    }
    return payload;
}

std::string to_hex(const Payload& payload) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < payload.size(); ++i) {
        std::snprintf(byte, sizeof byte, i + 1 < payload.size() ? "%02X " : "%02X", payload[i]);
        out += byte;
    }
    return out;
}

uint64_t test_seed() {
    const char* text = std::getenv("BFT8_TEST_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 20240611u;
}

}  // namespace payload_test
