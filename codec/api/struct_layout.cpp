/*
 * Decides which struct sizes a caller may pass and copies the growing structs between the caller's
 * layout and the library's. Each struct has a table of field offsets and sizes, checked at compile
 * time against its sizeof, and layout_of picks the table for a kind. A size has to pass
 * layout_known before it reaches layout_read or layout_deliver, because both copy as many bytes as
 * it says.
 */
#include "struct_layout.h"

#include <cstddef>
#include <cstring>

namespace bft8 {

namespace {

// Byte position and length of one member, enough to tell whether a size cuts through it.
struct Field {
    size_t offset, size;
};

#define BFT8X_FIELD(type, member) \
    Field { offsetof(type, member), sizeof(type::member) }

// Every field of each struct in order. A field appended to a struct in bft8x.h is appended here (the
// static_asserts below catch a table that misses one), so that a size ending inside it is refused;
// the library then fills it in its own struct, which reaches a caller only as far as its size. The
// first layout of each, that of bft8x 2.0, never moves: programs built against it keep working.
constexpr Field config_fields[] = {
        BFT8X_FIELD(bft8x_config, size),        BFT8X_FIELD(bft8x_config, protocol),
        BFT8X_FIELD(bft8x_config, sample_rate), BFT8X_FIELD(bft8x_config, freq_min),
        BFT8X_FIELD(bft8x_config, freq_max),    BFT8X_FIELD(bft8x_config, decoder),
        BFT8X_FIELD(bft8x_config, effort),      BFT8X_FIELD(bft8x_config, start_time),
        BFT8X_FIELD(bft8x_config, passes),      BFT8X_FIELD(bft8x_config, time_budget_ms),
        BFT8X_FIELD(bft8x_config, predictions),
};
// Ends behind time_budget_ms, so a caller whose struct stops before predictions is still accepted.
constexpr size_t config_first_layout = offsetof(bft8x_config, time_budget_ms) + sizeof(int);

constexpr Field decode_info_fields[] = {
        BFT8X_FIELD(bft8x_decode_info, size),
        BFT8X_FIELD(bft8x_decode_info, passes),
        BFT8X_FIELD(bft8x_decode_info, candidates),
        BFT8X_FIELD(bft8x_decode_info, out_of_time),
        BFT8X_FIELD(bft8x_decode_info, truncated),
        BFT8X_FIELD(bft8x_decode_info, blanked),
        BFT8X_FIELD(bft8x_decode_info, dc_removed),
        BFT8X_FIELD(bft8x_decode_info, gain_log2),
        BFT8X_FIELD(bft8x_decode_info, short_of_memory),
};
// Ends behind truncated; the fields from blanked on are later additions that a caller's size may
// leave out.
constexpr size_t decode_info_first_layout = offsetof(bft8x_decode_info, truncated) + sizeof(int);

constexpr Field text_info_fields[] = {
        BFT8X_FIELD(bft8x_text_info, size),
        BFT8X_FIELD(bft8x_text_info, i3),
        BFT8X_FIELD(bft8x_text_info, n3),
        BFT8X_FIELD(bft8x_text_info, received),
        BFT8X_FIELD(bft8x_text_info, words),
        BFT8X_FIELD(bft8x_text_info, word),
        BFT8X_FIELD(bft8x_text_info, call_fault),
        BFT8X_FIELD(bft8x_text_info, call_char),
        BFT8X_FIELD(bft8x_text_info, free_text_fault),
        BFT8X_FIELD(bft8x_text_info, free_text_char),
};
// Runs through the last field of the table, so here no listed field may be left out.
constexpr size_t text_info_first_layout = offsetof(bft8x_text_info, free_text_char) + sizeof(int);

#undef BFT8X_FIELD

struct Layout {
    const Field* fields;
    size_t count;
    size_t first;  // bytes of the first layout
    size_t own;    // bytes of the library's layout
};

// The count is deduced from the array, so it cannot drift from the table when a field is appended.
template <size_t n>
constexpr Layout layout(const Field (&fields)[n], size_t first, size_t own) {
    return {fields, n, first, own};
}

// A table that misses an appended field would let a size ending inside it through.
template <size_t n>
constexpr bool covers(const Field (&fields)[n], size_t own, size_t alignment) {
    // Rounds the end of the last field up to the struct's alignment, which must give its sizeof. A
    // last field ending at byte 44 with alignment 8 gives (44 + 7) / 8 * 8 = 48.
    const size_t end = fields[n - 1].offset + fields[n - 1].size;
    return (end + alignment - 1) / alignment * alignment == own;
}
static_assert(covers(config_fields, sizeof(bft8x_config), alignof(bft8x_config)), "every config field listed");
static_assert(covers(decode_info_fields, sizeof(bft8x_decode_info), alignof(bft8x_decode_info)),
              "every decode info field listed");
static_assert(covers(text_info_fields, sizeof(bft8x_text_info), alignof(bft8x_text_info)),
              "every text info field listed");

// config leaves the switch for the final return, so the function yields a layout whatever value it
// is given.
Layout layout_of(GrowingStruct kind) {
    switch (kind) {
        case GrowingStruct::decode_info:
            return layout(decode_info_fields, decode_info_first_layout, sizeof(bft8x_decode_info));
        case GrowingStruct::text_info: return layout(text_info_fields, text_info_first_layout, sizeof(bft8x_text_info));
        case GrowingStruct::config: break;
    }
    return layout(config_fields, config_first_layout, sizeof(bft8x_config));
}

}  // namespace

int own_layout_size(GrowingStruct kind) { return static_cast<int>(layout_of(kind).own); }

bool layout_known(GrowingStruct kind, int size) {
    const Layout l = layout_of(kind);
    if (size < 0 || static_cast<size_t>(size) < l.first || static_cast<size_t>(size) > l.own) return false;
    for (size_t i = 0; i < l.count; ++i) {
        const Field& f = l.fields[i];
        // Both comparisons are strict because a size may end right before or right after a field.
        // For a 4-byte field at offset 40, sizes 40 (field absent) and 44 (field whole) pass,
        // while 41 to 43 are refused.
        if (f.offset < static_cast<size_t>(size) && static_cast<size_t>(size) < f.offset + f.size) return false;
    }
    return true;
}

// Both pointers skip the leading int, the size field. size must be at least sizeof(int) or the
// subtraction wraps to a huge count; a size accepted by layout_known is. Nothing past size bytes
// of the caller's struct is written.
void layout_deliver(const void* own, void* caller, int size) {
    std::memcpy(static_cast<char*>(caller) + sizeof(int), static_cast<const char*>(own) + sizeof(int),
                static_cast<size_t>(size) - sizeof(int));
}

// own must hold its defaults before the call, since the bytes past size are left as they are.
void layout_read(const void* caller, int size, void* own, GrowingStruct kind) {
    std::memcpy(own, caller, static_cast<size_t>(size));
    const int own_size = own_layout_size(kind);
    // Must follow the copy, which has just put the caller's size into own's first field.
    std::memcpy(own, &own_size, sizeof own_size);
}

}  // namespace bft8

static_assert(offsetof(bft8x_config, size) == 0 && offsetof(bft8x_decode_info, size) == 0 &&
                      offsetof(bft8x_text_info, size) == 0,
              "a growing struct's size comes first, where every layout has it");

// The record has no field table, so its plain sizeof is returned; an unknown selector gives the
// argument error instead of a size.
extern "C" BFT8X_EXPORT int bft8x_struct_size(int which) {
    switch (which) {
        case BFT8X_STRUCT_CONFIG: return bft8::own_layout_size(bft8::GrowingStruct::config);
        case BFT8X_STRUCT_DECODE_INFO: return bft8::own_layout_size(bft8::GrowingStruct::decode_info);
        case BFT8X_STRUCT_TEXT_INFO: return bft8::own_layout_size(bft8::GrowingStruct::text_info);
        case BFT8X_STRUCT_RECORD: return static_cast<int>(sizeof(bft8x_record));
        default: return BFT8X_E_ARGUMENT;
    }
}
