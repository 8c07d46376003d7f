#include "predictions.h"

#include <cstdio>
#include <cstring>

namespace bft8 {

namespace {

// A contact step is answered in the next slot of the other parity, or repeated and answered a cycle
// later; a prediction older than that is stale.
constexpr int64_t answered_after[] = {1, 3};
constexpr int64_t stale_after = 3;
constexpr int word_bytes = 16;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "+05", "-12": a report.
bool is_report(const char* w) {
    return (w[0] == '+' || w[0] == '-') && is_digit(w[1]) && is_digit(w[2]) && w[3] == '\0';
}

// "FN42" (not RR73, a reply that looks like one).
bool is_grid(const char* w) {
    return std::strlen(w) == 4 && w[0] >= 'A' && w[0] <= 'R' && w[1] >= 'A' && w[1] <= 'R' && is_digit(w[2]) &&
           is_digit(w[3]) && std::strcmp(w, "RR73") != 0;
}

// The contact state of the sender of a message ending in w, or -1 when none follows from it; *ends
// is set for a 73, after which nothing comes.
int state_after(const char* w, bool* ends) {
    *ends = std::strcmp(w, "73") == 0;
    if (is_grid(w)) return BFT8X_CONTACT_SENT_GRID;
    if (is_report(w)) return BFT8X_CONTACT_SENT_REPORT;
    if (w[0] == 'R' && is_report(w + 1)) return BFT8X_CONTACT_SENT_ROGER_REPORT;
    if (std::strcmp(w, "RRR") == 0 || std::strcmp(w, "RR73") == 0) return BFT8X_CONTACT_SENT_RR73;
    return -1;
}

// A word that can stand as a callsign of a contact: no CQ, DE or QRZ, no hash, short enough.
bool is_call(const char* w) {
    const size_t n = std::strlen(w);
    if (n < 3 || n >= prediction_call_bytes || std::strchr(w, '<') != nullptr) return false;
    return std::strcmp(w, "CQ") != 0 && std::strcmp(w, "DE") != 0 && std::strcmp(w, "QRZ") != 0;
}

int find(const Predictions* table, const char* own, const char* worked) {
    for (int i = 0; i < table->count; ++i)
        if (std::strcmp(table->entries[i].own, own) == 0 && std::strcmp(table->entries[i].worked, worked) == 0)
            return i;
    return -1;
}

void remove_at(Predictions* table, int i) {
    table->entries[i] = table->entries[table->count - 1];
    table->count -= 1;
}

void forget_stale(Predictions* table, int64_t slot) {
    for (int i = table->count - 1; i >= 0; --i)
        if (slot - table->entries[i].heard > stale_after) remove_at(table, i);
}

void note_one(Predictions* table, int64_t slot, const char* text) {
    char a[word_bytes], b[word_bytes], w[word_bytes], extra[2];
    if (std::sscanf(text, "%15s %15s %15s %1s", a, b, w, extra) != 3 || !is_call(a) || !is_call(b)) return;
    bool ends = false;
    const int state = state_after(w, &ends);
    const int known = find(table, b, a);
    if (ends || state < 0) {
        if (ends && known >= 0) remove_at(table, known);
        return;
    }
    int i = known;
    if (i < 0) {
        if (table->count == prediction_capacity) {
            int oldest = 0;
            for (int k = 1; k < table->count; ++k)
                if (table->entries[k].heard < table->entries[oldest].heard) oldest = k;
            remove_at(table, oldest);
        }
        i = table->count++;
    }
    Prediction& p = table->entries[i];
    std::memcpy(p.own, b, std::strlen(b) + 1);  // is_call kept both shorter than the fields
    std::memcpy(p.worked, a, std::strlen(a) + 1);
    p.state = state;
    p.heard = slot;
}

}  // namespace

void predictions_clear(Predictions* table) { table->count = 0; }

void predictions_note(Predictions* table, int64_t slot, const bft8x_record* records, int count) {
    forget_stale(table, slot);
    for (int i = 0; i < count; ++i) note_one(table, slot, records[i].text);
}

int predictions_for(const Predictions* table, int64_t slot, Prediction* out, int max) {
    int n = 0;
    for (int64_t after : answered_after)
        for (int i = 0; i < table->count && n < max; ++i)
            if (slot - table->entries[i].heard == after) out[n++] = table->entries[i];
    return n;
}

}  // namespace bft8
