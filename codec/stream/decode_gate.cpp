/*
 * Hands out a fixed number of seats under one mutex. A leaver passes its seat straight to the
 * lowest key in the waiting list, so a woken waiter already owns its seat, and each enter needs
 * one matching leave.
 */
#include "decode_gate.h"

namespace bft8 {

namespace {

// A waiter wakes this often even when not signalled: a lost wake-up costs a pass no more.
constexpr int recheck_ms = 1000;

void seat_waiters(DecodeGate* gate) {
    bool any = false;
    while (gate->free > 0 && gate->waiting) {
        GateWaiter* w = gate->waiting;
        gate->waiting = w->next;
        w->seated = true;
        gate->free -= 1;
        any = true;
    }
    // The waiters share one condition, so all are woken and those whose own flag is still false
    // wait again.
    if (any) condition_broadcast(&gate->seated);
}

}  // namespace

bool decode_gate_init(DecodeGate* gate, int seats) {
    gate->free = seats;
    gate->waiting = nullptr;
    const bool locked = mutex_init(&gate->lock);
    const bool conditioned = condition_init(&gate->seated);
    if (locked && conditioned) return true;
    if (locked) mutex_release(&gate->lock);
    if (conditioned) condition_release(&gate->seated);
    return false;
}

void decode_gate_release(DecodeGate* gate) {
    condition_release(&gate->seated);
    mutex_release(&gate->lock);
}

void decode_gate_enter(DecodeGate* gate, GateWaiter* me, double key) {
    MutexHold hold(&gate->lock);
    // A free seat is not enough: while others wait, a newcomer must queue by key.
    if (gate->free > 0 && !gate->waiting) {
        gate->free -= 1;
        return;
    }
    me->key = key;
    me->seated = false;
    // Holding the link instead of the node makes insertion at the head the same as anywhere else.
    GateWaiter** at = &gate->waiting;
    while (*at && (*at)->key <= key) at = &(*at)->next;
    me->next = *at;
    *at = me;
    while (!me->seated) condition_wait(&gate->seated, &gate->lock, recheck_ms);
}

void decode_gate_leave(DecodeGate* gate) {
    MutexHold hold(&gate->lock);
    gate->free += 1;
    seat_waiters(gate);
}

}  // namespace bft8
