// The launcher's platform on Linux, for the program brivane: the same launch logic over the POSIX
// system. Paths, the command line and the environment cross this boundary as wide strings converted
// to and from UTF-8 by the C runtime (in a UTF-8 locale), and the Windows folder separator is kept:
// see swap_separators. The message box is written to standard error.
#include "command_line.h"
#include "launch.h"
#include "platform.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brivane {
namespace {

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
HeapArray<T> allocate(std::size_t count) {
    return HeapArray<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

// The one child the launcher starts; its process handle points here. Windows also hands back a
// thread handle, which stands for nothing on this system.
struct Child {
    pid_t pid;
    bool ended;
    bool status_known;
    int status;
};
Child child;
int child_thread;

// main's arguments, from which the command line is rebuilt.
int argument_count;
char** argument_values;

// Windows separates folders with a backslash and allows no slash in a name; Linux the other way
// round. Exchanging the two at this boundary lets the launch logic build its paths with backslashes
// while every name keeps its spelling: a backslash inside a Linux name shows up as a slash, which no
// Windows path can mistake for a separator, and turns back into a backslash on the way out.
void swap_separators(wchar_t* text) {
    for (wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p == L'/') {
            *p = L'\\';
        } else if (*p == L'\\') {
            *p = L'/';
        }
    }
}

// UTF-8 to wide into out, which holds strlen(text) + 1 characters; a byte that starts no valid
// sequence becomes U+FFFD. Returns the position after the terminator.
wchar_t* widen_into(const char* text, wchar_t* out) {
    std::size_t left = std::strlen(text);
    std::mbstate_t state{};
    while (left > 0) {
        wchar_t c = 0;
        std::size_t used = std::mbrtowc(&c, text, left, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) || used == 0) {
            c = L'\uFFFD';
            used = 1;
            state = std::mbstate_t{};
        }
        *out++ = c;
        text += used;
        left -= used;
    }
    *out++ = L'\0';
    return out;
}

// Wide to UTF-8 into out, which holds wcslen(text) * MB_LEN_MAX + 1 bytes; a character with no
// encoding becomes '?'. Returns the position after the terminator.
char* narrow_into(const wchar_t* text, char* out) {
    std::mbstate_t state{};
    for (; *text != L'\0'; ++text) {
        const std::size_t used = std::wcrtomb(out, *text, &state);
        if (used == static_cast<std::size_t>(-1)) {
            *out++ = '?';
            state = std::mbstate_t{};
        } else {
            out += used;
        }
    }
    *out++ = '\0';
    return out;
}

HeapArray<char> to_utf8(const wchar_t* text) {
    HeapArray<char> bytes = allocate<char>(std::wcslen(text) * MB_LEN_MAX + 1);
    if (bytes) narrow_into(text, bytes.get());
    return bytes;
}

// A path of the launch logic as the file system spells it. Null when out of memory.
HeapArray<char> to_native_path(const wchar_t* path) {
    HeapArray<wchar_t> copy = allocate<wchar_t>(std::wcslen(path) + 1);
    if (!copy) return HeapArray<char>();
    std::wcscpy(copy.get(), path);
    swap_separators(copy.get());
    return to_utf8(copy.get());
}

// The command line a Windows program would receive for argv, built once and kept for the life of
// the process, as GetCommandLineW's is. Null when out of memory.
wchar_t* build_command_line() {
    std::size_t bytes = 0;
    for (int i = 0; i < argument_count; ++i) bytes += std::strlen(argument_values[i]) + 1;
    HeapArray<wchar_t> storage = allocate<wchar_t>(bytes);
    HeapArray<wchar_t*> arguments = allocate<wchar_t*>(static_cast<std::size_t>(argument_count));
    if (!storage || !arguments) return nullptr;
    wchar_t* next = storage.get();
    std::size_t length = 0;
    for (int i = 0; i < argument_count; ++i) {
        arguments[i] = next;
        next = widen_into(argument_values[i], next);
        swap_separators(arguments[i]);
        length += 1 + (i == 0 ? quote_program_name(arguments[i], nullptr) : quote_argument(arguments[i], nullptr));
    }
    wchar_t* line = static_cast<wchar_t*>(std::calloc(length + 1, sizeof(wchar_t)));
    if (line == nullptr) return nullptr;
    wchar_t* out = line;
    for (int i = 0; i < argument_count; ++i) {
        if (i > 0) *out++ = L' ';
        out += i == 0 ? quote_program_name(arguments[i], out) : quote_argument(arguments[i], out);
    }
    *out = L'\0';
    return line;
}

// The child's argv: command_line split by the Windows rules, each argument in native spelling in
// bytes, argv terminated by a null pointer. False when out of memory.
struct ChildArguments {
    HeapArray<char> bytes;
    HeapArray<char*> argv;
};

