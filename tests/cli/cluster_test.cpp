// Distributed decoding on real servers: a NATS server with JetStream and a private PostgreSQL
// cluster, both started under a temporary folder. Slot jobs are published as an edge publishes
// them; `bft8 worker` processes decode them and `bft8 store` writes the spots. One worker is killed
// in the middle of the run, the database and the NATS server are restarted under load, and the
// stored spots must equal, message for message, what one process decoding the same slots in order
// finds: nothing lost, nothing stored twice.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <pwd.h>
#include <set>
#include <thread>

#include "decode_run.h"
#include "job_publisher.h"
#include "job_queue.h"
#include "job_worker.h"
#include "random_messages.h"
#include "result_store.h"
#include "slot_clock.h"
#include "slot_job.h"
#include "slot_synth.h"

extern char** environ;

namespace bft8_cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Processes and servers -------------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return status;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    wait_exit(pid);
    pid = -1;
}

// The tool's processes of a test, stopped however the test ends.
struct Processes {
    std::vector<pid_t> pids;
    ~Processes() {
        for (pid_t& p : pids) stop(p);
    }
};

int run(const std::vector<std::string>& argv, const std::string& log) { return wait_exit(spawn(argv, log)); }

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

std::string find_postgres_bin() {
    glob_t g{};
    std::string dir;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        dir = fs::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
    globfree(&g);
    return dir;
}

// PostgreSQL refuses to run as root: as root the cluster belongs to the postgres user.
std::vector<std::string> as_postgres(std::vector<std::string> argv) {
    if (geteuid() != 0) return argv;
    argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return argv;
}

struct Cluster {
    fs::path dir;
    std::string pg_bin;
    int nats_port = 0, pg_port = 0, monitor_port = 0;
    pid_t nats = -1;
    std::string nats_url() const { return "nats://127.0.0.1:" + std::to_string(nats_port); }
    std::string dsn() const {
        return "host=" + (dir / "pg").string() + " port=" + std::to_string(pg_port) + " user=bft8 dbname=postgres";
    }
    std::string log(const char* name) const { return (dir / name).string(); }

    void start_nats() {
        nats = spawn({"nats-server", "-js", "-a", "127.0.0.1", "-p", std::to_string(nats_port), "-m",
                      std::to_string(monitor_port), "-sd", (dir / "nats").string()},
                     log("nats.log"));
    }
    std::string pg_data() const { return (dir / "pg" / "data").string(); }
    void start_pg() {
        const std::string options =
                "-k " + (dir / "pg").string() + " -p " + std::to_string(pg_port) + " -c listen_addresses=";
        run(as_postgres({pg_bin + "/pg_ctl", "-D", pg_data(), "-l", (dir / "pg" / "server.log").string(), "-w", "-o",
                         options, "start"}),
            log("pg.log"));
    }
    void stop_pg() {
        run(as_postgres({pg_bin + "/pg_ctl", "-D", pg_data(), "-m", "fast", "-w", "stop"}), log("pg.log"));
    }
    bool pg_ready() const {
        PGconn* c = PQconnectdb(dsn().c_str());
        const bool ok = PQstatus(c) == CONNECTION_OK;
        PQfinish(c);
        return ok;
    }
    bool setup() {
        pg_bin = find_postgres_bin();
        if (pg_bin.empty() || system("command -v nats-server >/dev/null") != 0) return false;
        char tmpl[] = "/tmp/bft8-cluster-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "pg");
        chmod(dir.c_str(), 0755);
        if (geteuid() == 0) {
            passwd* pw = getpwnam("postgres");
            if (pw == nullptr) return false;
            chown((dir / "pg").c_str(), pw->pw_uid, pw->pw_gid);
        }
        if (run(as_postgres({pg_bin + "/initdb", "-D", (dir / "pg" / "data").string(), "-A", "trust", "-U", "bft8"}),
                log("initdb.log")) != 0)
            return false;
        nats_port = free_port();
        monitor_port = free_port();
        pg_port = free_port();
        start_nats();
        start_pg();
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!pg_ready() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return pg_ready();
    }
    ~Cluster() {
        stop(nats);
        stop_pg();
        // A failed run keeps the servers' and processes' logs for a look.
        if (::testing::Test::HasFailure()) {
            const std::string jsz = "curl -s 'http://127.0.0.1:" + std::to_string(monitor_port) +
                                    "/jsz?consumers=true' > " + log("jsz.json");
            if (system(jsz.c_str()) != 0) std::fprintf(stderr, "no JetStream report\n");
            std::fprintf(stderr, "logs kept in %s\n", dir.c_str());
        } else if (!dir.empty())
            fs::remove_all(dir);
    }
};

long long query_count(const std::string& dsn, const char* sql) {
    PGconn* c = PQconnectdb(dsn.c_str());
    long long n = -1;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, sql);
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) n = std::atoll(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    PQfinish(c);
    return n;
}

using SpotSet = std::multiset<std::string>;  // "receiver|segment|slot_ms|text"

