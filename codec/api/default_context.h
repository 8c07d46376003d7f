// The six exports' one process-wide context: the callsign table every export shares, hthr and scale,
// and the deep decoder's statics, built by the first bft8_decode2 call and kept until the process
// ends. Calls of the six exports never overlap, so it needs no lock.
#pragma once

#include "common/context.h"

namespace bft8 {

Context* default_context();

}  // namespace bft8
