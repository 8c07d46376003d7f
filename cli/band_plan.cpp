#include "band_plan.h"

#include "live_options.h"

namespace bft8_cli {

namespace {

struct Band {
    const char* name;
    double low, high;  // band edges, Hz (the widest of the three regions)
    double ft8, ft4;   // standard dials, Hz; 0 where none is agreed
};

// The FT4 dials of 160 m and 60 m are not agreed anywhere, and 60 m's channels differ by country:
// those bands get the FT8 dial alone. Regional dials (Japan's 40 m, 6 m's DX dials) are for
// --segment.
constexpr Band bands[] = {
        {"160m", 1.8e6, 2.0e6, 1.840e6, 0},
        {"80m", 3.5e6, 4.0e6, 3.573e6, 3.575e6},
        {"60m", 5.25e6, 5.45e6, 5.357e6, 0},
        {"40m", 7.0e6, 7.3e6, 7.074e6, 7.0475e6},
        {"30m", 10.1e6, 10.15e6, 10.136e6, 10.140e6},
        {"20m", 14.0e6, 14.35e6, 14.074e6, 14.080e6},
        {"17m", 18.068e6, 18.168e6, 18.100e6, 18.104e6},
        {"15m", 21.0e6, 21.45e6, 21.074e6, 21.140e6},
        {"12m", 24.89e6, 24.99e6, 24.915e6, 24.919e6},
        {"10m", 28.0e6, 29.7e6, 28.074e6, 28.180e6},
        {"6m", 50.0e6, 54.0e6, 50.313e6, 50.318e6},
        {"2m", 144.0e6, 148.0e6, 144.174e6, 0},
};

}  // namespace

std::string band_name(double hz) {
    for (const Band& b : bands)
        if (hz >= b.low && hz <= b.high) return b.name;
    return "";
}

std::vector<BandSegment> standard_segments(double low, double high, double top_audio) {
    std::vector<BandSegment> out;
    for (const Band& b : bands) {
        BandSegment both[2] = {{b.ft8, false}, {b.ft4, true}};
        if (b.ft4 > 0 && b.ft4 < b.ft8) std::swap(both[0], both[1]);
        for (const BandSegment& s : both)
            if (s.dial > 0 && s.dial >= low && s.dial + top_audio <= high) out.push_back(s);
    }
    return out;
}

bool parse_segment(const std::string& text, BandSegment& segment) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string mode = text.substr(colon + 1);
    for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (mode != "FT8" && mode != "FT4") return false;
    double hz;
    if (!parse_frequency(text.substr(0, colon), hz)) return false;
    segment.dial = hz;
    segment.ft4 = mode == "FT4";
    return true;
}

}  // namespace bft8_cli
