// payload_unpack on arbitrary 10-byte payloads. The callsign table starts empty for every input and
// is first filled by packing up to three texts from the input, so hashed callsigns can be known and
// a run does not depend on the inputs before it. Checks the text's bounds and, where the message
// form allows it, that the text packs back to the same payload (round_trip.h).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bft8_fuzz::Reader in(data, size);
    uint8_t payload[10];
    for (uint8_t& b : payload) b = in.byte();
    bft8::callsign_table_clear_for_tests();
    int known = in.byte() % 4;
    for (int k = 0; k < known; ++k) {
        std::string text = in.text();
        uint8_t scratch[10];
        bft8::payload_pack(text.c_str(), &bft8::library_hash_ops, scratch);
    }
    bft8_fuzz::check_unpack_round_trip(payload);
    return 0;
}
