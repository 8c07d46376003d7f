#include "sent_text.h"

#include <cstdint>

#include "bft8x.h"
#include "messages.h"

namespace bft8_cli {

bool received_differently(const std::string& text, std::string& received) {
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    char shown[BFT8X_TEXT_SIZE] = {};
    // Without an object the text's own callsigns name its hashes, as for a receiver that heard them.
    if (bft8x_pack(nullptr, text.c_str(), BFT8X_ENCODE_STRICT, payload, shown) != BFT8X_E_INEXACT) return false;
    received = shown;
    return true;
}

bool judge_received_form(const char* command, const std::string& text, bool strict) {
    std::string received;
    if (!received_differently(text, received)) return true;
    const std::string what = "'" + text + "' would be received as '" + received + "'";
    if (strict) {
        error_line(command, "refused with --strict: " + what);
        return false;
    }
    warning(command, what);
    return true;
}

}  // namespace bft8_cli
