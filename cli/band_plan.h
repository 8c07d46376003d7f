// The amateur bands the skimmer knows and their standard FT8 and FT4 dial frequencies (upper
// sideband), from which the default segments of an IQ input are chosen.
#pragma once

#include <string>
#include <vector>

namespace bft8_cli {

struct BandSegment {
    double dial = 0;  // Hz
    bool ft4 = false;
};

// "20m" for a frequency inside an amateur band of the table (160 m to 2 m), else "".
std::string band_name(double hz);

// The standard dials whose whole audio passband (dial to dial + top_audio) lies in low..high, in
// order of frequency.
std::vector<BandSegment> standard_segments(double low, double high, double top_audio);

// "14074000:FT8", "7.0475M:FT4", "14080k:ft4" into a segment; false when the frequency or the mode
// is not one.
bool parse_segment(const std::string& text, BandSegment& segment);

}  // namespace bft8_cli
