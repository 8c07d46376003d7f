// The growing structs of bft8x.h: which sizes name a layout this library can read or write, and how
// the fields a caller's layout holds are copied between its struct and the library's own.
#pragma once

#include "bft8x.h"

namespace bft8 {

enum class GrowingStruct { config, decode_info, text_info };

// Bytes of the library's own layout of a struct (sizeof in this build).
int own_layout_size(GrowingStruct kind);

// Whether size names a layout of the struct: no smaller than its first layout, no larger than the
// library's own, and not ending inside a field.
bool layout_known(GrowingStruct kind, int size);

// Copies the bytes of `own` (the library's layout) that the caller's layout of `size` bytes holds
// into `caller`, past its size field, which stays as the caller set it. size must be known.
void layout_deliver(const void* own, void* caller, int size);

// Copies the fields of the caller's struct (size bytes, known) over `own`, whose other fields keep
// the values they have (the defaults), and sets own's size field to the library's own size.
void layout_read(const void* caller, int size, void* own, GrowingStruct kind);

}  // namespace bft8
