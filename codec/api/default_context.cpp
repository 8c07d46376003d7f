#include "default_context.h"

#include "payload/callsign_table.h"

namespace bft8 {

Context* default_context() {
    static Context context = {&callsign_hash_table, default_deep_settings, nullptr};
    return &context;
}

}  // namespace bft8
