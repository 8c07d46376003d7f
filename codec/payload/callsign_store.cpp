/*
 * Keeps a bounded set of callsigns with their 22-bit hashes and gives a callsign back for a 22-,
 * 12- or 10-bit hash when exactly one stored entry has it. Entries sit in one array and refer to
 * each other by index: a doubly linked list orders them by when they were last saved, and a singly
 * linked chain joins those of equal 22-bit hash. An open-addressed map leads to the chains, and
 * two directly indexed tables count the shorter hashes. Each save or eviction must update all of
 * these together.
 */
#include "callsign_store.h"

#include <cstdlib>
#include <cstring>

namespace bft8 {

namespace {

constexpr uint32_t hash22_mask = (1u << 22) - 1;
constexpr int by12_size = 1 << 12;
constexpr int by10_size = 1 << 10;
constexpr int32_t none = -1;

// A power of two at least twice the capacity, such as 2048 for 1000. At least half the buckets
// therefore stay free, which is what ends the probe loops.
uint32_t bucket_count_for(int capacity) {
    uint32_t count = 2;
    while (count < 2u * static_cast<uint32_t>(capacity)) count *= 2;
    return count;
}

// Fibonacci hashing: the top bits of the product, so that hashes differing in any bits spread over
// the whole map.
uint32_t home_bucket(const CallsignStore* store, uint32_t hash22) {
    const uint64_t mixed = static_cast<uint32_t>(hash22 * 0x9E3779B1u);
    // Multiplying by the bucket count and shifting by 32 keeps the top bits of the product: hash 1
    // with 8 buckets has its home at 4.
    return static_cast<uint32_t>((mixed * (static_cast<uint64_t>(store->bucket_mask) + 1)) >> 32);
}

// The bucket of hash22, or the free bucket where it would go.
uint32_t find_bucket(const CallsignStore* store, uint32_t hash22) {
    uint32_t b = home_bucket(store, hash22);
    while (store->buckets[b].head != none && store->buckets[b].hash22 != hash22) b = (b + 1) & store->bucket_mask;
    return b;
}

// Frees bucket b and moves later buckets of its probe run back, so that no search stops early.
void free_bucket(CallsignStore* store, uint32_t b) {
    const uint32_t mask = store->bucket_mask;
    uint32_t hole = b;
    for (uint32_t j = (b + 1) & mask; store->buckets[j].head != none; j = (j + 1) & mask) {
        // With mask 7, hole 6 and j 0 the distance is 2: an entry with home 7 gives 0 and stays,
        // one with home 6 gives 7 and moves.
        const uint32_t home = home_bucket(store, store->buckets[j].hash22);
        // The entry at j may fill the hole when its home does not lie cyclically in (hole, j].
        const bool home_after_hole = ((home - hole - 1) & mask) < ((j - hole) & mask);
        if (home_after_hole) continue;
        store->buckets[hole] = store->buckets[j];
        hole = j;
    }
    // Only the head marks a bucket as free; its hash and count stay stale until remember sets them
    // again.
    store->buckets[hole].head = none;
}

// The XOR of the indices needs no list of members: entries 5 and 9 give 12, and removing 5 leaves
// 9. It names an entry only while the count is 1.
void count_add(CallsignHashCount* count, int32_t e) {
    count->count += 1;
    count->indices ^= static_cast<uint32_t>(e);
}

void count_remove(CallsignHashCount* count, int32_t e) {
    count->count -= 1;
    count->indices ^= static_cast<uint32_t>(e);
}

void unlink_heard(CallsignStore* store, int32_t e) {
    CallsignStoreEntry& entry = store->entries[e];
    if (entry.newer != none)
        store->entries[entry.newer].older = entry.older;
    else
        store->newest = entry.older;
    if (entry.older != none)
        store->entries[entry.older].newer = entry.newer;
    else
        store->oldest = entry.newer;
    entry.newer = entry.older = none;
}

void link_newest(CallsignStore* store, int32_t e) {
    CallsignStoreEntry& entry = store->entries[e];
    entry.newer = none;
    entry.older = store->newest;
    if (store->newest != none) store->entries[store->newest].newer = e;
    store->newest = e;
    if (store->oldest == none) store->oldest = e;
}

// Takes e, which must be stored, out of the list, its chain and both tables. The slot keeps its
// contents for the caller to overwrite.
void forget(CallsignStore* store, int32_t e) {
    CallsignStoreEntry& entry = store->entries[e];
    unlink_heard(store, e);
    const uint32_t b = find_bucket(store, entry.hash22);
    CallsignBucket& bucket = store->buckets[b];
    if (bucket.head == e) {
        bucket.head = entry.next_same;
    } else {
        int32_t p = bucket.head;
        while (store->entries[p].next_same != e) p = store->entries[p].next_same;
        store->entries[p].next_same = entry.next_same;
    }
    bucket.count -= 1;
    // The bucket reference must not be used after this, since another hash's bucket may have been
    // moved into its place.
    if (bucket.count == 0) free_bucket(store, b);
    // The shorter hashes are the top bits of the 22-bit one: 0x2ABCDE counts under 0xAAF in by12
    // and 0x2AB in by10.
    count_remove(&store->by12[entry.hash22 >> 10], e);
    count_remove(&store->by10[entry.hash22 >> 12], e);
}

// Fills slot e, which must be in no list or chain. The callsign must be padded with zeros to its
// full length, because saves compare all its bytes.
void remember(CallsignStore* store, int32_t e, const char cut[hash_slot_callsign_bytes], uint32_t hash22) {
    CallsignStoreEntry& entry = store->entries[e];
    std::memcpy(entry.callsign, cut, hash_slot_callsign_bytes);
    entry.hash22 = hash22;
    link_newest(store, e);
    const uint32_t b = find_bucket(store, hash22);
    CallsignBucket& bucket = store->buckets[b];
    if (bucket.head == none) {
        bucket.hash22 = hash22;
        bucket.count = 0;
    }
    entry.next_same = bucket.head;
    bucket.head = e;
    bucket.count += 1;
    count_add(&store->by12[hash22 >> 10], e);
    count_add(&store->by10[hash22 >> 12], e);
}

bool lookup_in_store(void* store, int kind, uint32_t hash, char* out) {
    return callsign_store_lookup(static_cast<const CallsignStore*>(store), kind, hash, out);
}

void save_in_store(void* store, const char* callsign, uint32_t hash22) {
    callsign_store_save(static_cast<CallsignStore*>(store), callsign, hash22);
}

// Copies the full fixed length, so out must have room for hash_slot_callsign_bytes however short
// the callsign is.
bool copy_out(const CallsignStore* store, uint32_t e, char* out) {
    std::memcpy(out, store->entries[e].callsign, hash_slot_callsign_bytes);
    return true;
}

}  // namespace

// Size of the four arrays that callsign_store_init allocates, or 0 for a capacity it would refuse.
size_t callsign_store_bytes(int capacity) {
    if (capacity < callsign_store_min_capacity || capacity > callsign_store_max_capacity) return 0;
    return static_cast<size_t>(capacity) * sizeof(CallsignStoreEntry) +
           static_cast<size_t>(bucket_count_for(capacity)) * sizeof(CallsignBucket) +
           static_cast<size_t>(by12_size + by10_size) * sizeof(CallsignHashCount);
}

// Overwrites the pointers without freeing them, so a store that already holds memory must be
// released first.
bool callsign_store_init(CallsignStore* store, int capacity) {
    *store = CallsignStore{};
    store->newest = store->oldest = none;
    if (capacity < callsign_store_min_capacity || capacity > callsign_store_max_capacity) return false;
    const uint32_t buckets = bucket_count_for(capacity);
    store->entries = static_cast<CallsignStoreEntry*>(std::malloc(capacity * sizeof(CallsignStoreEntry)));
    store->buckets = static_cast<CallsignBucket*>(std::malloc(buckets * sizeof(CallsignBucket)));
    // Zeroed memory is the right start here: no members, and an XOR of nothing.
    store->by12 = static_cast<CallsignHashCount*>(std::calloc(by12_size, sizeof(CallsignHashCount)));
    store->by10 = static_cast<CallsignHashCount*>(std::calloc(by10_size, sizeof(CallsignHashCount)));
    if (!store->entries || !store->buckets || !store->by12 || !store->by10) {
        // Frees whichever allocations succeeded; free ignores the null ones.
        callsign_store_release(store);
        return false;
    }
    for (uint32_t b = 0; b < buckets; ++b) store->buckets[b] = CallsignBucket{0, none, 0};
    store->bucket_mask = buckets - 1;
    store->capacity = capacity;
    return true;
}

void callsign_store_release(CallsignStore* store) {
    std::free(store->entries);
    std::free(store->buckets);
    std::free(store->by12);
    std::free(store->by10);
    *store = CallsignStore{};
    store->newest = store->oldest = none;
}

void callsign_store_save(CallsignStore* store, const char* callsign, uint32_t hash22) {
    if (store->entries == nullptr || callsign == nullptr || callsign[0] == '\0') return;
    // Higher bits would index past the ends of by12 and by10.
    hash22 &= hash22_mask;
    // The zero fill and the shortened copy leave a terminated callsign; longer ones are cut, and
    // two that agree up to the cut count as the same.
    char cut[hash_slot_callsign_bytes] = {};
    std::strncpy(cut, callsign, hash_slot_callsign_bytes - 1);

    for (int32_t e = store->buckets[find_bucket(store, hash22)].head; e != none; e = store->entries[e].next_same) {
        if (std::memcmp(store->entries[e].callsign, cut, hash_slot_callsign_bytes) == 0) {
            // A callsign saved again under the same hash only becomes the newest; chains and
            // counts already include it.
            unlink_heard(store, e);
            link_newest(store, e);
            return;
        }
    }
    int32_t e = store->size;
    if (store->size < store->capacity) {
        store->size += 1;
    } else {
        // When full, the callsign saved longest ago gives up its slot and size stays at capacity.
        e = store->oldest;
        forget(store, e);
    }
    // The bucket is searched for anew in here, because forget may have moved buckets since the
    // search above.
    remember(store, e, cut, hash22);
}

// On failure out holds an empty string, unless it is null. A hash shared by several entries fails
// just like an unknown one, rather than returning one of them.
bool callsign_store_lookup(const CallsignStore* store, int kind, uint32_t hash, char* out) {
    if (out == nullptr) return false;
    out[0] = '\0';
    if (store->entries == nullptr) return false;
    if (kind == hash_kind_12) {
        if (hash >= by12_size || store->by12[hash].count != 1) return false;
        return copy_out(store, store->by12[hash].indices, out);
    }
    if (kind == hash_kind_10) {
        if (hash >= by10_size || store->by10[hash].count != 1) return false;
        return copy_out(store, store->by10[hash].indices, out);
    }
    // Any kind other than the 12- and 10-bit ones is treated as the full 22-bit hash.
    if (hash > hash22_mask) return false;
    const CallsignBucket& bucket = store->buckets[find_bucket(store, hash)];
    if (bucket.head == none || bucket.count != 1) return false;
    return copy_out(store, static_cast<uint32_t>(bucket.head), out);
}

// Tells whether a stored callsign other than this one shares its 10-bit hash. That covers the
// longer hashes too, since equal 12- or 22-bit hashes have equal top 10 bits. With two or more
// entries there it answers true without comparing.
bool callsign_store_collides(const CallsignStore* store, const char* callsign, uint32_t hash22) {
    if (store->entries == nullptr || callsign == nullptr) return false;
    const CallsignHashCount& same10 = store->by10[(hash22 & hash22_mask) >> 12];
    if (same10.count == 0) return false;
    if (same10.count > 1) return true;
    // Compares only as many characters as a save keeps, so a long callsign matches its own cut
    // copy.
    return std::strncmp(store->entries[same10.indices].callsign, callsign, hash_slot_callsign_bytes - 1) != 0;
}

// The result holds the plain pointer, so the store must stay at its address for as long as the
// operations are used.
CallsignHashOps callsign_store_ops(CallsignStore* store) {
    return CallsignHashOps{lookup_in_store, save_in_store, store};
}

}  // namespace bft8
