// A caller's output buffer between two guard zones, for tests and fuzz targets that check that an
// export writes nothing outside the buffer it was given.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace bft8_test {

// `count` elements (none when count < 1) between two guard zones; every element starts as the
// marker, which the library has no reason to write.
template <typename T>
struct GuardedBuffer {
    static constexpr size_t guard = 64;
    std::vector<T> all;
    size_t count;
    T marker;

    GuardedBuffer(long long n, T mark) : count(n > 0 ? static_cast<size_t>(n) : 0), marker(mark) {
        all.assign(count + 2 * guard, mark);
    }
    T* data() { return all.data() + guard; }
    bool guards_intact() const { return changed(0, guard) == 0 && changed(guard + count, all.size()) == 0; }
    bool untouched() const { return changed(0, all.size()) == 0; }
    // The number of elements in [from, to) that no longer hold the marker (compared bytewise, so a
    // NaN marker works too).
    size_t changed(size_t from, size_t to) const {
        size_t n = 0;
        for (size_t i = from; i < to; ++i) n += std::memcmp(&all[i], &marker, sizeof(T)) != 0;
        return n;
    }
};

}  // namespace bft8_test
