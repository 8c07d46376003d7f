// Reading the lines of bft8_decode2: "%.1f\t%.4f\t%.3f\t%s%s\n" with an optional a-priori marker.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace bft8_test {

struct Decode2Line {
    double snr;
    double seconds;
    double hz;
    std::string text;
    std::string marker;  // "", "a1", "a2" or "a3"
};

inline std::vector<std::string> split_on(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
        parts.push_back(s.substr(start, at - start));
    parts.push_back(s.substr(start));
    return parts;
}

// The complete lines of out; a line that does not have four or five fields comes back with only its
// whole text, so that a test comparing texts notices it.
inline std::vector<Decode2Line> parse_decode2(const std::string& out) {
    std::vector<Decode2Line> lines;
    size_t begin = 0;
    for (size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
        std::vector<std::string> f = split_on(out.substr(begin, end - begin), '\t');
        if (f.size() != 4 && f.size() != 5) {
            lines.push_back({0, 0, 0, out.substr(begin, end - begin), "?"});
            continue;
        }
        lines.push_back({std::atof(f[0].c_str()), std::atof(f[1].c_str()), std::atof(f[2].c_str()), f[3],
                         f.size() == 5 ? f[4] : ""});
    }
    return lines;
}

}  // namespace bft8_test
