// The work queue of a distributed skim, on NATS JetStream (libnats): two streams and a key-value
// bucket, set up idempotently by whichever process connects first.
//   BFT8_JOBS     subjects bft8.job.RECEIVER.SEGMENT, work-queue retention: a job leaves the stream
//                 when a worker acknowledges it, and a job not acknowledged in time (its worker died)
//                 is delivered again. Durable pull consumer "workers", shared by every worker.
//   BFT8_RECORDS  subjects bft8.rec.RECEIVER.SEGMENT: one result per job; durable pull consumer
//                 "store". A job's result is published under the job's identity, so the stream keeps
//                 one copy of a result published twice within its duplicate window.
//   bft8_state    key RECEIVER.SEGMENT: what carries over between the slots of one segment.
// The connection reconnects by itself while the server is away; calls fail meanwhile and the
// callers retry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "slot_job.h"

struct __natsConnection;
struct __jsCtx;
struct __natsSubscription;
struct __natsMsg;
struct __kvStore;

namespace bft8_cli {

constexpr const char* job_subject_prefix = "bft8.job";
constexpr const char* result_subject_prefix = "bft8.rec";

struct JobQueue {
    __natsConnection* connection = nullptr;
    __jsCtx* js = nullptr;
    __kvStore* state = nullptr;
    JobQueue() = default;
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;
    ~JobQueue();
};

// Refuses a URL that carries a password or token (it would show in the process list): the
// credentials go in a file given to connect_queue.
bool check_queue_url(const std::string& url, std::string& error);

// Connects to url ("nats://host:4222"), named for the server's monitoring, with credentials from
// creds_file when not empty (a NATS credentials file), and makes sure the streams, consumers and
// bucket exist. Waits for the server up to wait_ms when it is not up yet. False with the reason.
bool connect_queue(JobQueue& queue, const std::string& url, const std::string& name, const std::string& creds_file,
                   int wait_ms, std::string& error);

// Publishes a message and waits for the stream to have stored it. msg_id names it for the stream's
// duplicate check ("" for none). False with the reason (the server away, a timeout).
bool publish(JobQueue& queue, const std::string& subject, const Headers& headers, const void* body, int body_size,
             const std::string& msg_id, std::string& error);

// A message taken from a consumer: acknowledge, reject for later, or refuse it for good.
struct Delivery {
    __natsMsg* msg = nullptr;
    Headers headers;
    const uint8_t* body = nullptr;
    int body_size = 0;
    uint64_t delivered = 0;  // how often the server has delivered it, this time included
    Delivery() = default;
    Delivery(Delivery&& other) noexcept;
    Delivery& operator=(Delivery&& other) noexcept;
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery();
};

struct Consumer {
    __natsSubscription* subscription = nullptr;
    Consumer() = default;
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;
    ~Consumer();
};

// Binds to the durable "workers" consumer of BFT8_JOBS, or "store" of BFT8_RECORDS.
bool bind_workers(JobQueue& queue, Consumer& consumer, std::string& error);
bool bind_store(JobQueue& queue, Consumer& consumer, std::string& error);

// Up to batch messages, waiting at most timeout_ms for the first. Empty on a timeout; false only on
// a failure other than a timeout.
bool fetch(Consumer& consumer, int batch, int timeout_ms, std::vector<Delivery>& out, std::string& error);
bool acknowledge(JobQueue& queue, Delivery& delivery, std::string& error);
void retry_later(JobQueue& queue, Delivery& delivery, int delay_ms);
void still_working(JobQueue& queue, Delivery& delivery);
void refuse(JobQueue& queue, Delivery& delivery);

// One entry of the state bucket: its value and revision (0 when the key has none).
struct StateEntry {
    std::string value;
    uint64_t revision = 0;
};
// The latest entry of key, and the ones before it still kept (newest first).
bool state_history(JobQueue& queue, const std::string& key, std::vector<StateEntry>& entries, std::string& error);
// Writes value when the key's latest revision is still `revision` (0: the key has none yet).
// False with the reason, also when another writer came first.
bool state_update(JobQueue& queue, const std::string& key, const std::string& value, uint64_t revision,
                  std::string& error);

}  // namespace bft8_cli
