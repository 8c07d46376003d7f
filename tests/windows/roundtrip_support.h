// What both round-trip programs share: loading a library at run time by file name and binding its
// exports by name (LoadLibraryW and GetProcAddress on Windows, dlopen and dlsym elsewhere), and the
// slots they send: the same transmissions in the same seeded noise on every platform.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace roundtrip {

#if defined(_WIN32)
using Library = HMODULE;

inline Library open_library(const char* path) {
    // LoadLibraryW, as the application loads the DLL by its file name.
    wchar_t wide[1024];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1024) == 0) return nullptr;
    return LoadLibraryW(wide);
}

inline void* find_export(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
#else
using Library = void*;

inline Library open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

inline void* find_export(Library library, const char* name) { return dlsym(library, name); }
#endif

// Binds one export and prints "bound <name>"; false, with the reason on stderr, when it is missing.
template <typename Fn>
bool bind(Library library, const char* name, Fn* fn) {
    void* address = find_export(library, name);
    if (address == nullptr) {
        std::fprintf(stderr, "export %s not found\n", name);
        return false;
    }
    std::memcpy(fn, &address, sizeof address);  // function pointers cannot be cast from void* portably
    std::printf("bound\t%s\n", name);
    return true;
}

// Binds each (name, pointer) pair in order, going on past a missing export so that every missing one
// is named; true when all were found.
template <typename... Fn>
bool bind_all(Library library, std::pair<const char*, Fn*>... exports) {
    bool ok = true;
    ((ok = bind(library, exports.first, exports.second) && ok), ...);
    return ok;
}

// Opens the library named by the program's one argument. 0 with *library set, or the exit code to
// stop with: 2 for a wrong command line, 1 when the library does not load (the reason on stderr).
inline int open_argument(int argc, char** argv, const char* program, Library* library) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", program);
        return 2;
    }
    *library = open_library(argv[1]);
    if (*library == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// splitmix64 with Box-Muller normals: the same noise on every platform, up to the last bits of the
// maths library's log and cos.
struct Noise {
    std::uint64_t state;
    double uniform() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }
    double normal() {
        const double u = 1.0 - uniform();  // (0, 1]: log stays finite
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// One transmission of a slot.
struct Signal {
    const char* text;
    float frequency;
    float start_seconds;
    float snr_db;
};

// A slot to send: its length, its transmissions and the seed of its noise.
struct Slot {
    float seconds;
    const Signal* signals;
    int count;
    std::uint64_t seed;
};

inline constexpr Signal ft8_signals[] = {
        {"CQ K1ABC FN42", 812.5f, 0.5f, -10.0f},
        {"W9XYZ K1ABC -11", 1506.0f, 0.62f, -12.0f},
        {"K1ABC W9XYZ R-09", 2203.0f, 0.38f, -8.0f},
};
inline constexpr Signal ft4_signals[] = {
        {"CQ W9XYZ EN37", 1187.5f, 0.5f, -8.0f},
        {"K1ABC W9XYZ RR73", 2012.0f, 0.31f, -6.0f},
};
inline constexpr Slot ft8_slot{15.0f, ft8_signals, 3, 81};
inline constexpr Slot ft4_slot{7.5f, ft4_signals, 2, 43};

constexpr int sample_rate = 12000;

// Amplitude of a transmission at snr_db in noise of unit variance, the noise counted in a 2500 Hz
// reference band.
inline double amplitude_for(double snr_db) {
    return std::sqrt(2.0 * 2500.0 / (sample_rate / 2.0) * std::pow(10.0, snr_db / 10.0));
}

// The slot's unit-variance noise, without its transmissions.
inline std::vector<float> noise_of(const Slot& slot) {
    std::vector<float> samples(static_cast<std::size_t>(slot.seconds * sample_rate));
    Noise noise{slot.seed};
    for (float& s : samples) s = static_cast<float>(noise.normal());
    return samples;
}

// Adds the n samples of a transmission's wave at its SNR and start, the part beyond the slot left out.
inline void add_signal(const Signal& signal, const float* wave, int n, std::vector<float>* samples) {
    const float amplitude = static_cast<float>(amplitude_for(signal.snr_db));
    const int start = static_cast<int>(std::lround(signal.start_seconds * sample_rate));
    const int size = static_cast<int>(samples->size());
    for (int k = 0; k < n; ++k) {
        if (start + k >= 0 && start + k < size) (*samples)[start + k] += amplitude * wave[k];
    }
}

}  // namespace roundtrip
