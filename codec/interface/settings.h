// The two process-wide tuning settings of the deep decoder.
#pragma once

namespace bft8 {

struct DeepSettings {
    float hthr;   // a whole expected reply is accepted when its correlation exceeds this
    float scale;  // normalised soft values -> LDPC log-likelihoods
};

// Initially {78.0, 3.6}; written only by bft8_set_hthr and bft8_set_scale.
extern DeepSettings deep_settings;

}  // namespace bft8
