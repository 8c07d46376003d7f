// Sample-rate conversion through libsamplerate, for the deep decoder (12000 Hz only), the picture,
// and encodings at rates that hold no whole number of samples per symbol.
#pragma once

#include <string>
#include <vector>

namespace bft8_cli {

// Converts mono samples from in_rate to out_rate (both positive); a copy when the rates are equal.
bool resample(const std::vector<float>& in, int in_rate, int out_rate, std::vector<float>& out, std::string& error);

}  // namespace bft8_cli
