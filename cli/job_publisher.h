// The edge's side of a distributed skim: slot jobs handed over by the channelizer are published to
// the queue on a thread of their own, so a slow or absent server never holds up the receiver.
// While the server is away the jobs wait in a bounded backlog; when it is full the oldest job is
// dropped and counted, since a slot that old would be dropped by the workers anyway.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "slot_job.h"

namespace bft8_cli {

struct JobQueue;

struct PublisherCounts {
    long long submitted = 0;
    long long published = 0;
    long long lost = 0;     // dropped from a full backlog
    long long waiting = 0;  // in the backlog now
};

struct JobPublisher {
    JobQueue* queue = nullptr;
    size_t max_backlog = 0;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<SlotJob> backlog;
    PublisherCounts counts;
    std::map<std::string, long long> last_published;  // per key: the slot each job names as its previous
    bool stopping = false;
    std::thread thread;
    ~JobPublisher();
};

// Starts publishing to queue (which must outlive the publisher) with room for max_backlog jobs.
void start_publisher(JobPublisher& publisher, JobQueue& queue, size_t max_backlog);
// Hands a job over; never waits for the server. The job's previous slot is filled in when it is sent.
void submit_job(JobPublisher& publisher, SlotJob job);
// Publishes what is waiting for up to drain_ms, then stops; what is left counts as lost.
PublisherCounts stop_publisher(JobPublisher& publisher, int drain_ms);
PublisherCounts publisher_counts(JobPublisher& publisher);

}  // namespace bft8_cli
