// Bounded decoding across streams: a gate with a number of seats. A stream's worker takes a seat
// for each pass and gives it back when the pass ends, so however many streams share the gate, no
// more passes than seats decode at once and a program with many streams (a skimmer's segments)
// decodes on as many cores as it chose. When a seat frees, the waiting pass whose audio ended
// first takes it: the oldest audio is decoded first, across streams and protocols.
//
// The waiters live on their own threads' stacks, linked in key order; nothing is obtained after
// init.
#pragma once

#include "threads.h"

namespace bft8 {

struct GateWaiter {
    double key;  // UTC where the pass's audio ends: lower keys are seated first
    bool seated;
    GateWaiter* next;
};

struct DecodeGate {
    Mutex lock;
    Condition seated;
    int free;
    GateWaiter* waiting;  // in key order, equal keys in arrival order
};

// False (the gate safe to release) when the platform cannot make its lock.
bool decode_gate_init(DecodeGate* gate, int seats);
void decode_gate_release(DecodeGate* gate);

// Waits for a seat: at once when one is free and nobody waits, else in key order.
void decode_gate_enter(DecodeGate* gate, GateWaiter* me, double key);
// Gives a seat back and seats the first waiter.
void decode_gate_leave(DecodeGate* gate);

}  // namespace bft8
