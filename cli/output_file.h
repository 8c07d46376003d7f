// Writing a finished file the tool made in memory (audio, a picture) to its path or to standard
// output ("-"), with every failure of the disk or the pipe reported: a full disk must never pass
// for a written file.
#pragma once

#include <cstddef>
#include <string>

namespace bft8_cli {

// Writes size bytes to path ("-": standard output). False with the reason when any write, the
// flush or the close fails; a regular file left half-written is removed.
bool write_whole_file(const std::string& path, const void* data, size_t size, std::string& error);

}  // namespace bft8_cli
