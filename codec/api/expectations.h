// The one place where callsigns are text inside the codec: the own and the worked callsign and the
// contact state become the packed messages a slot decoder expects (receive/expectations.h).
#pragma once

#include "payload/callsign_table.h"
#include "receive/expectations.h"
#include "receive/slot_decoder.h"

namespace bft8 {

// Packs what a decoder of the given form expects from own and worked (each may be null or empty),
// the callsigns meeting the table behind ops as the packer meets them. ExpectedCalls::none packs
// nothing; as_given packs the deep decoder's messages of the calls as given; on_air packs every
// expected message, with each standard callsign as the messages naming it read once decoded.
void expectations_compile(const char* own, const char* worked, int contact_state, ExpectedCalls form,
                          const CallsignHashOps* ops, Expectations* out);

// Enters the callsigns into the table behind ops once more, as compiling them did, so that a table
// that forgets the least recently heard keeps them while they are expected.
void expectations_note_calls(const char* own, const char* worked, ExpectedCalls form, const CallsignHashOps* ops);

}  // namespace bft8
