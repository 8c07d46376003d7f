// Reading the text lines that the decoders write: "%.1f\t%.4f\t%.3f\t%s\n".
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace bft8_test {

struct DecodedLine {
    double snr;
    double seconds;
    double hz;
    std::string hz_field;  // as printed
    std::string text;      // everything after the third tab
};

// Splits complete lines into their fields; a line with fewer than four fields keeps only its text.
inline std::vector<DecodedLine> parse_lines(const std::string& out) {
    std::vector<DecodedLine> lines;
    size_t begin = 0;
    for (size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
        std::string line = out.substr(begin, end - begin);
        std::string field[4];
        size_t pos = 0;
        for (int i = 0; i < 3; ++i) {
            size_t tab = line.find('\t', pos);
            if (tab == std::string::npos) break;
            field[i] = line.substr(pos, tab - pos);
            pos = tab + 1;
        }
        field[3] = line.substr(pos);
        lines.push_back({std::atof(field[0].c_str()), std::atof(field[1].c_str()), std::atof(field[2].c_str()),
                         field[2], field[3]});
    }
    return lines;
}

}  // namespace bft8_test
