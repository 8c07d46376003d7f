// A large callsign store for receivers that run for days: it remembers up to a capacity fixed at
// init (100,000 and more), forgets the least recently heard callsign when full, and names a callsign
// for a hash only when exactly one remembered callsign has that hash. Where two remembered callsigns
// share the 10-, 12- or 22-bit hash being looked up, the lookup fails and the unpacker shows "<...>"
// rather than guessing (the six exports' first-found table in callsign_table.h keeps its own rule).
//
// Save and lookup take constant time: the entries sit in one heap array linked from newest to oldest
// heard; a hash map keyed by the 22-bit hash chains the entries of each hash; two direct tables count
// the entries of each 12- and 10-bit hash and keep the exclusive-or of their indices, which is the
// one entry itself whenever the count is one. All memory is obtained at init and released explicitly;
// nothing allocates afterwards. Not safe for concurrent use: one store per decoder object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callsign_table.h"

namespace bft8 {

constexpr int callsign_store_min_capacity = 1;
constexpr int callsign_store_max_capacity = 1 << 24;

struct CallsignStoreEntry {
    char callsign[hash_slot_callsign_bytes];  // at most 11 characters and a NUL
    uint32_t hash22;
    int32_t newer;  // neighbours in the heard order; -1 past the newest or the oldest
    int32_t older;
    int32_t next_same;  // next entry with the same 22-bit hash; -1 at the end
};

struct CallsignHashCount {
    uint32_t count;    // entries whose hash of this width has this value
    uint32_t indices;  // exclusive-or of their entry indices
};

struct CallsignBucket {
    uint32_t hash22;
    int32_t head;    // first entry with this hash; -1 marks a free bucket
    uint32_t count;  // entries with this hash
};

struct CallsignStore {
    int capacity;
    int size;
    int32_t newest;
    int32_t oldest;
    CallsignStoreEntry* entries;  // capacity entries, the first `size` in use
    CallsignBucket* buckets;      // bucket_mask + 1 buckets, open addressing with linear probing
    uint32_t bucket_mask;
    CallsignHashCount* by12;  // 4096 counts
    CallsignHashCount* by10;  // 1024 counts
};

// Bytes a store of this capacity obtains (0 for a capacity outside the limits).
size_t callsign_store_bytes(int capacity);

// Obtains the memory of an empty store for `capacity` callsigns. False, with the store empty and safe
// to release, for a capacity outside callsign_store_min_capacity..callsign_store_max_capacity or when
// memory cannot be obtained.
bool callsign_store_init(CallsignStore* store, int capacity);

// Frees everything init obtained; the store is left empty (saving then does nothing, lookups fail).
void callsign_store_release(CallsignStore* store);

// Remembers callsign (cut to 11 characters) under hash22 (low 22 bits) as the most recently heard.
// A callsign already remembered under that hash is moved to the front; a full store first forgets
// its least recently heard entry. A null or empty callsign, or an empty store, does nothing.
void callsign_store_save(CallsignStore* store, const char* callsign, uint32_t hash22);

// The one remembered callsign whose hash of width `kind` (HashKind; any other value acts as
// hash_kind_22) equals hash: written to out (12 bytes), true. False with out made empty when no
// callsign or more than one has that hash, or hash does not fit the width; false when out is null.
// Lookups change nothing.
bool callsign_store_lookup(const CallsignStore* store, int kind, uint32_t hash, char* out);

// Whether a remembered callsign other than `callsign` shares its 22-, 12- or 10-bit hash (hash22,
// low 22 bits): the one test of all three widths, since the shorter hashes are the longer one's top
// bits. Learning `callsign` would then make a hash that names one callsign today name none.
bool callsign_store_collides(const CallsignStore* store, const char* callsign, uint32_t hash22);

// The packer's and unpacker's pair bound to one store.
CallsignHashOps callsign_store_ops(CallsignStore* store);

}  // namespace bft8
