// The messages a contact between the own and the worked station can carry, scored whole at the candidates the
// template search found: each message's tones against the candidate's tone amplitudes.
//
// A candidate of the template search was chosen for the power on the symbols the two callsigns fix,
// so those symbols say nothing more about it; the test is made on the other (free) symbols alone.
// The 40 known symbols (Costas and fixed) give a phase reference for the whole frame, and each free
// tone's amplitude is projected on it: noise gives each message a Gaussian score of mean 0 and spread
// root F (F free symbols, each projection in units of the noise's spread along the reference), which
// the sent message's tones lift in phase. A message is believed when its score stands far enough
// above noise, by a margin that grows with the number of messages it had to beat, and clearly above
// the runner-up. The fixed symbols' evidence of a frame is their tone powers' score (mean F, spread
// root F in units of the noise power beside the fixed tones), the reference being fitted to them.
#pragma once

#include <cstdint>

#include "candidate.h"
#include "exchange.h"
#include "search.h"
#include "payload/callsign_table.h"

namespace bft8 {

constexpr int contact_max_messages = 3 + 2 * 80;  // RRR, RR73, 73 and every report with and without R

// Where a contact stands, seen from the own station: which messages from the worked one come next.
enum class ContactState : int {
    none = 0,               // unknown: every message of the contact
    called_cq = 1,          // I called CQ: calls to me with a grid
    sent_grid = 2,          // I answered with my grid: his report
    sent_report = 3,        // I sent a report: R and his report
    sent_roger_report = 4,  // I sent R and a report: RRR, RR73 or 73
    sent_rr73 = 5,          // I sent RRR or RR73: 73
};
constexpr int contact_state_count = 6;

// The kinds of exchange expected in a state (exchange_* flags); every kind for an unknown value.
unsigned contact_expected(int state);

struct ContactMessage {
    uint8_t payload[10];
    uint8_t tones[ft8_symbol_count];
};

struct Ft8Contact {
    bool ready;                                     // both callsigns packed
    uint8_t calls_payload[10];                      // "OWN WORKED <grid>": the calls and type every message shares
    unsigned expected;                              // exchange_* kinds scored
    bool fixed[ft8_symbol_count];                   // symbols whose tones the two callsigns (and type) fix
    uint8_t fixed_tones[ft8_symbol_count];          // their tones (the other symbols' are of no meaning)
    ContactMessage messages[contact_max_messages];  // the expected replies first, then reports
    int reply_count;
    int message_count;
    Ft8TemplateSearch search;  // the two-callsign template, then each expected reply whole
};

// Builds the messages expected in state (ContactState; other values act as none) and the search
// templates from the payload of "OWN WORKED <grid>" (both_calls_payload); max_candidates per
// template.
void ft8_contact_build(const uint8_t both_calls_payload[10], int state, int max_candidates, Ft8Contact* contact);

struct ContactDecision {
    uint8_t payload[10];
    float z;            // the chosen message's free-symbol score in noise standard deviations
    float runner_up;    // the same for the next best message
    float fixed_z;      // the fixed symbols' score on their known tones, in noise standard deviations
    int rank;           // 0 a reply, 1 a report, 2 a grid: how many messages it had to beat
    int free_symbols;   // the free symbols scored
    int fixed_symbols;  // the fixed symbols scored
};

// Scores the expected messages (and, when grids are expected, the grid the exchange search finds
// closest on the free bits) at the candidate; false when there is nothing to score.
bool ft8_contact_score(const Ft8Contact& contact, const ExchangeCodes& codes, const CandidateSignal& candidate,
                       ContactDecision* decision);

// Whether a decision stands out of noise: the free symbols' score, its sum with the fixed symbols'
// and its margin over the runner-up each reach the limit of its rank. Set on tone-power scores of
// 2400 candidates of 200 noise slots with both callsigns (the best of each rank stayed 1.5 or more
// below the sums' limits) and on the frames themselves, where a wrong message of the contact, chosen
// when the right one scored low, fell short of the free limit or the margin; the phase-referenced
// score has the same spread in noise with a Gaussian's lighter tail, and keeps the limits. Beside
// them the odds of the chosen message over the runner-up in a frame (the margin times the chosen
// score, the frame's amplitude taken from it) reach the limit of the rank: within a frame a small
// margin means little where the frame is weak. Last, the fixed symbols must hold power as a frame
// does whose free tones stand as high as the chosen message's: steady carriers and mains hum lift
// the projections of whichever grid's tones fall on their lines far above any frame (scores of 40 to
// 650 beside fixed scores of 1 to 6, where a sent frame scoring 40 gives its fixed symbols about 25).
bool ft8_contact_believed(const ContactDecision& decision);

// Whether payload is a message of the contact: its two callsigns and a standard message's type.
bool ft8_contact_message(const Ft8Contact& contact, const uint8_t payload[10]);

// The exchange_* kind of a standard message's third field; 0 for a grid or a reply with R.
unsigned contact_kind_of(const uint8_t payload[10]);

// Whether payload is a message of the contact of a kind its state does not expect (false where the
// state is unknown: every kind may come).
bool ft8_contact_unexpected(const Ft8Contact& contact, const uint8_t payload[10]);

// Whether the contact scoring at a candidate prefers another of the contact's messages to payload (a
// message of the contact another pass decoded there): a wrong message of the contact that belief
// propagation or the exchange match took from a weak frame scores below the sent one on the free
// symbols' phase-referenced tones. False when payload is not the contact's or nothing is scored.
bool ft8_contact_contradicts(const Ft8Contact& contact, const ExchangeCodes& codes, const CandidateSignal& candidate,
                             const uint8_t payload[10]);

}  // namespace bft8
