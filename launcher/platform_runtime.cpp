// The C runtime part of the platform interface, shared by every implementation.
#include "platform.h"

#include <cstdarg>
#include <cwchar>

namespace brivane {

int format_bounded(wchar_t* buffer, std::size_t capacity, const wchar_t* format, ...) {
    if (capacity == 0) return -1;
    // Cleared first so that whatever the runtime leaves unwritten on a failure reads as terminators.
    std::wmemset(buffer, L'\0', capacity);
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vswprintf(buffer, capacity, format, arguments);
    va_end(arguments);
    if (written >= 0 && static_cast<std::size_t>(written) < capacity) return written;
    buffer[capacity - 1] = L'\0';
    return -1;
}

}  // namespace brivane
