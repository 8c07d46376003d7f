#include "decode_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bft8.h"
#include "resample.h"

namespace bft8_cli {

namespace {

// 100 lines of at most about 70 characters each fit with room to spare.
constexpr int output_size = 16384;
constexpr int deep_rate = 12000;

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

int basic_decoder_min_rate(bool ft4) { return ft4 ? 6188 : 6207; }

std::vector<DecodeLine> parse_decode_lines(const char* buffer, int count) {
    std::vector<DecodeLine> lines;
    std::vector<std::string> raw = split(buffer, '\n');
    for (int i = 0; i < count && i < static_cast<int>(raw.size()); ++i) {
        std::vector<std::string> f = split(raw[i], '\t');
        if (f.size() < 4) continue;
        DecodeLine d;
        d.line = raw[i];
        d.snr_field = f[0];
        d.time_field = f[1];
        d.freq_field = f[2];
        d.text = f[3];
        d.snr = std::strtod(f[0].c_str(), nullptr);
        d.time = std::strtod(f[1].c_str(), nullptr);
        d.freq = std::strtod(f[2].c_str(), nullptr);
        if (f.size() >= 5 && f[4].size() == 2 && f[4][0] == 'a' && f[4][1] >= '1' && f[4][1] <= '3')
            d.ap = f[4][1] - '0';
        lines.push_back(d);
    }
    return lines;
}

int decode_rate(const DecodeOptions& options, int file_rate) {
    if (options.deep) return deep_rate;
    return file_rate < basic_decoder_min_rate(options.ft4) || file_rate > max_decoder_rate ? deep_rate : file_rate;
}

bool decode_audio(const Audio& audio, const DecodeOptions& options, std::vector<DecodeLine>& lines,
                  std::string& error) {
    return decode_samples(audio.samples, audio.sample_rate, options, lines, error);
}

bool decode_samples(const std::vector<float>& in, int in_rate, const DecodeOptions& options,
                    std::vector<DecodeLine>& lines, std::string& error) {
    lines.clear();
    int rate = in_rate;
    const std::vector<float>* samples = &in;
    std::vector<float> converted;
    if (decode_rate(options, rate) != rate) {
        if (!resample(in, rate, deep_rate, converted, error)) return false;
        samples = &converted;
        rate = deep_rate;
    }
    std::vector<char> out(output_size, '\0');
    // The decoders analyse one slot; a longer buffer is cut so its length always fits an int.
    size_t limit = static_cast<size_t>(rate) * 16;
    int n = static_cast<int>(samples->size() < limit ? samples->size() : limit);
    int count;
    if (options.deep) {
        count = bft8_decode2(samples->data(), n, options.my_call.c_str(), options.his_call.c_str(),
                             options.depth, out.data(), output_size);
    } else {
        count = bft8_decode(samples->data(), n, rate, options.ft4 ? BFT8_PROTOCOL_FT4 : BFT8_PROTOCOL_FT8,
                            out.data(), output_size);
    }
    lines = parse_decode_lines(out.data(), count);
    return true;
}

}  // namespace bft8_cli
