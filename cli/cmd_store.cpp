// bft8 store: writes the records of a distributed skim into PostgreSQL.
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "job_queue.h"
#include "options.h"
#include "result_store.h"
#include "stop_signal.h"

namespace bft8_cli {

namespace {

// Moves results from a NATS queue into PostgreSQL so that a stop or a database outage leaves
// unstored ones in the queue. run_store fetches up to a batch of deliveries, read_batch parses
// them and drops the malformed, store_with_retry holds the rest until the database takes them, and
// only then are they acknowledged. That order is the point: acknowledging first could lose a batch
// that was not yet committed. StoreCounts travels through the steps and gives the closing line.
const char usage[] =
        "usage: bft8 store --nats URL --postgres DSN [--nats-creds FILE] [--batch N] [--idle-exit SEC]\n"
        "  Takes the records that 'bft8 worker' publishes and writes them into PostgreSQL in batches,\n"
        "  one transaction each, acknowledging them only once committed: a record delivered twice is\n"
        "  stored once (tables spots and slots, made when missing). While the database is away the\n"
        "  records wait in the queue. Ctrl-C stops after the batch in hand.\n"
        "  --nats URL         the server, e.g. nats://localhost:4222 (no credentials in it)\n"
        "  --postgres DSN     a libpq connection string, e.g. 'host=/tmp/pg dbname=bft8'; the password\n"
        "                     goes in ~/.pgpass or PGPASSFILE, never in DSN\n"
        "  --nats-creds FILE  a NATS credentials file, when the server asks for one\n"
        "  --batch N          results per transaction, 1..10000 (default 500)\n"
        "  --idle-exit SEC    end after this long without a record (default: run until stopped)\n";

// Bounds the wait on an empty queue, and with it how long a stop request or the idle limit can go
// unnoticed there.
constexpr int fetch_timeout_ms = 200;
// The pause after a failed fetch or store, which keeps an outage from turning into a busy loop.
constexpr int retry_ms = 1000;
// A batch waiting for the database tells the server so this often, well inside its ack wait.
constexpr int keep_alive_ms = 10000;

long long now_ms() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so differences are reliable; a
    // single value means nothing as a date.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct StoreCounts {
    // results counts what was in committed batches, repeats included, while new_spots counts only
    // what the database reported as added. A batch of 3 delivered a second time raises results by
    // 3 and new_spots by 0.
    long long results = 0, new_spots = 0, refused = 0;
};

// Reads the deliveries into a batch; malformed ones are refused for good.
std::vector<StoredResult> read_batch(JobQueue& queue, std::vector<Delivery>& deliveries, StoreCounts& counts) {
    std::vector<StoredResult> batch;
    // Grows in step with batch, so kept[i] is the delivery that batch[i] was read from.
    std::vector<Delivery> kept;
    for (auto& d : deliveries) {
        StoredResult stored;
        std::string error;
        // Built from pointer and size, since the body need not end in a zero byte and may contain
        // some.
        const std::string body(reinterpret_cast<const char*>(d.body), static_cast<size_t>(d.body_size));
        if (!read_result(d.headers, body, stored.result, error)) {
            std::fprintf(stderr, "bft8 store: refusing a malformed result: %s\n", error.c_str());
            // Refused deliveries are left out of kept, so the caller will not acknowledge them
            // later as if they had been stored.
            refuse(queue, d);
            ++counts.refused;
            continue;
        }
        // The presence of the header is enough; its value is not looked at.
        for (const auto& h : d.headers)
            if (h.first == "Bft8-Dropped") stored.dropped = true;
        batch.push_back(std::move(stored));
        kept.push_back(std::move(d));
    }
    // Replaces the caller's list with the accepted deliveries, the ones to keep alive and finally
    // acknowledge.
    deliveries = std::move(kept);
    return batch;
}

// Stores the batch, retrying while the database is away; false only when asked to stop first.
bool store_with_retry(ResultStore& store, JobQueue& queue, const std::vector<StoredResult>& batch,
                      std::vector<Delivery>& deliveries, const std::atomic<bool>& stop, StoreCounts& counts) {
    long long last_keep_alive = now_ms();
    // Limits an outage to one message at its start and one at its end, instead of a line per
    // attempt.
    bool reported = false;
    while (true) {
        long long added = 0;
        std::string error;
        if (store_results(store, batch, added, error)) {
            if (reported) std::fprintf(stderr, "bft8 store: the database takes records again\n");
            counts.new_spots += added;
            counts.results += static_cast<long long>(batch.size());
            return true;
        }
        if (!reported) std::fprintf(stderr, "bft8 store: %s; holding the records until it works\n", error.c_str());
        reported = true;
        // Tested only after a failed attempt, so a batch in hand is still stored when the stop
        // arrives and the database works. On false nothing has been acknowledged.
        if (stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(retry_ms));
        // Looked at once per pause, so retry_ms has to stay well below keep_alive_ms. With 1000
        // and 10000 the first notice goes out after about ten pauses.
        if (now_ms() - last_keep_alive > keep_alive_ms) {
            for (auto& d : deliveries) still_working(queue, d);
            last_keep_alive = now_ms();
        }
    }
}

}  // namespace

