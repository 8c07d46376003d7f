#include "command_line.h"

namespace brivane {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// True when text is empty or holds a blank, or, with quotes_count, a double quote.
bool needs_quotes(const wchar_t* text, bool quotes_count) {
    if (*text == L'\0') return true;
    for (const wchar_t* p = text; *p != L'\0'; ++p)
        if (is_blank(*p) || (quotes_count && *p == L'"')) return true;
    return false;
}

// Stores c at out[length] unless only measuring, and counts it.
void put(wchar_t* out, std::size_t& length, wchar_t c) {
    if (out != nullptr) out[length] = c;
    ++length;
}

void put_backslashes(wchar_t* out, std::size_t& length, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) put(out, length, L'\\');
}

}  // namespace

std::size_t quote_program_name(const wchar_t* name, wchar_t* out) {
    std::size_t length = 0;
    const bool quoted = needs_quotes(name, false);
    if (quoted) put(out, length, L'"');
    for (const wchar_t* p = name; *p != L'\0'; ++p)
        if (*p != L'"') put(out, length, *p);
    if (quoted) put(out, length, L'"');
    return length;
}

std::size_t quote_argument(const wchar_t* argument, wchar_t* out) {
    std::size_t length = 0;
    if (!needs_quotes(argument, true)) {
        for (const wchar_t* p = argument; *p != L'\0'; ++p) put(out, length, *p);
        return length;
    }
    put(out, length, L'"');
    const wchar_t* p = argument;
    for (;;) {
        std::size_t backslashes = 0;
        while (*p == L'\\') {
            ++backslashes;
            ++p;
        }
        if (*p == L'\0') {
            // Doubled so that the closing quote stays a closing quote.
            put_backslashes(out, length, 2 * backslashes);
            break;
        }
        if (*p == L'"') {
            put_backslashes(out, length, 2 * backslashes + 1);
        } else {
            put_backslashes(out, length, backslashes);
        }
        put(out, length, *p);
        ++p;
    }
    put(out, length, L'"');
    return length;
}

std::size_t split_command_line(const wchar_t* command_line, wchar_t* storage, wchar_t** arguments) {
    const wchar_t* p = command_line;
    wchar_t* out = storage;
    std::size_t count = 0;

    arguments[count++] = out;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') *out++ = *p++;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && !is_blank(*p)) *out++ = *p++;
    }
    *out++ = L'\0';

    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == L'\0') break;
        arguments[count++] = out;
        bool quoted = false;
        while (*p != L'\0' && (quoted || !is_blank(*p))) {
            std::size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p != L'"') {
                for (std::size_t i = 0; i < backslashes; ++i) *out++ = L'\\';
                if (*p != L'\0' && (quoted || !is_blank(*p))) *out++ = *p++;
                continue;
            }
            for (std::size_t i = 0; i < backslashes / 2; ++i) *out++ = L'\\';
            if (backslashes % 2 == 1) {
                *out++ = L'"';
            } else if (quoted && p[1] == L'"') {
                *out++ = L'"';
                ++p;
            } else {
                quoted = !quoted;
            }
            ++p;
        }
        *out++ = L'\0';
    }
    arguments[count] = nullptr;
    return count;
}

}  // namespace brivane
