/*
 * Tells duplicates by CRC first, comparing payload bytes only when the CRCs agree.
 */
#include "record.h"

#include <cstring>

namespace bft8 {

bool same_message(const DecodedMessage& a, const DecodedMessage& b) {
    return a.crc == b.crc && std::memcmp(a.payload, b.payload, sizeof a.payload) == 0;
}

}  // namespace bft8
