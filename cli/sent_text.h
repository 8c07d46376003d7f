// What receivers will show for a text the operator sends: the packer may carry a text in a form that
// reads differently ("K1ABC W9XYZ 9A1A" travels as a report and is shown "K1ABC W9XYZ +09"), and
// encode and transmit say so before sending it, or refuse it when asked to be strict.
#pragma once

#include <string>

namespace bft8_cli {

// Whether the sendable text would be shown differently by receivers; received is then what they show.
bool received_differently(const std::string& text, std::string& received);

// Warns (or, when strict, reports as an error) that the text would be received differently.
// Returns false when strict refuses the text.
bool judge_received_form(const char* command, const std::string& text, bool strict);

}  // namespace bft8_cli
