/*
 * Moves slot jobs from the thread that submits them to the stream through one background thread,
 * with a mutex-guarded backlog in between. submit_job only appends and wakes the thread;
 * publish_loop takes the front job, sends it with the lock released and removes it once the stream
 * has stored it. A failed job stays at the front and is tried again, so the jobs of a key go out
 * in the order they came. start_publisher must run before anything is sent, and stop_publisher
 * ends and joins the thread.
 */
#include "job_publisher.h"

#include <chrono>
#include <cstdio>

#include "job_queue.h"

namespace bft8_cli {

namespace {

constexpr int retry_ms = 250;

std::string key_name(const JobKey& key) { return key.receiver + "." + key.segment; }

// Publishes the front job; false while the server does not take it.
bool publish_front(JobPublisher& p, std::unique_lock<std::mutex>& held, std::string& error) {
    // A copy, because the lock is released during the send and submit_job may pop the front in
    // that time.
    SlotJob job = p.backlog.front();
    const std::string key = key_name(job.key);
    auto last = p.last_published.find(key);
    job.prev_slot_ms = last == p.last_published.end() ? 0 : last->second;
    held.unlock();
    const std::vector<uint8_t> body = job_body(job);
    const bool ok = publish(*p.queue, key_subject(job_subject_prefix, job.key), job_headers(job), body.data(),
                            static_cast<int>(body.size()), job_id(job.key, job.slot_ms), error);
    held.lock();
    if (!ok) return false;
    // The backlog may have lost its front to a full queue meanwhile; the job sent is the one named.
    if (!p.backlog.empty() && p.backlog.front().key.receiver == job.key.receiver &&
        p.backlog.front().key.segment == job.key.segment && p.backlog.front().slot_ms == job.slot_ms)
        p.backlog.pop_front();
    // Recorded only after success, so a job names the last slot the stream took: with 15000
    // published and 30000 dropped, the job for 45000 names 15000.
    p.last_published[key] = job.slot_ms;
    ++p.counts.published;
    return true;
}

void publish_loop(JobPublisher& p) {
    std::unique_lock<std::mutex> held(p.lock);
    bool away = false;
    while (true) {
        p.wake.wait(held, [&] { return p.stopping || !p.backlog.empty(); });
        // The wait also ends on stopping, so an empty backlog here means there is nothing left to
        // send.
        if (p.backlog.empty()) return;
        std::string error;
        if (publish_front(p, held, error)) {
            if (away)
                std::fprintf(stderr, "bft8: the queue takes jobs again (%lld lost while it was away)\n", p.counts.lost);
            away = false;
            continue;
        }
        if (!away) std::fprintf(stderr, "bft8: %s; holding jobs until the queue is back\n", error.c_str());
        away = true;
        if (p.stopping) return;
        p.wake.wait_for(held, std::chrono::milliseconds(retry_ms));
    }
}

}  // namespace

JobPublisher::~JobPublisher() {
    if (thread.joinable()) stop_publisher(*this, 0);
}

void start_publisher(JobPublisher& p, JobQueue& queue, size_t max_backlog) {
    p.queue = &queue;
    // At least 1, since submit_job would otherwise pop from an empty backlog.
    p.max_backlog = max_backlog < 1 ? 1 : max_backlog;
    p.thread = std::thread(publish_loop, std::ref(p));
}

void submit_job(JobPublisher& p, SlotJob job) {
    {
        std::lock_guard<std::mutex> held(p.lock);
        ++p.counts.submitted;
        if (p.backlog.size() >= p.max_backlog) {
            p.backlog.pop_front();
            ++p.counts.lost;
        }
        p.backlog.push_back(std::move(job));
    }
    p.wake.notify_one();
}

PublisherCounts stop_publisher(JobPublisher& p, int drain_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_ms);
    {
        std::unique_lock<std::mutex> held(p.lock);
        while (!p.backlog.empty() && std::chrono::steady_clock::now() < until) {
            held.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            held.lock();
        }
        // Set under the same lock that empties the backlog, so the loop wakes to find both and
        // returns.
        p.stopping = true;
        p.counts.lost += static_cast<long long>(p.backlog.size());
        p.backlog.clear();
    }
    p.wake.notify_all();
    // Joined with the lock released, because the thread needs it to finish; a publish under way is
    // waited for, even beyond drain_ms.
    if (p.thread.joinable()) p.thread.join();
    return publisher_counts(p);
}

PublisherCounts publisher_counts(JobPublisher& p) {
    std::lock_guard<std::mutex> held(p.lock);
    PublisherCounts c = p.counts;
    c.waiting = static_cast<long long>(p.backlog.size());
    return c;
}

}  // namespace bft8_cli
