// Keeping the best few of a stream of scored items without sorting them all.
#pragma once

#include <algorithm>

namespace bft8 {

// Offers item to best[0..count), a heap of at most limit items whose root is the worst kept
// (before(a, b): a ranks before b). Returns the new count. sort_heap(best, best + count, before)
// then puts them best first.
template <class T, class Before>
int keep_best(T* best, int count, int limit, const T& item, Before before) {
    if (count < limit) {
        best[count++] = item;
        std::push_heap(best, best + count, before);
    } else if (count > 0 && before(item, best[0])) {
        std::pop_heap(best, best + count, before);
        best[count - 1] = item;
        std::push_heap(best, best + count, before);
    }
    return count;
}

}  // namespace bft8
