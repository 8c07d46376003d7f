// payload_pack on arbitrary bytes (cut at the first NUL, terminated). Checks the result and the
// untouched payload on refusal, agreement with bft8_check and with packing without callbacks, the
// type and padding bits of a packed payload, and that it unpacks (and packs back where exact).
#include <cstdint>
#include <cstring>
#include <string>

#include "bft8.h"
#include "fuzz_input.h"
#include "payload/callsign_table.h"
#include "payload/pack.h"
#include "payload/payload_format.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = std::string(text.c_str());

    uint8_t payload[10];
    std::memset(payload, 0xEE, sizeof payload);
    int result = bft8::payload_pack(text.c_str(), &bft8::library_hash_ops, payload);
    FUZZ_CHECK(result == bft8::pack_ok || result == bft8::pack_refused);
    FUZZ_CHECK(bft8_check(text.c_str()) == (result == bft8::pack_ok ? 1 : 0));

    uint8_t without_ops[10];
    std::memset(without_ops, 0xEE, sizeof without_ops);
    FUZZ_CHECK(bft8::payload_pack(text.c_str(), nullptr, without_ops) == result);
    FUZZ_CHECK(std::memcmp(payload, without_ops, sizeof payload) == 0);
    if (result != bft8::pack_ok) {
        for (uint8_t b : payload) FUZZ_CHECK(b == 0xEE);
        return 0;
    }
    FUZZ_CHECK((payload[9] & 7) == 0);
    int i3 = static_cast<int>(bft8::get_field(payload, bft8::field_i3));
    FUZZ_CHECK(i3 == 0 || i3 == 1 || i3 == 2 || i3 == 4);
    if (i3 == 0) FUZZ_CHECK(bft8::get_field(payload, bft8::field_n3) == bft8::n3_free_text);

    // Everything the packer writes unpacks, to a text that is exact wherever its form allows.
    bft8::UnpackInfo info;
    char unpacked[bft8::unpack_text_bytes];
    FUZZ_CHECK(bft8::payload_unpack(payload, &bft8::library_hash_ops, unpacked, &info) == bft8::unpack_ok);
    bft8_fuzz::check_unpack_round_trip(payload);
    return 0;
}
