// What the slots heard so far predict: for each contact heard in a slot ("A B <grid | report |
// R report | RRR | RR73>", sent by B to A), the station addressed (A) answers in the next slot of
// the other parity, with the step that follows, and repeats it a cycle later when it was not
// heard. A prediction is the pair of callsigns and the contact state as the decoder's a-priori
// passes take them: B as the own callsign, A as the worked one, B's last step as the state. A CQ
// call predicts only "A <anyone> <grid>", whose one known callsign the decoders gain next to
// nothing from, so it predicts nothing here. Protocol-blind: it reads texts.
#pragma once

#include <cstdint>

#include "bft8x.h"

namespace bft8 {

constexpr int prediction_call_bytes = 12;  // the longest callsign the packer takes and its NUL
// Contacts followed at once: a crowded FT8 slot holds about twenty contact messages.
constexpr int prediction_capacity = 64;

struct Prediction {
    char own[prediction_call_bytes];     // the station expected to be called (B)
    char worked[prediction_call_bytes];  // the station expected to call it (A)
    int state;                           // BFT8X_CONTACT_* of B's last step
    int64_t heard;                       // slot index B was heard in
};

struct Predictions {
    Prediction entries[prediction_capacity];
    int count;
};

void predictions_clear(Predictions* table);

// Notes the contacts of a slot's records (slot: index since the epoch); a 73 ends its contact's
// prediction, and predictions older than the slots they apply to are forgotten. When full, the
// oldest prediction gives way.
void predictions_note(Predictions* table, int64_t slot, const bft8x_record* records, int count);

// The predictions for slot, newest first, at most max of them: those heard one slot before it, then
// those heard three before (no answer came in between).
int predictions_for(const Predictions* table, int64_t slot, Prediction* out, int max);

}  // namespace bft8
