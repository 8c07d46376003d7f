// An array on the heap for the working memory of one call, released when it goes out of scope.
// data is null when the memory could not be obtained (also when count x sizeof(T) overflows); callers
// check it and fail the way their export documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace bft8 {

enum class HeapFill { zero, none };  // none: for buffers that the caller fills completely at once

template <typename T>
struct HeapArray {
    T* data;

    explicit HeapArray(size_t count, HeapFill fill = HeapFill::zero)
        : data(static_cast<T*>(fill == HeapFill::zero          ? std::calloc(count, sizeof(T))
                               : count <= SIZE_MAX / sizeof(T) ? std::malloc(count * sizeof(T))
                                                               : nullptr)) {}
    ~HeapArray() { std::free(data); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
};

}  // namespace bft8
