// Asked between the bounded steps of a long stage (resampling, input conditioning): false stops the
// stage there. A decode's time budget stands behind it.
#pragma once

namespace bft8 {

struct StepGate {
    bool (*more)(void* state);  // null: never stops
    void* state;
};

inline bool gate_open(const StepGate& gate) { return gate.more == nullptr || gate.more(gate.state); }

}  // namespace bft8
