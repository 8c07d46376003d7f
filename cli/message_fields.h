// The callsigns, grid and signal report a decoded message text carries, for the spot log. Only the
// standard exchanges are read (CQ/QRZ/DE calls, calls with a grid, a report, or an acknowledgement);
// other texts (free text, contest exchanges) keep whatever of their callsigns can be told apart.
#pragma once

#include <string>

namespace bft8_cli {

struct MessageFields {
    std::string de_call;  // the transmitting station; "" when the text names none
    std::string to_call;  // the station called; "" for CQ, QRZ and DE, or none
    std::string grid;     // four-character locator, or ""
    bool has_report = false;
    int report = 0;  // dB, with or without the R acknowledgement
};

MessageFields message_fields(const std::string& text);

}  // namespace bft8_cli
