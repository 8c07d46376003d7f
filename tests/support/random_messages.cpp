/*
 * Builds callsigns, grids and reports from single random characters and numbers, and joins them
 * into whole messages. The only state is the caller's Rng, which each call moves on.
 */
#include "random_messages.h"

#include <cstdio>

namespace bft8_test {

namespace {

char letter(Rng& r) { return static_cast<char>('A' + r.uniform_int(0, 25)); }
char digit(Rng& r) { return static_cast<char>('0' + r.uniform_int(0, 9)); }

}  // namespace

std::string random_call(Rng& r) {
    std::string c(1, letter(r));
    // Overall 56 in 100 calls get a second letter here, 14 a digit, and 30 nothing.
    if (r.uniform() < 0.7) c += r.uniform() < 0.8 ? letter(r) : digit(r);
    c += digit(r);
    for (int i = r.uniform_int(1, 3); i > 0; --i) c += letter(r);
    return c;
}

std::string random_grid(Rng& r) {
    std::string g;
    g += static_cast<char>('A' + r.uniform_int(0, 17));
    g += static_cast<char>('A' + r.uniform_int(0, 17));
    g += digit(r);
    g += digit(r);
    return g;
}

std::string random_report(Rng& r) {
    const int value = r.uniform_int(-24, 20);
    const bool acknowledged = r.uniform() < 0.5;
    char buf[8];
    // The sign counts towards the width of three, so 5 becomes +05 and -7 becomes -07.
    std::snprintf(buf, sizeof buf, "%s%+03d", acknowledged ? "R" : "", value);
    return buf;
}

std::string random_crowd_text(Rng& r) {
    const double pick = r.uniform();
    if (pick < 0.3) return "CQ " + random_call(r) + " " + random_grid(r);
    const std::string pair = random_call(r) + " " + random_call(r) + " ";
    if (pick < 0.6) return pair + random_report(r);
    if (pick < 0.8) return pair + random_grid(r);
    return pair + "RR73";
}

}  // namespace bft8_test
