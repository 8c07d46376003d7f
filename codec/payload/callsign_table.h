// The table of callsigns seen, and the pair of callbacks through which the packer and the unpacker
// reach it. A message can carry a callsign as a 22- or 12-bit hash; the table lets the receiving side
// show such a callsign in full once it has met the full form. Each context owns one table; the
// callbacks carry a pointer to it, so two contexts never share one.
#pragma once

#include <cstdint>

namespace bft8 {

// Which width of hash a lookup is given; any other value acts as hash_kind_22.
enum HashKind : int { hash_kind_22 = 0, hash_kind_12 = 1, hash_kind_10 = 2 };

// Lookup first, save second, then what they reach: the only indirection of the payload code. Either
// function pointer may be null, and then that operation is skipped.
struct CallsignHashOps {
    bool (*lookup_callsign)(void* context, int kind, uint32_t hash, char* out);  // out: at least 12 bytes
    void (*save_callsign)(void* context, const char* callsign, uint32_t hash22);
    void* context;  // handed to both
};

constexpr int hash_table_slots = 1024;
constexpr int hash_slot_callsign_bytes = 12;  // at most 11 characters and a NUL

struct HashSlot {
    char callsign[hash_slot_callsign_bytes];  // zero-filled; an empty text marks a free slot
    uint32_t hash22;                          // only the low 22 bits take part in comparisons
};

struct CallsignHashTable {
    HashSlot slots[hash_table_slots];
};

// The slot where the search for a hash starts: (hash10 * 23) mod 1024, shared by all three widths
// of one callsign's hash. The multiplier spreads neighbouring hashes over the table.
int hash_home_slot(uint32_t hash22);

// Remembers callsign (cut to 11 characters) under hash22 (low 22 bits). Probes linearly from the
// home slot; a callsign already there under the same hash is kept once. A full table replaces the
// entry in the callsign's home slot.
void hash_table_save(CallsignHashTable* table, const char* callsign, uint32_t hash22);

// Finds the first callsign on the probe path whose hash of the given width equals hash. Writes it
// to out (12 bytes) and returns true, or makes out empty and returns false.
bool hash_table_lookup(const CallsignHashTable* table, int kind, uint32_t hash, char* out);

// hash_table_save and hash_table_lookup on the CallsignHashTable that context points to; null
// arguments do nothing (out is made empty when it is given).
void save_callsign(void* context, const char* callsign, uint32_t hash22);
bool lookup_callsign(void* context, int kind, uint32_t hash, char* out);

// The pair bound to one table.
CallsignHashOps callsign_ops_of(CallsignHashTable* table);

// The table of the six exports' default context: empty when the library is loaded and never
// cleared by the library.
extern CallsignHashTable callsign_hash_table;

// The pair bound to callsign_hash_table, which every one of the six exports passes.
extern const CallsignHashOps library_hash_ops;

// TEST ONLY: empties callsign_hash_table so that a test starts from the state the library is
// loaded in. Production code never calls it: the table lives as long as the process.
void callsign_table_clear_for_tests();

}  // namespace bft8
