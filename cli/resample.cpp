#include "resample.h"

#include <samplerate.h>

#include <cmath>

namespace bft8_cli {

bool resample(const std::vector<float>& in, int in_rate, int out_rate, std::vector<float>& out, std::string& error) {
    if (in_rate <= 0 || out_rate <= 0) {
        error = "sample rates must be positive";
        return false;
    }
    if (in_rate == out_rate) {
        out = in;
        return true;
    }
    double ratio = static_cast<double>(out_rate) / in_rate;
    if (!src_is_valid_ratio(ratio)) {
        error = "cannot convert " + std::to_string(in_rate) + " Hz to " + std::to_string(out_rate) + " Hz";
        return false;
    }
    // One spare frame per direction of rounding; libsamplerate reports how many it produced.
    size_t capacity = static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) + 2;
    out.assign(capacity, 0.0f);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(capacity);
    data.src_ratio = ratio;
    int rc = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1);
    if (rc != 0) {
        error = std::string("resampling failed: ") + src_strerror(rc);
        out.clear();
        return false;
    }
    // The converter may hold back a frame at the end; the result always spans the input's duration.
    out.resize(static_cast<size_t>(std::lround(static_cast<double>(in.size()) * ratio)), 0.0f);
    return true;
}

}  // namespace bft8_cli
