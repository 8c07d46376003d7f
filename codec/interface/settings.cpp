#include "settings.h"

namespace bft8 {

DeepSettings deep_settings = {78.0f, 3.6f};

}  // namespace bft8
