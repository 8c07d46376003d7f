/*
 * Keeps one slot's messages keyed by payload bytes: a linear scan finds an earlier report, and the
 * record is then dropped, entered as new, or stored over the old one under the caller's id.
 */
#include "record_book.h"

#include <cmath>
#include <cstring>

namespace bft8 {

namespace {

RecordBookEntry* find(RecordBook* book, const uint8_t* payload) {
    for (int i = 0; i < book->count; ++i)
        if (std::memcmp(book->entries[i].payload, payload, BFT8X_PAYLOAD_BYTES) == 0) return &book->entries[i];
    return nullptr;
}

// The limits are inclusive, so an SNR going from -10 to -9 counts. Losing a-priori help counts as
// a change; gaining it does not.
bool noticeably_different(const bft8x_record& was, const bft8x_record& now) {
    return std::strcmp(was.text, now.text) != 0 || (was.ap != BFT8X_AP_NONE && now.ap == BFT8X_AP_NONE) ||
           std::fabs(was.snr - now.snr) >= update_snr_db || std::fabs(was.time - now.time) >= update_time_s ||
           std::fabs(was.freq - now.freq) >= update_freq_hz;
}

}  // namespace

void record_book_clear(RecordBook* book) { book->count = 0; }

BookVerdict record_book_enter(RecordBook* book, const bft8x_record& record, int id) {
    RecordBookEntry* entry = find(book, record.payload);
    if (entry) {
        // The stored record stays as last reported, so small drifts add up: two steps of 0.6 dB
        // give an update at 1.2.
        if (!noticeably_different(entry->last, record)) return {false, 0};
        const int replaced = entry->id;
        entry->id = id;
        entry->last = record;
        return {true, replaced};
    }
    // The capacity covers every pass of a slot; a book somehow full reports the message anyway.
    if (book->count < record_book_capacity) {
        RecordBookEntry& e = book->entries[book->count++];
        std::memcpy(e.payload, record.payload, BFT8X_PAYLOAD_BYTES);
        e.id = id;
        e.last = record;
    }
    return {true, 0};
}

}  // namespace bft8