SpotSet stored_spots(const std::string& dsn) {
    SpotSet spots;
    PGconn* c = PQconnectdb(dsn.c_str());
    PGresult* r = PQexec(c,
                         "SELECT receiver || '|' || segment || '|' || "
                         "(extract(epoch from slot) * 1000)::bigint || '|' || text FROM spots");
    for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) spots.insert(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(c);
    return spots;
}

// ---- Jobs --------------------------------------------------------------------------------------

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Busy slots for a few receivers and segments: each segment's slots share some callsigns, so the
// callsign table carried between slots is exercised.
std::vector<SlotJob> make_jobs(int receivers, int slots) {
    std::vector<SlotJob> jobs;
    const long long first = (now_ms() / 15000 - slots - 1) * 15000;
    bft8_test::Rng rng(77);
    for (int rx = 0; rx < receivers; ++rx) {
        for (bool ft4 : {false, true}) {
            const double dial = ft4 ? 14080000 : 14074000;
            std::vector<std::string> calls;
            for (int i = 0; i < 12; ++i) calls.push_back(bft8_test::random_call(rng));
            for (int s = 0; s < slots * (ft4 ? 2 : 1); ++s) {
                bft8_test::SlotSetup setup;
                setup.protocol = ft4 ? 1 : 0;
                setup.seconds = ft4 ? 8.6f : 16.0f;
                setup.seed = rng.next();
                std::vector<bft8_test::SlotSignal> signals;
                for (int k = 0; k < 8; ++k) {
                    const std::string text = calls[static_cast<size_t>(rng.uniform_int(0, 11))] + " " +
                                             calls[static_cast<size_t>(rng.uniform_int(0, 11))] + " " +
                                             bft8_test::random_grid(rng);
                    signals.push_back({text, static_cast<float>(300 + 300 * k), 0.5f,
                                       static_cast<float>(rng.uniform_int(-16, 5))});
                }
                SlotJob job;
                job.key = {"rx" + std::to_string(rx), segment_name(dial, ft4)};
                job.ft4 = ft4;
                job.dial = dial;
                job.slot_ms = first + s * (ft4 ? 7500 : 15000);
                job.start_time = 0;
                quantize_audio(bft8_test::make_slot(setup, signals), job);
                jobs.push_back(std::move(job));
            }
        }
    }
    return jobs;
}

// What one process finds decoding each segment's slots in order with one decoder object.
SpotSet single_process(const std::vector<SlotJob>& jobs) {
    SpotSet spots;
    std::map<std::string, std::unique_ptr<DecodeRun>> runs;
    for (const SlotJob& job : jobs) {
        auto& run = runs[job.key.receiver + job.key.segment];
        if (!run) {
            run = std::make_unique<DecodeRun>();
            DecodeOptions options;
            options.ft4 = job.ft4;
            std::string error;
            EXPECT_TRUE(start_run(*run, options, job_rate, error)) << error;
        }
        std::vector<bft8x_record> records;
        std::string error;
        EXPECT_TRUE(decode_slot(*run, job_audio(job), records, error)) << error;
        for (const auto& r : records)
            spots.insert(job.key.receiver + "|" + job.key.segment + "|" + std::to_string(job.slot_ms) + "|" + r.text);
    }
    return spots;
}

bool wait_for(const std::function<bool()>& done, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// ---- Tests -------------------------------------------------------------------------------------

TEST(SlotJobTest, RoundTripsAndRefusesMalformedMetadata) {
    SlotJob job;
    job.key = {"site-1", "14074000-FT8"};
    job.dial = 14074000;
    job.slot_ms = 1798000000000LL;
    job.prev_slot_ms = 1797999985000LL;
    job.start_time = -2.3;
    quantize_audio({0.0f, 0.5f, -1.0f, 0.25f}, job);
    const std::vector<uint8_t> body = job_body(job);
    SlotJob back;
    std::string error;
    ASSERT_TRUE(read_job(job_headers(job), body.data(), static_cast<int>(body.size()), back, error)) << error;
    EXPECT_EQ(back.key.segment, job.key.segment);
    EXPECT_EQ(back.prev_slot_ms, job.prev_slot_ms);
    EXPECT_EQ(back.samples, job.samples);
    EXPECT_FLOAT_EQ(job_audio(back)[2], -1.0f);

    struct Case {
        const char* header;
        const char* value;
    };
    for (const Case& c :
         {Case{"Bft8-Receiver", "a.b"}, Case{"Bft8-Receiver", "*"}, Case{"Bft8-Mode", "JT65"},
          Case{"Bft8-Rate", "48000"}, Case{"Bft8-Gain", "0"}, Case{"Bft8-Slot", "12x"}, Case{"Bft8-Start", "nan"}}) {
        Headers h = job_headers(job);
        for (auto& kv : h)
            if (kv.first == c.header) kv.second = c.value;
        EXPECT_FALSE(read_job(h, body.data(), static_cast<int>(body.size()), back, error)) << c.header;
    }
    EXPECT_FALSE(read_job(job_headers(job), body.data(), 3, back, error));  // not whole samples
}

TEST(SlotJobTest, ResultLinesRoundTrip) {
    SlotResult result;
    result.key = {"rx", "14080000-FT4"};
    result.ft4 = true;
    bft8x_record r{};
    r.snr = -12.5f;
    r.time = 0.64f;
    r.freq = 1234.5f;
    r.decoder = BFT8X_DECODER_DEEP;
    r.pass = 2;
    std::snprintf(r.text, sizeof r.text, "CQ K1ABC FN42");
    result.records = {r, r};
    SlotResult back;
    std::string error;
    ASSERT_TRUE(read_result(result_headers(result), result_body(result), back, error)) << error;
    ASSERT_EQ(back.records.size(), 2u);
    EXPECT_STREQ(back.records[1].text, "CQ K1ABC FN42");
    EXPECT_EQ(back.records[1].pass, 2);
    EXPECT_FALSE(read_result(result_headers(result), "1\t2\n", back, error));
}

TEST(SegmentStateTest, LearnsFullCallsOnceAndRoundTrips) {
    SegmentState s;
    s.slot_ms = 15000;
    std::vector<bft8x_record> records(3);
    std::snprintf(records[0].text, sizeof records[0].text, "CQ K1ABC FN42");
    std::snprintf(records[1].text, sizeof records[1].text, "K1ABC <PJ4/W9XYZ> -12");
    std::snprintf(records[2].text, sizeof records[2].text, "<...> K1ABC RR73");
    learn_records(s, records);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"K1ABC", "PJ4/W9XYZ"}));
    SegmentState back;
    ASSERT_TRUE(parse_state(format_state(s), back));
    EXPECT_EQ(back.calls, s.calls);
    EXPECT_EQ(back.slot_ms, 15000);
    EXPECT_FALSE(parse_state("something else\n", back));
}

