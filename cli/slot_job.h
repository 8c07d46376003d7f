// Slot jobs and their results, as they travel between the machines of a distributed skim: an edge
// cuts each segment's audio into slots and publishes one job per (receiver, segment, slot); a
// worker decodes it and publishes the records; a store writes them into a database.
//
// A job is the slot's audio at 12000 Hz as 16-bit little-endian samples (the message body) and its
// metadata (message headers, so that a person reading the queue sees them as text). A result is the
// job's metadata and one tab-separated line per record. Decoded texts hold only the characters the
// messages can carry, never a tab or a line break, so the lines need no quoting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bft8x.h"

namespace bft8_cli {

constexpr int job_rate = 12000;  // Hz of a job's audio: the rate the deep decoders work at

// What names a piece of work and what carries over between the slots of one stream of them.
struct JobKey {
    std::string receiver;  // the receiver's name: letters, digits, '-' and '_'
    std::string segment;   // "14074000-FT8": dial Hz and mode
};

struct SlotJob {
    JobKey key;
    bool ft4 = false;
    double dial = 0;             // Hz
    long long slot_ms = 0;       // UTC of the slot boundary, ms since 1970
    long long prev_slot_ms = 0;  // the slot published before this one for the same key; 0 for the first
    double start_time = 0;       // s of sample 0 relative to the slot boundary (negative: before)
    float gain = 1;              // samples = audio * gain before rounding to 16 bits
    std::vector<int16_t> samples;
};

struct SlotResult {
    JobKey key;
    bool ft4 = false;
    double dial = 0;
    long long slot_ms = 0;
    std::vector<bft8x_record> records;
};

// The segment name of a dial frequency and mode.
std::string segment_name(double dial, bool ft4);
// Whether a receiver or segment name is safe inside a subject and a key (letters, digits, '-', '_').
bool is_plain_name(const std::string& name);

// The subject a key's jobs and results go to under a prefix ("bft8.job" / "bft8.rec"): the names
// are plain, so the subject has exactly two more tokens.
std::string key_subject(const std::string& prefix, const JobKey& key);
// "receiver/segment/slot_ms": one job's identity, used to drop duplicate publications.
std::string job_id(const JobKey& key, long long slot_ms);

// Float audio to a job's samples: the gain puts the loudest sample near a quarter of full scale,
// leaving room for peaks the slot's neighbours may not have; silence gets gain 1.
void quantize_audio(const std::vector<float>& audio, SlotJob& job);
std::vector<float> job_audio(const SlotJob& job);

// Header name/value pairs of a job or result, and back. Reading fails with a reason on a missing or
// malformed value.
using Headers = std::vector<std::pair<std::string, std::string>>;
Headers job_headers(const SlotJob& job);
bool read_job(const Headers& headers, const uint8_t* body, int body_size, SlotJob& job, std::string& error);
std::vector<uint8_t> job_body(const SlotJob& job);

Headers result_headers(const SlotResult& result);
std::string result_body(const SlotResult& result);
bool read_result(const Headers& headers, const std::string& body, SlotResult& result, std::string& error);

}  // namespace bft8_cli
