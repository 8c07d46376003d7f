// The record book of one slot: which messages its passes have reported, under which record id, and
// with what measurement, so that a message is reported once and a later pass that measures it
// differently sends an update naming the record it replaces rather than a second copy.
#pragma once

#include "bft8x.h"

namespace bft8 {

// Every pass adds at most BFT8X_MAX_RECORDS new messages, and a slot has three passes.
constexpr int record_book_capacity = 3 * BFT8X_MAX_RECORDS;

// Differences a later pass must show before it replaces a record: changes an operator would see.
constexpr float update_snr_db = 1.0f;
constexpr float update_time_s = 0.05f;
constexpr float update_freq_hz = 1.0f;

struct RecordBookEntry {
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    int id;
    bft8x_record last;  // as last reported
};

struct RecordBook {
    int count;
    RecordBookEntry entries[record_book_capacity];
};

void record_book_clear(RecordBook* book);

// What to do with a record a pass made.
struct BookVerdict {
    bool report;   // report it (new, or an update)
    int improves;  // 0 for a new message, else the id of the record it replaces
};

// Decides on record and, when it is to be reported, enters it under id.
BookVerdict record_book_enter(RecordBook* book, const bft8x_record& record, int id);

// The number of distinct messages entered.
inline int record_book_messages(const RecordBook* book) { return book->count; }

}  // namespace bft8
