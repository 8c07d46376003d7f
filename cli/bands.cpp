/*
 * Looks amateur bands up in one constant table, by frequency or by name, and lists the table's
 * names for messages. Lookups return pointers into that table, so they stay valid for the whole
 * run and nobody frees them.
 */
#include "bands.h"

#include <cctype>

namespace bft8_cli {

namespace {

constexpr double kHz = 1e3, MHz = 1e6;

// Keep the rows in rising frequency and the names in lower case: band_names prints them in this
// order, and band_named compares against a lowercased argument.
const Band bands[] = {
        {"2190m", 135.7 * kHz, 137.8 * kHz}, {"630m", 472 * kHz, 479 * kHz},    {"160m", 1.8 * MHz, 2.0 * MHz},
        {"80m", 3.5 * MHz, 4.0 * MHz},       {"60m", 5.06 * MHz, 5.45 * MHz},   {"40m", 7.0 * MHz, 7.3 * MHz},
        {"30m", 10.1 * MHz, 10.15 * MHz},    {"20m", 14.0 * MHz, 14.35 * MHz},  {"17m", 18.068 * MHz, 18.168 * MHz},
        {"15m", 21.0 * MHz, 21.45 * MHz},    {"12m", 24.89 * MHz, 24.99 * MHz}, {"10m", 28.0 * MHz, 29.7 * MHz},
        {"6m", 50 * MHz, 54 * MHz},          {"4m", 70 * MHz, 71 * MHz},        {"2m", 144 * MHz, 148 * MHz},
        {"1.25m", 222 * MHz, 225 * MHz},     {"70cm", 420 * MHz, 450 * MHz},    {"23cm", 1240 * MHz, 1300 * MHz},
};

}  // namespace

const Band* band_of(double dial_hz) {
    // Both edges count, so 14.35 MHz is still 20m. The ranges don't overlap, so at most one row
    // matches.
    for (const Band& b : bands)
        if (dial_hz >= b.low && dial_hz <= b.high) return &b;
    return nullptr;
}

const Band* band_named(const std::string& name) {
    std::string lower;
    // The cast to unsigned char matters: std::tolower is undefined for negative char values.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Band& b : bands)
        if (lower == b.name) return &b;
    return nullptr;
}

std::string band_names() {
    std::string names;
    for (const Band& b : bands) names += (names.empty() ? "" : ", ") + std::string(b.name);
    return names;
}

}  // namespace bft8_cli
