// The check every a-priori decode passes before it becomes a record, in both protocols.
#pragma once

#include "record.h"

namespace bft8 {

// Whether the text of an a-priori decode names my_call first and, for both-call and whole-reply
// decodes, his_call second, the two words read as the scan format "%15s %15s" reads them; a decode
// with a CQ assumed must begin with the word CQ.
bool ap_text_consistent(const char* text, ApKind kind, const char* my_call, const char* his_call);

}  // namespace bft8
