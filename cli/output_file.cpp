/*
 * Writes a buffer in one fwrite and keeps the errno of the first step that fails, since later
 * calls may change it. Buffered data can fail as late as the flush or the close, so both count
 * towards the result.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bft8_cli {

bool write_whole_file(const std::string& path, const void* data, size_t size, std::string& error) {
    const bool to_stdout = path == "-";
    std::FILE* out = to_stdout ? stdout : std::fopen(path.c_str(), "wb");
    if (!out) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(data, 1, size, out) == size;
    int saved = ok ? 0 : errno;
    if (to_stdout) {
        if (std::fflush(out) != 0 && ok) ok = false, saved = errno;
        // Reported here with the file's own message, not again as a failure of standard output.
        if (!ok) std::clearerr(out);
    } else if (std::fclose(out) != 0 && ok) {
        ok = false, saved = errno;
    }
    if (ok) return true;
    error = std::strerror(saved);
    struct stat st {};
    // Only a regular file is unlinked, so a device or pipe given as the path stays in place.
    if (!to_stdout && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    return false;
}

}  // namespace bft8_cli
