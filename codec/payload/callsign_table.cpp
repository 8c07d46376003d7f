/*
 * Keeps callsigns in a fixed table with linear probing, so a hash of 22, 12 or 10 bits can be
 * turned back into text without allocating. Save and lookup start from the same slot, found from
 * the hash's top ten bits, and walk forward to a match or a free slot. Entries are overwritten but
 * not removed one by one, since a gap would hide those stored beyond it. The callbacks at the end
 * turn away null arguments before the table functions, which do not check them.
 */
#include "callsign_table.h"

#include <cstring>

namespace bft8 {

namespace {

constexpr uint32_t hash22_mask = (1u << 22) - 1;
constexpr int hash_spread = 23;

int next_slot(int slot) { return (slot + 1) % hash_table_slots; }

bool slot_is_free(const HashSlot& slot) { return slot.callsign[0] == '\0'; }

// A slot's text always ends within its 12 bytes, so a longer callsign compares unequal.
bool slot_holds(const HashSlot& slot, const char* callsign) {
    return std::strncmp(slot.callsign, callsign, hash_slot_callsign_bytes) == 0;
}

}  // namespace

CallsignHashTable callsign_hash_table;

int hash_home_slot(uint32_t hash22) {
    // The multiplier is odd, so the 1024 possible top parts get 1024 different home slots: 409600
    // has top part 100, and 2300 mod 1024 gives slot 252.
    return static_cast<int>((((hash22 & hash22_mask) >> 12) * hash_spread) % hash_table_slots);
}

void hash_table_save(CallsignHashTable* table, const char* callsign, uint32_t hash22) {
    hash22 &= hash22_mask;
    int s = hash_home_slot(hash22);
    for (int probes = 0; probes < hash_table_slots; ++probes) {
        HashSlot& slot = table->slots[s];
        if (slot_is_free(slot)) break;
        if ((slot.hash22 & hash22_mask) == hash22 && slot_holds(slot, callsign)) {
            slot.hash22 = hash22;
            return;
        }
        s = next_slot(s);
    }
    // Here s is a free slot or, after a full circle of a full table, the home slot again.
    HashSlot& slot = table->slots[s];
    // The copy below fills at most 11 bytes, so this zero in the twelfth ends a cut callsign.
    std::memset(slot.callsign, 0, sizeof slot.callsign);
    std::strncpy(slot.callsign, callsign, hash_slot_callsign_bytes - 1);
    slot.hash22 = hash22;
}

bool hash_table_lookup(const CallsignHashTable* table, int kind, uint32_t hash, char* out) {
    // The shift drops the low bits a shorter hash lacks. For the stored hash 409600 the 12-bit
    // form is 400 and the 10-bit form 100; 400 >> 2 is again 100, so all widths start at slot 252.
    const int shift = kind == hash_kind_10 ? 12 : kind == hash_kind_12 ? 10 : 0;
    // The home slot of the 22-bit hashes that the given hash is the top part of.
    int s = static_cast<int>(((hash >> (12 - shift)) * hash_spread) % hash_table_slots);
    for (int probes = 0; probes < hash_table_slots; ++probes) {
        const HashSlot& slot = table->slots[s];
        if (slot_is_free(slot)) break;
        // A hash too wide for its kind, such as 4096 for 12 bits, matches no slot.
        if (((slot.hash22 & hash22_mask) >> shift) == hash) {
            std::memcpy(out, slot.callsign, hash_slot_callsign_bytes);
            out[hash_slot_callsign_bytes - 1] = '\0';
            return true;
        }
        s = next_slot(s);
    }
    out[0] = '\0';
    return false;
}

void save_callsign(void* context, const char* callsign, uint32_t hash22) {
    if (context != nullptr && callsign != nullptr)
        hash_table_save(static_cast<CallsignHashTable*>(context), callsign, hash22);
}

bool lookup_callsign(void* context, int kind, uint32_t hash, char* out) {
    if (out == nullptr) return false;
    if (context == nullptr) {
        out[0] = '\0';
        return false;
    }
    return hash_table_lookup(static_cast<const CallsignHashTable*>(context), kind, hash, out);
}

CallsignHashOps callsign_ops_of(CallsignHashTable* table) {
    return CallsignHashOps{lookup_callsign, save_callsign, table};
}

const CallsignHashOps library_hash_ops = {lookup_callsign, save_callsign, &callsign_hash_table};

void callsign_table_clear_for_tests() { std::memset(&callsign_hash_table, 0, sizeof callsign_hash_table); }

}  // namespace bft8