TEST(CredentialsTest, SecretsInArgumentsAreRefused) {
    std::string error;
    EXPECT_TRUE(check_queue_url("nats://127.0.0.1:4222", error));
    EXPECT_FALSE(check_queue_url("nats://user:secret@127.0.0.1:4222", error));
    EXPECT_FALSE(check_queue_url("nats://token@host", error));
    EXPECT_TRUE(check_postgres_dsn("host=/tmp/pg dbname=bft8", error));
    EXPECT_FALSE(check_postgres_dsn("host=/tmp/pg password=secret", error));
    EXPECT_FALSE(check_postgres_dsn("postgresql://u:secret@localhost/db", error));
    EXPECT_TRUE(check_postgres_dsn("postgresql://u@localhost/db", error));
}

TEST(ClusterTest, KilledWorkerAndRestartedServersLoseAndRepeatNothing) {
    Cluster cluster;
    if (!cluster.setup()) GTEST_SKIP() << "no nats-server or PostgreSQL here";
    const std::vector<SlotJob> jobs = make_jobs(2, 4);
    const SpotSet expected = single_process(jobs);
    const std::string url = cluster.nats_url(), dsn = cluster.dsn();

    JobQueue queue;
    std::string error;
    ASSERT_TRUE(connect_queue(queue, url, "test edge", "", 10000, error)) << error;
    Processes tool;
    for (int i = 0; i < 3; ++i)
        tool.pids.push_back(
                spawn({BFT8_TOOL, "worker", "--nats", url, "--max-age", "1000"}, cluster.log("workers.log")));
    tool.pids.push_back(
            spawn({BFT8_TOOL, "store", "--nats", url, "--postgres", dsn, "--batch", "4"}, cluster.log("store.log")));

    JobPublisher publisher;
    start_publisher(publisher, queue, 1000);
    const size_t half = jobs.size() / 2;
    for (size_t i = 0; i < half; ++i) submit_job(publisher, jobs[i]);
    const std::string slots_sql = "SELECT count(*) FROM slots";
    ASSERT_TRUE(wait_for([&] { return query_count(dsn, slots_sql.c_str()) >= 3; }, 120));
    kill(tool.pids[0], SIGKILL);  // a worker: it holds a job or is about to take one
    wait_exit(tool.pids[0]);
    tool.pids[0] = -1;

    cluster.stop_pg();  // a fast shutdown under load; the store holds its records meanwhile
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cluster.start_pg();

    for (size_t i = half; i < jobs.size(); ++i) submit_job(publisher, jobs[i]);
    ASSERT_TRUE(wait_for([&] { return query_count(dsn, slots_sql.c_str()) >= static_cast<long long>(half) + 2; }, 120));
    stop(cluster.nats);  // the edge holds its backlog while the server is away
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cluster.start_nats();

    const long long all = static_cast<long long>(jobs.size());
    const bool complete = wait_for([&] { return query_count(dsn, slots_sql.c_str()) == all; }, 180);
    const PublisherCounts counts = stop_publisher(publisher, 1000);
    for (pid_t& p : tool.pids) stop(p);
    ASSERT_TRUE(complete) << "slots stored: " << query_count(dsn, slots_sql.c_str()) << " of " << all;
    EXPECT_EQ(counts.lost, 0);
    EXPECT_GE(counts.published, all);  // a publication whose answer was lost is sent again
    const SpotSet stored = stored_spots(dsn);
    EXPECT_EQ(stored, expected);
    EXPECT_GT(expected.size(), jobs.size() * 4);
}

}  // namespace
}  // namespace bft8_cli
