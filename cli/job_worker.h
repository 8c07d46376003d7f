// A worker of a distributed skim: takes slot jobs from the queue, decodes them and publishes their
// records, as many workers on as many machines as needed.
//
// What carries over between the slots of one segment (the callsigns heard, by which later slots'
// hashed callsigns are named) lives in the queue's state bucket, keyed by receiver and segment, so
// any worker decodes a slot as a single process would. The slots of one key are decoded in order:
// a job names the slot published before it, and a worker takes it only once the state says that
// slot is done (else it hands it back for a moment). A job is acknowledged only after its records
// are published and the state written; a worker that dies leaves it to be delivered again, and the
// state keeps the entry before the latest so the repeat decodes with what the first try saw.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "slot_job.h"

namespace bft8_cli {

struct JobQueue;
struct Delivery;

// The callsigns a segment has heard, oldest first, and the last slot decoded.
struct SegmentState {
    long long slot_ms = 0;  // 0: nothing decoded yet
    long long dropped = 0;  // callsigns forgotten from the front, to bound the entry's size
    std::vector<std::string> calls;
};

std::string format_state(const SegmentState& state);
bool parse_state(const std::string& text, SegmentState& state);
// Adds the callsigns the records name in full (not yet in the list) at the end, forgetting the
// oldest beyond the bound.
void learn_records(SegmentState& state, const std::vector<bft8x_record>& records);

struct WorkerSettings {
    int effort = 3;
    int max_age_slots = 4;       // jobs whose slot ended longer ago than this many slots are dropped
    int stop_after_idle_ms = 0;  // 0: run until stopped; else end after this long without a job
};

struct WorkerStats {
    long long decoded = 0;
    long long records = 0;
    long long dropped_old = 0;  // too old to be worth decoding
    long long refused = 0;      // malformed: never decodable
    long long handed_back = 0;  // taken before the slot before it was done
};

// Takes and handles jobs until stop is set (or the idle limit passes). Problems with the server are
// reported on stderr and retried. False with the reason only when the worker cannot start.
bool run_worker(JobQueue& queue, const WorkerSettings& settings, const std::atomic<bool>& stop, WorkerStats& stats,
                std::string& error);

}  // namespace bft8_cli