int run_store(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    if (!parse_args(args,
                    {{"--help", false},
                     {"-h", false},
                     {"--nats", true},
                     {"--postgres", true},
                     {"--nats-creds", true},
                     {"--batch", true},
                     {"--idle-exit", true}},
                    parsed, error))
        return usage_error("store", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) return std::fputs(usage, stdout), exit_ok;
    if (!parsed.positional.empty())
        return usage_error("store", "unexpected word '" + parsed.positional[0] + "'", usage);
    const std::string* url = option_value(parsed, "--nats");
    const std::string* dsn = option_value(parsed, "--postgres");
    // Both options are required; a null pointer means the option was not given.
    if (url == nullptr || dsn == nullptr)
        return usage_error("store", "--nats URL and --postgres DSN are needed", usage);
    if (!check_queue_url(*url, error) || !check_postgres_dsn(*dsn, error)) return usage_error("store", error, usage);
    // An idle_exit_ms of 0 means no idle limit; the option itself starts at 1 s, so it cannot
    // produce that value.
    long long batch_size = 500, idle_exit_ms = 0, value = 0;
    if (const std::string* v = option_value(parsed, "--batch")) {
        if (!parse_int(*v, 1, 10000, batch_size)) return usage_error("store", "--batch takes 1..10000", usage);
    }
    if (const std::string* v = option_value(parsed, "--idle-exit")) {
        if (!parse_int(*v, 1, 86400, value)) return usage_error("store", "--idle-exit takes 1..86400 s", usage);
        idle_exit_ms = value * 1000;
    }
    const std::string* creds = option_value(parsed, "--nats-creds");
    // From here on a stop request is a flag, which the main loop and store_with_retry read at
    // points where no batch is half done.
    const std::atomic<bool>& stop = catch_stop_signals();
    ResultStore store;
    // Opened before the queue, so no record is fetched for a database that was not there at the
    // start. A failure here ends the command, while a later outage is waited out.
    if (!open_store(store, *dsn, error)) {
        std::fprintf(stderr, "bft8 store: cannot open the database: %s\n", error.c_str());
        return exit_file;
    }
    JobQueue queue;
    Consumer consumer;
    // bind_store runs only if the connection succeeded, so error holds the reason of whichever
    // step failed.
    if (!connect_queue(queue, *url, "bft8 store", creds ? *creds : "", 10000, error) ||
        !bind_store(queue, consumer, error)) {
        std::fprintf(stderr, "bft8 store: %s\n", error.c_str());
        return exit_file;
    }
    StoreCounts counts;
    long long idle_since = now_ms();
    while (!stop.load()) {
        std::vector<Delivery> deliveries;
        if (!fetch(consumer, static_cast<int>(batch_size), fetch_timeout_ms, deliveries, error)) {
            std::fprintf(stderr, "bft8 store: %s; trying again\n", error.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(retry_ms));
            continue;
        }
        if (deliveries.empty()) {
            // With --idle-exit 60 the limit is 60000 ms, tested after each empty fetch, so the end
            // comes shortly after the minute is over.
            if (idle_exit_ms > 0 && now_ms() - idle_since > idle_exit_ms) break;
            continue;
        }
        // Any delivery restarts the idle time, even one that read_batch then refuses.
        idle_since = now_ms();
        std::vector<StoredResult> batch = read_batch(queue, deliveries, counts);
        if (batch.empty()) continue;
        // Leaves the loop without acknowledging, so the batch stays with the queue for a later
        // run.
        if (!store_with_retry(store, queue, batch, deliveries, stop, counts)) break;
        // The batch is committed by now, so a failed acknowledgement is only reported: a
        // redelivered result adds no second copy.
        for (auto& d : deliveries)
            if (!acknowledge(queue, d, error))
                std::fprintf(stderr, "bft8 store: %s (the result comes again and adds nothing)\n", error.c_str());
    }
    std::fprintf(stderr, "bft8 store: %lld results stored, %lld new spots, %lld refused\n", counts.results,
                 counts.new_spots, counts.refused);
    return exit_ok;
}

}  // namespace bft8_cli
