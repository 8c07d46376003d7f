/*
 * Builds one static context on first use and returns its address.
 */
#include "default_context.h"

#include "payload/callsign_table.h"

namespace bft8 {

Context* default_context() {
    static Context context = {&library_hash_ops, default_deep_settings, nullptr};
    return &context;
}

}  // namespace bft8
