// Scratch files of the tool's fuzz targets: the tool's readers take file names (they pick the reader
// by the name's extension and open the file themselves), so each input is written to a file in a
// private folder made once per process and removed when it ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"

namespace bft8_fuzz {

inline std::string& scratch_folder_name() {
    static std::string name;
    return name;
}

inline void remove_scratch_folder() {
    const std::string& folder = scratch_folder_name();
    if (folder.empty()) return;
    std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
}

// The folder, made on first use under $TMPDIR (else /tmp).
inline const std::string& scratch_folder() {
    std::string& folder = scratch_folder_name();
    if (!folder.empty()) return folder;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/bft8-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) fail("cannot make a scratch folder");
    folder = pattern;
    std::atexit(remove_scratch_folder);
    return folder;
}

// Writes bytes to name inside the scratch folder and returns the file's path.
inline std::string scratch_file(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = scratch_folder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write a scratch file");
    if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write a scratch file");
    std::fclose(f);
    return path;
}

}  // namespace bft8_fuzz
