// bft8 worker: decodes slot jobs from the queue of a distributed skim.
#include <cstdio>

#include "commands.h"
#include "job_queue.h"
#include "job_worker.h"
#include "options.h"
#include "stop_signal.h"

namespace bft8_cli {

namespace {

const char usage[] =
        "usage: bft8 worker --nats URL [--nats-creds FILE] [--effort N] [--max-age SLOTS] [--idle-exit SEC]\n"
        "  Takes slot jobs that 'bft8 skim --publish' puts on a NATS JetStream queue, decodes them and\n"
        "  publishes their records for 'bft8 store'. Run as many workers on as many machines as the\n"
        "  jobs need; each slot is decoded once, in order per receiver and segment, and a job whose\n"
        "  worker dies is decoded by another. Ctrl-C stops after the job in hand.\n"
        "  --nats URL         the server, e.g. nats://localhost:4222 (no credentials in it)\n"
        "  --nats-creds FILE  a NATS credentials file, when the server asks for one\n"
        "  --effort N         1..3 (default 3): more candidates and passes with effort\n"
        "  --max-age SLOTS    jobs whose slot ended more than this many slots ago are dropped and\n"
        "                     counted, not decoded (default 4)\n"
        "  --idle-exit SEC    end after this long without a job (default: run until stopped)\n"
        "Prints the counts of jobs decoded, dropped and refused on stderr at the end.\n";

}  // namespace

// Shares its name with the function from job_worker.h that does the work; the argument lists tell
// them apart. Options are checked before the queue is contacted, so a mistyped one ends with a
// usage error and takes no job.
int run_worker(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    if (!parse_args(args,
                    {{"--help", false},
                     {"-h", false},
                     {"--nats", true},
                     {"--nats-creds", true},
                     {"--effort", true},
                     {"--max-age", true},
                     {"--idle-exit", true}},
                    parsed, error))
        return usage_error("worker", error, usage);
    // The comma drops the result of fputs and returns exit_ok.
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) return std::fputs(usage, stdout), exit_ok;
    if (!parsed.positional.empty())
        return usage_error("worker", "unexpected word '" + parsed.positional[0] + "'", usage);
    const std::string* url = option_value(parsed, "--nats");
    if (url == nullptr) return usage_error("worker", "--nats URL is needed", usage);
    // A bad URL is caught here as a usage error, apart from a server that cannot be reached, which
    // returns exit_file below.
    if (!check_queue_url(*url, error)) return usage_error("worker", error, usage);
    // Options that are not given leave their fields alone, so the defaults are those
    // WorkerSettings sets itself.
    WorkerSettings settings;
    long long value = 0;
    if (const std::string* v = option_value(parsed, "--effort")) {
        if (!parse_int(*v, 1, 3, value)) return usage_error("worker", "--effort takes 1, 2 or 3", usage);
        settings.effort = static_cast<int>(value);
    }
    if (const std::string* v = option_value(parsed, "--max-age")) {
        if (!parse_int(*v, 1, 1000, value)) return usage_error("worker", "--max-age takes 1..1000 slots", usage);
        settings.max_age_slots = static_cast<int>(value);
    }
    if (const std::string* v = option_value(parsed, "--idle-exit")) {
        if (!parse_int(*v, 1, 86400, value)) return usage_error("worker", "--idle-exit takes 1..86400 s", usage);
        // Seconds become milliseconds. The upper limit of 86400 gives 86400000, which still fits a
        // 32-bit int; a much wider range would need a wider field.
        settings.stop_after_idle_ms = static_cast<int>(value * 1000);
    }
    // A null pointer means the option was absent and is passed on as an empty name.
    const std::string* creds = option_value(parsed, "--nats-creds");
    // Set up before connecting, so that a stop request is already being watched for when the first
    // job arrives. It is held by reference because run_worker has to see the flag change while it
    // runs.
    const std::atomic<bool>& stop = catch_stop_signals();
    JobQueue queue;
    if (!connect_queue(queue, *url, "bft8 worker", creds ? *creds : "", 10000, error)) {
        std::fprintf(stderr, "bft8 worker: %s\n", error.c_str());
        return exit_file;
    }
    // Declared outside the call so that the counts outlive a failed run.
    WorkerStats stats;
    const bool ran = run_worker(queue, settings, stop, stats, error);
    // Printed before the result is looked at, so the work done up to a failure is still reported,
    // followed by the reason.
    std::fprintf(stderr, "bft8 worker: %lld jobs decoded (%lld records), %lld dropped as too old, %lld refused\n",
                 stats.decoded, stats.records, stats.dropped_old, stats.refused);
    if (!ran) {
        std::fprintf(stderr, "bft8 worker: %s\n", error.c_str());
        return exit_file;
    }
    return exit_ok;
}

}  // namespace bft8_cli
