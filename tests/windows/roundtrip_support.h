// What both round-trip programs share: loading a library at run time by file name and binding its
// exports by name (LoadLibraryW and GetProcAddress on Windows, dlopen and dlsym elsewhere), and the
// seeded noise their slots are made of, the same on every platform.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

constexpr int sample_rate = 12000;

// Amplitude of a transmission at snr_db in noise of unit variance, the noise counted in a 2500 Hz
// reference band.
inline double amplitude_for(double snr_db) {
  return std::sqrt(2.0 * 2500.0 / (sample_rate / 2.0) * std::pow(10.0, snr_db / 10.0));
}

}  // namespace roundtrip
