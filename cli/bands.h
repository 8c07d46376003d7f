// The amateur bands by name, for the spot log's band column and `bft8 spots --band`. The names are
// those of ADIF's band list ("20m", "70cm"), so that an export carries them as they are; each band
// spans the widest allocation of the three IARU regions.
#pragma once

#include <string>

namespace bft8_cli {

struct Band {
    const char* name;
    double low, high;  // Hz, both edges within the band
};

// The band a dial frequency lies in, or nullptr (no band, or no dial: 0).
const Band* band_of(double dial_hz);

// The band named (in any case: "20m", "20M", "70CM"), or nullptr.
const Band* band_named(const std::string& name);

// Every band name, lowest first, separated by ", ": for messages that list them.
std::string band_names();

}  // namespace bft8_cli