bool child_arguments(const wchar_t* command_line, ChildArguments* out) {
    const std::size_t length = std::wcslen(command_line);
    HeapArray<wchar_t> storage = allocate<wchar_t>(2 * length + 2);
    HeapArray<wchar_t*> split = allocate<wchar_t*>(length + 2);
    if (!storage || !split) return false;
    const std::size_t count = split_command_line(command_line, storage.get(), split.get());
    // The split arguments with their terminators fit in the storage, so this bounds their encoding.
    out->bytes = allocate<char>((2 * length + 2) * MB_LEN_MAX);
    out->argv = allocate<char*>(count + 1);
    if (!out->bytes || !out->argv) return false;
    char* next = out->bytes.get();
    for (std::size_t i = 0; i < count; ++i) {
        swap_separators(split[i]);
        out->argv[i] = next;
        next = narrow_into(split[i], next);
    }
    return true;
}

}  // namespace

std::uint32_t get_module_file_name(wchar_t* buffer, std::uint32_t size) {
    char path[PATH_MAX];
    const ssize_t bytes = readlink("/proc/self/exe", path, sizeof path);
    if (bytes <= 0 || size == 0) return 0;
    if (static_cast<std::size_t>(bytes) == sizeof path) return size;  // cut by readlink itself
    path[bytes] = '\0';
    HeapArray<wchar_t> wide = allocate<wchar_t>(static_cast<std::size_t>(bytes) + 1);
    if (!wide) return 0;
    widen_into(path, wide.get());
    swap_separators(wide.get());
    const std::size_t length = std::wcslen(wide.get());
    const std::size_t kept = length < size ? length : size - 1;
    std::wmemcpy(buffer, wide.get(), kept);
    buffer[kept] = L'\0';
    return length < size ? static_cast<std::uint32_t>(length) : size;
}

std::uint32_t get_file_attributes(const wchar_t* path) {
    constexpr std::uint32_t attribute_directory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
    constexpr std::uint32_t attribute_normal = 0x80;     // FILE_ATTRIBUTE_NORMAL
    HeapArray<char> native = to_native_path(path);
    struct stat status {};
    if (!native || stat(native.get(), &status) != 0) return invalid_file_attributes;
    return S_ISDIR(status.st_mode) ? attribute_directory : attribute_normal;
}

const wchar_t* get_command_line() {
    static const wchar_t* line = build_command_line();
    return line != nullptr ? line : L"";
}

void set_environment_variable(const wchar_t* name, const wchar_t* value) {
    HeapArray<char> native_name = to_utf8(name);
    if (!native_name) return;
    if (value == nullptr) {
        unsetenv(native_name.get());
        return;
    }
    HeapArray<char> native_value = to_utf8(value);
    if (native_value) setenv(native_name.get(), native_value.get(), 1);
}

bool create_process(const wchar_t* application_name, wchar_t* command_line, const wchar_t* current_directory,
                    ProcessInformation* information) {
    HeapArray<char> application = to_native_path(application_name);
    HeapArray<char> directory = to_native_path(current_directory);
    ChildArguments arguments;
    if (!application || !directory || !child_arguments(command_line, &arguments)) return false;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    pid_t pid = 0;
    const bool started = posix_spawn_file_actions_addchdir_np(&actions, directory.get()) == 0 &&
                         posix_spawn(&pid, application.get(), &actions, nullptr, arguments.argv.get(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    child = Child{pid, false, false, 0};
    information->process = &child;
    information->thread = &child_thread;
    return true;
}

void wait_for_single_object(Handle handle) {
    if (handle != &child || child.ended) return;
    int status = 0;
    pid_t result = 0;
    do {
        result = waitpid(child.pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    child.ended = true;
    child.status_known = result == child.pid;
    child.status = status;
}

bool get_exit_code_process(Handle process, std::uint32_t* exit_code) {
    if (process != &child || !child.status_known) return false;
    if (WIFEXITED(child.status)) {
        *exit_code = static_cast<std::uint32_t>(WEXITSTATUS(child.status));
        return true;
    }
    if (WIFSIGNALED(child.status)) {
        // A child killed by a signal reports the code a POSIX shell would give it.
        *exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(child.status));
        return true;
    }
    return false;
}

void close_handle(Handle) {
    // waitpid has already released the child, and the handles own nothing else here.
}

void message_box(const wchar_t* text, const wchar_t* caption, MessageIcon) {
    HeapArray<char> native_caption = to_utf8(caption);
    HeapArray<char> native_text = to_utf8(text);
    if (!native_caption || !native_text) return;
    std::fprintf(stderr, "%s: %s\n", native_caption.get(), native_text.get());
}

}  // namespace brivane

int main(int argc, char** argv) {
    // Every conversion between wide strings and the system's bytes assumes UTF-8.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    brivane::argument_count = argc;
    brivane::argument_values = argv;
    // The system keeps the low eight bits of an exit code.
    return static_cast<int>(brivane::launch() & 0xFFu);
}
