// bft8_check: whether a text can be sent, by packing it exactly as bft8_encode does.
#include "bft8.h"

#include <cstdint>

#include "callsign_table.h"
#include "pack.h"

extern "C" BFT8_EXPORT int bft8_check(const char* text)
{
    if (text == nullptr) return 0;
    uint8_t scratch[10];
    // The library's own callbacks: callsigns met while packing stay in the table, also on refusal.
    return bft8::payload_pack(text, &bft8::library_hash_ops, scratch) == bft8::pack_ok ? 1 : 0;
}
