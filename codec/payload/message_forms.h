// The message forms of everyday traffic, which decodes resting on weak evidence (ordered statistics,
// a CQ assumed) are allowed to take; belief propagation without assumptions still takes every form.
#pragma once

#include <cstdint>

#include "common/protocol.h"
#include "payload_format.h"

namespace bft8 {

// Standard messages without /R or /P, with a report a decoder can give, a roger only before a report;
// messages with a compound callsign; free text.
bool everyday_message_form(const uint8_t payload[payload_bytes]);

}  // namespace bft8
