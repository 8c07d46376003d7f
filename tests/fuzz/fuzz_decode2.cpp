// bft8_decode2 with arbitrary audio, lengths, callsigns (null, empty, long, lower case, bytes of 0x80
// and above), depths, output sizes and both settings. The settings are set from every input, so a
// run does not depend on the inputs before it. Checks the output against the result and the
// a-priori markers against the callsigns, the guard bytes around out, and that the audio is only read.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bft8.h"
#include "fuzz_audio.h"
#include "fuzz_input.h"

using bft8_fuzz::Guarded;
using bft8_fuzz::Reader;

namespace {

// Depth 3 costs many times depth 1 (up to 400 candidates, eight passes): most runs take depth 1.
const int depths[] = {
        1, 1, 1, 1, 1, 2, 2, 3, 0, -1, 4, 9, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
const int lengths[] = {180000, 180000, 192000, 200000, 1919, 1920, 0, -5, std::numeric_limits<int>::min(), 96000};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
        parts.push_back(s.substr(start, at - start));
    parts.push_back(s.substr(start));
    return parts;
}

// A marked line names my_call first, and his_call second for a2 and a3.
void check_markers(const std::vector<std::string>& lines, const char* my_call, const char* his_call) {
    std::string mine = my_call ? my_call : "";
    std::string his = his_call ? his_call : "";
    for (const std::string& line : lines) {
        std::vector<std::string> fields = split(line, '\t');
        FUZZ_CHECK(fields.size() == 4 || fields.size() == 5);
        if (fields.size() == 4) continue;
        const std::string& marker = fields[4];
        FUZZ_CHECK(marker == "a1" || marker == "a2" || marker == "a3");
        std::vector<std::string> words = split(fields[3], ' ');
        FUZZ_CHECK(!mine.empty() && words[0] == mine);
        if (marker != "a1") FUZZ_CHECK(!his.empty() && words.size() > 1 && words[1] == his);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    uint8_t flags = in.byte();
    int num_samples = bft8_fuzz::pick_int(in, lengths, sizeof lengths / sizeof lengths[0]);
    if (num_samples > 240000) num_samples = num_samples % 240001;
    int depth = bft8_fuzz::pick_int(in, depths, sizeof depths / sizeof depths[0]);
    int out_size = bft8_fuzz::pick_out_size(in);
    bool tuned = in.byte() >= 160;
    float hthr = tuned ? bft8_fuzz::pick_float(in, 0.0f, 200.0f) : 78.0f;
    float scale = tuned ? bft8_fuzz::pick_float(in, -10.0f, 10.0f) : 3.6f;
    std::string mine = in.text();
    std::string his = in.text();
    const char* my_call = (flags & 3) == 3 ? nullptr : mine.c_str();
    const char* his_call = (flags & 12) == 12 ? nullptr : his.c_str();
    bool null_samples = (flags & 48) == 48;
    bool null_out = (flags & 192) == 192;

    std::vector<float> audio(num_samples > 0 ? static_cast<size_t>(num_samples) : 0);
    bft8_fuzz::fill_audio(in, audio, 12000, 0);
    std::vector<float> before = audio;
    Guarded<char> out(out_size, '\x5a');

    bft8_set_hthr(hthr);
    bft8_set_scale(scale);
    int lines = bft8_decode2(null_samples ? nullptr : audio.data(), num_samples, my_call, his_call, depth,
                             null_out ? nullptr : out.data(), out_size);

    if (!bft8_fuzz::check_decoder_boundaries(out, before, audio, null_out, out_size, lines)) return 0;
    std::vector<std::string> complete = bft8_fuzz::check_decoder_output(out.data(), out_size, lines);
    check_markers(complete, my_call, his_call);
    return 0;
}
