// Distributed decoding on real servers: job throughput with 1, 2, 4 and 8 `bft8 worker` processes,
// the CPU the broker and the database add per job, and how many spots a second `bft8 store` takes
// into PostgreSQL. A plain timing program; it starts nats-server and a private PostgreSQL cluster
// for each run under a temporary folder.
//   bft8_cluster_bench [--jobs N] [--workers 1,2,4,8] [--results N]
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decode_run.h"
#include "job_queue.h"
#include "random_messages.h"
#include "servers.h"
#include "slot_job.h"
#include "slot_synth.h"

using namespace bft8_cli;
using bft8_test::Cluster;

namespace {

// Measures a worker cluster against the same decoding done in one process. Synthetic slots become
// jobs, a few of which are decoded locally for a CPU baseline; each worker count then gets a fresh
// cluster with the whole job set queued before any worker starts. Progress is read from the
// database: a run is over when the slots table holds as many rows as there were jobs. Server CPU
// is the difference of two readings around the run, while workers and store are charged in full
// when they are reaped, so wall time and server CPU must be read before that wait.
constexpr int distinct_slots = 8;     // audio reused across jobs: decoding cost is what matters
constexpr int signals_per_slot = 30;  // a busy FT8 slot
constexpr int records_per_result = 50;

// Waits until the slots table holds `count` rows, asking over one connection so the waiting adds
// no backend starts to the database's CPU.
void wait_for_slots(const Cluster& cluster, long long count) {
    PGconn* c = PQconnectdb(cluster.dsn().c_str());
    for (;;) {
        PGresult* r = PQexec(c, "SELECT count(*) FROM slots");
        // A failed query counts as 0 rows and is repeated after the pause. The 50 ms poll also
        // limits how finely the callers' wall times resolve.
        const long long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : 0;
        PQclear(r);
        if (n >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    PQfinish(c);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// User plus system time of this process over all its threads. RUSAGE_SELF leaves out child
// processes, so spawned tools do not enter the local baseline.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process and, with children, of its reaped children.
double process_cpu(pid_t pid, bool children) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return 0;
    // The command name in parentheses may itself contain spaces or brackets, so splitting starts
    // after the last ')'. fields[0] is then the process state, fields[11] and [12] are utime and
    // stime, and [13] and [14] the same for reaped children. At 100 ticks a second, 250 + 50 ticks
    // give 3.0 s.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string w; rest >> w;) fields.push_back(w);
    if (fields.size() < 15) return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    double t = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    if (children) t += (std::stod(fields[13]) + std::stod(fields[14])) / ticks;
    return t;
}

// Every process of the PostgreSQL cluster: the postmaster and its live children, with those reaped.
double postgres_cpu(const Cluster& cluster) {
    std::ifstream pidfile(cluster.dir / "pg" / "data" / "postmaster.pid");
    long postmaster = 0;
    if (!(pidfile >> postmaster)) return 0;
    // The postmaster is read with its reaped children and the live ones are added below without
    // theirs. A backend that exits between two readings thus moves from one part of the sum to the
    // other and its CPU is not lost from the difference.
    double total = process_cpu(static_cast<pid_t>(postmaster), true);
    FILE* ps = popen(("ps -o pid= --ppid " + std::to_string(postmaster)).c_str(), "r");
    for (long child = 0; ps != nullptr && std::fscanf(ps, "%ld", &child) == 1;)
        total += process_cpu(static_cast<pid_t>(child), false);
    if (ps != nullptr) pclose(ps);
    return total;
}

std::vector<std::vector<float>> busy_audio() {
    std::vector<std::vector<float>> slots;
    // The fixed seed drives the messages, levels, frequencies and each slot's noise seed, so
    // separate runs of the program decode the same material.
    bft8_test::Rng rng(2027);
    for (int s = 0; s < distinct_slots; ++s) {
        bft8_test::SlotSetup setup;
        setup.seconds = 16.0f;
        setup.seed = rng.next();
        std::vector<bft8_test::SlotSignal> signals;
        for (int k = 0; k < signals_per_slot; ++k)
            signals.push_back({bft8_test::random_call(rng) + " " + bft8_test::random_call(rng) + " " +
                                       bft8_test::random_grid(rng),
                               static_cast<float>(rng.uniform_int(200, 2900)), 0.5f,
                               static_cast<float>(rng.uniform_int(-20, 5))});
        slots.push_back(bft8_test::make_slot(setup, signals));
    }
    return slots;
}

// Jobs over jobs/2 segments of two slots each: enough segments that every worker finds one free.
std::vector<SlotJob> make_jobs(int count, const std::vector<std::vector<float>>& audio) {
    std::vector<SlotJob> jobs;
    const long long now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // Integer division rounds down to a slot boundary, and going back two slots puts both slots of
    // a segment in the past. With now = 100000 ms, 100000 / 15000 = 6, so first = 60000 and the
    // second slot, 75000, has ended by 90000.
    const long long first = (now / 15000 - 2) * 15000;
    for (int i = 0; i < count; ++i) {
        SlotJob job;
        // Jobs i and i + 1 share a segment when i is even. Job 5 is the second slot of bench2,
        // with first as its previous slot; job 4 has 0 there because nothing precedes it.
        job.key = {"bench" + std::to_string(i / 2), segment_name(14074000, false)};
        job.dial = 14074000;
        job.slot_ms = first + (i % 2) * 15000;
        job.prev_slot_ms = i % 2 ? first : 0;
        quantize_audio(audio[static_cast<size_t>(i) % audio.size()], job);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Average CPU seconds to decode one job in this process. A new DecodeRun is started for each job,
// so its setup is part of the baseline.
double local_cpu_per_job(const std::vector<SlotJob>& jobs) {
    const double start = cpu_seconds();
    for (const SlotJob& job : jobs) {
        DecodeRun run;
        std::string error;
        std::vector<bft8x_record> records;
        if (!start_run(run, DecodeOptions{}, job_rate, error) || !decode_slot(run, job_audio(job), records, error))
            std::fprintf(stderr, "local decode failed: %s\n", error.c_str());
    }
    return (cpu_seconds() - start) / static_cast<double>(jobs.size());
}

bool publish_all(JobQueue& queue, const std::vector<SlotJob>& jobs) {
    for (const SlotJob& job : jobs) {
        const std::vector<uint8_t> body = job_body(job);
        std::string error;
        // The message ID is made from segment and slot time. The two jobs of a segment share a key
        // but lie 15000 ms apart, so no two jobs get the same ID.
        if (!publish(queue, key_subject(job_subject_prefix, job.key), job_headers(job), body.data(),
                     static_cast<int>(body.size()), job_id(job.key, job.slot_ms), error))
            return std::fprintf(stderr, "%s\n", error.c_str()), false;
    }
    return true;
}

// Blocks until the process ends, reaps it and returns its user plus system time. No signal is
// sent: the callers start their processes with --idle-exit and wait for them to finish by
// themselves. Call it once per pid.
double child_cpu(pid_t pid) {
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One run with `workers` processes; returns its jobs a second (0 when it could not run).
double worker_run(const std::vector<SlotJob>& jobs, int workers, double local_cpu, double base_rate) {
    Cluster cluster;
    if (!cluster.setup()) return std::fprintf(stderr, "no nats-server or PostgreSQL here\n"), 0.0;
    JobQueue queue;
    std::string error;
    if (!connect_queue(queue, cluster.nats_url(), "bench edge", "", 10000, error) || !publish_all(queue, jobs))
        return std::fprintf(stderr, "%s\n", error.c_str()), 0.0;
    // Read after publishing, so the broker's work of taking in the jobs is left out of its figure.
    const double nats_before = process_cpu(cluster.nats, false), pg_before = postgres_cpu(cluster);
    // The clock starts before the processes are spawned, so their startup counts towards the wall
    // time.
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int i = 0; i < workers; ++i)
        pids.push_back(bft8_test::spawn({BFT8_TOOL, "worker", "--nats", cluster.nats_url(), "--idle-exit", "1"},
                                        cluster.log("workers.log")));
    const pid_t store = bft8_test::spawn(
            {BFT8_TOOL, "store", "--nats", cluster.nats_url(), "--postgres", cluster.dsn(), "--idle-exit", "1"},
            cluster.log("store.log"));
    const long long all = static_cast<long long>(jobs.size());
    wait_for_slots(cluster, all);
    // Wall time and server CPU are taken as soon as the last row is seen. Reaping first would add
    // the processes' idle wait to both.
    const double wall = seconds_since(start);
    const double nats_cpu = process_cpu(cluster.nats, false) - nats_before;
    const double pg_cpu = postgres_cpu(cluster) - pg_before;
    double worker_cpu = 0;
    for (pid_t p : pids) worker_cpu += child_cpu(p);
    const double store_cpu = child_cpu(store);
    const double n = static_cast<double>(jobs.size());
    const double rate = n / wall;
    const double per_job = worker_cpu / n;
    // Server and store CPU per job plus whatever a worker spends beyond plain decoding. With 100
    // ms locally, 110 ms in the worker and 15 ms for the rest, 25 ms are added, printed as 25.0%.
    const double added = (nats_cpu + pg_cpu + store_cpu) / n + (per_job - local_cpu);
    // The "x linear" column is the speedup divided by the worker count: 6 jobs/s from 4 workers
    // over a base of 2 jobs/s gives 0.75. Without a base it shows 1.00.
    std::printf("%7d  %7.2f  %7.2f  %8.2f  %9.1f  %10.1f  %8.2f  %8.2f  %8.2f  %7.1f%%\n", workers, wall, rate,
                base_rate > 0 ? rate / base_rate / workers : 1.0, 1000 * per_job, 1000 * local_cpu, 1000 * nats_cpu / n,
                1000 * pg_cpu / n, 1000 * store_cpu / n, 100 * added / local_cpu);
    std::fflush(stdout);
    return rate;
}

// Results of records_per_result spots each, published straight to the results stream; the store
// alone then takes them into the database.
void store_run(int results) {
    Cluster cluster;
    if (!cluster.setup()) return void(std::fprintf(stderr, "no nats-server or PostgreSQL here\n"));
    JobQueue queue;
    std::string error;
    if (!connect_queue(queue, cluster.nats_url(), "bench edge", "", 10000, error))
        return void(std::fprintf(stderr, "%s\n", error.c_str()));
    bft8_test::Rng rng(5);
    for (int i = 0; i < results; ++i) {
        SlotResult result;
        // Results go round 100 segments, and the slot time advances by 15 s after each round.
        // Result 250 is bench50 at 30000 ms past the first slot, so segment and slot time together
        // are unique, as the message ID requires.
        result.key = {"bench" + std::to_string(i % 100), segment_name(14074000, false)};
        result.dial = 14074000;
        result.slot_ms = 1798000000000LL + 15000LL * (i / 100);
        for (int k = 0; k < records_per_result; ++k) {
            // Value-initialised, so the fields not set below are published as zero.
            bft8x_record r{};
            r.snr = static_cast<float>(rng.uniform_int(-24, 10));
            r.freq = static_cast<float>(rng.uniform_int(200, 2900));
            r.time = 0.5f;
            std::snprintf(r.text, sizeof r.text, "%s %s %s", bft8_test::random_call(rng).c_str(),
                          bft8_test::random_call(rng).c_str(), bft8_test::random_grid(rng).c_str());
            result.records.push_back(r);
        }
        const std::string body = result_body(result);
        if (!publish(queue, key_subject(result_subject_prefix, result.key), result_headers(result), body.data(),
                     static_cast<int>(body.size()), job_id(result.key, result.slot_ms), error))
            return void(std::fprintf(stderr, "%s\n", error.c_str()));
    }
    // Everything is already in the stream at this point, so the time covers the store's startup
    // and its writing but not the publishing.
    const auto start = std::chrono::steady_clock::now();
    const pid_t store = bft8_test::spawn(
            {BFT8_TOOL, "store", "--nats", cluster.nats_url(), "--postgres", cluster.dsn(), "--idle-exit", "1"},
            cluster.log("store.log"));
    const long long all = static_cast<long long>(results);
    wait_for_slots(cluster, all);
    const double wall = seconds_since(start);
    // The rate uses the spots found in the database, not results times records_per_result.
    const long long spots = bft8_test::query_count(cluster.dsn(), "SELECT count(*) FROM spots");
    const double store_cpu = child_cpu(store);
    std::printf("store: %d results, %lld spots in %.2f s: %.0f spots/s (store process %.2f s CPU)\n", results, spots,
                wall, static_cast<double>(spots) / wall, store_cpu);
}

// atoi stops at the comma, and strchr then finds where the next number starts. An empty text gives
// an empty list and "1," gives just 1, but "1,,2" gives 1, 0, 2.
std::vector<int> parse_list(const char* text) {
    std::vector<int> values;
    for (const char* p = text; *p != '\0';) {
        values.push_back(std::atoi(p));
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 64, results = 4000;
    std::vector<int> workers = {1, 2, 4, 8};
    // Options are read in pairs; an unknown pair is skipped and a last argument without a value is
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--jobs") == 0) jobs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--workers") == 0) workers = parse_list(argv[i + 1]);
        if (std::strcmp(argv[i], "--results") == 0) results = std::atoi(argv[i + 1]);
    }
    const std::vector<SlotJob> slot_jobs = make_jobs(jobs, busy_audio());
    // The first eight jobs carry the eight distinct slots once each, so the baseline covers all
    // the audio the workers see. --jobs must therefore be at least distinct_slots.
    const double local = local_cpu_per_job(std::vector<SlotJob>(slot_jobs.begin(), slot_jobs.begin() + distinct_slots));
    std::printf(
            "%d jobs, busy FT8 slots of %d signals; CPU ms per job: worker process, one process decoding alone,\n"
            "and added by nats-server, PostgreSQL and the store; added = all of that beyond decoding alone\n",
            jobs, signals_per_slot);
    std::printf("workers   wall s   jobs/s  x linear  worker ms  decode ms   nats ms     pg ms  store ms    added\n");
    double base = 0;
    for (int w : workers) {
        const double rate = worker_run(slot_jobs, w, local, base);
        // Only a successful run with one worker sets the base, so with a list such as 4,1,8 the
        // first row has no reference and the last one does.
        if (base == 0 && w == 1) base = rate;
    }
    if (results > 0) store_run(results);
    return 0;
}
