// Seeded pieces of random valid messages, shared by the load ladder and the sensitivity sweep.
#pragma once

#include <string>

#include "slot_synth.h"

namespace bft8_test {

// A standard callsign: a letter, then (seven times in ten) a letter or a digit, a digit, and one to
// three letters.
std::string random_call(Rng& r);

// A four-character grid square, AA00 to RR99.
std::string random_grid(Rng& r);

// A signal report from -24 to +20, half of them with the "R" prefix.
std::string random_report(Rng& r);

// A message as a busy band carries them: CQ with a grid (3 in 10), then between two calls a report
// (3 in 10), a grid (2 in 10) or RR73.
std::string random_crowd_text(Rng& r);

}  // namespace bft8_test
