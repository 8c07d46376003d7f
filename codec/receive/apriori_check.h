// The check every a-priori decode passes before it becomes a record, in both protocols.
#pragma once

#include "expectations.h"
#include "record.h"

namespace bft8 {

// Whether the text of an a-priori decode begins with the expected first word (the own callsign)
// and, for both-call and whole-reply decodes, the second (the worked station's), the two words read
// as the scan format "%15s %15s" reads them; a decode with a CQ assumed must begin with the word CQ.
bool ap_text_consistent(const char* text, ApKind kind, const Expectations& expect);

}  // namespace bft8
