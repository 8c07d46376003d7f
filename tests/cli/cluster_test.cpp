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
#include "iq_synth.h"
#include "job_publisher.h"
#include "job_queue.h"
#include "job_worker.h"
#include "random_messages.h"
#include "result_store.h"
#include "slot_clock.h"
#include <cmath>
#include "slot_job.h"
#include "servers.h"
#include "slot_synth.h"

extern char** environ;

namespace bft8_cli {
namespace {

using bft8_test::Cluster;
using bft8_test::Processes;
using bft8_test::query_count;
using bft8_test::spawn;
using bft8_test::stop;
using bft8_test::wait_exit;
using Clock = std::chrono::steady_clock;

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

// The lines the tool prints to stdout; its stderr goes to err_log when one is named.
std::vector<std::string> tool_output(const std::vector<std::string>& args, const std::string& err_log = "") {
    std::string command = BFT8_TOOL;
    for (const auto& a : args) command += " '" + a + "'";
    if (!err_log.empty()) command += " 2>>'" + err_log + "'";
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    char line[512];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) lines.emplace_back(line);
    if (p != nullptr) pclose(p);
    return lines;
}

std::string csv_column(const std::string& line, int column) {
    size_t from = 0;
    for (int i = 0; i < column && from != std::string::npos; ++i) from = line.find(',', from) + 1;
    return line.substr(from, line.find(',', from) - from);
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
    for (const Case& c : {Case{"Bft8-Receiver", "a.b"}, Case{"Bft8-Receiver", "*"}, Case{"Bft8-Mode", "JT65"},
                          Case{"Bft8-Rate", "48000"}, Case{"Bft8-Gain", "0"}, Case{"Bft8-Gain", "1e-300"},
                          Case{"Bft8-Gain", "1e-40"}, Case{"Bft8-Slot", "12x"}, Case{"Bft8-Start", "nan"}}) {
        Headers h = job_headers(job);
        for (auto& kv : h)
            if (kv.first == c.header) kv.second = c.value;
        EXPECT_FALSE(read_job(h, body.data(), static_cast<int>(body.size()), back, error)) << c.header;
    }
    EXPECT_FALSE(read_job(job_headers(job), body.data(), 3, back, error));  // not whole samples

    // Audio at any finite level makes a job a worker accepts and rebuilds as finite audio: the
    // quietest is rounded to silence, the loudest clipped, never a gain the reader refuses.
    for (float level : {1e-38f, 1e-20f, 1.0f, 1e30f, 3e38f}) {
        quantize_audio({level, -level / 2}, job);
        const std::vector<uint8_t> quantized = job_body(job);
        ASSERT_TRUE(read_job(job_headers(job), quantized.data(), static_cast<int>(quantized.size()), back, error))
                << level << ": " << error;
        for (float s : job_audio(back)) EXPECT_TRUE(std::isfinite(s)) << level;
    }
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
    cluster.keep_logs = true;  // until the run has passed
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

    // `bft8 spots` reads them back from PostgreSQL: every spot once, and a call's summary.
    const std::vector<std::string> all_rows = tool_output({"spots", "--postgres", dsn, "--csv"});
    EXPECT_EQ(all_rows.size(), expected.size() + 1);  // and the header
    long long sent = 0, summed = 0;
    for (size_t i = 1; i < all_rows.size(); ++i) sent += !csv_column(all_rows[i], 8).empty();
    const std::vector<std::string> summary = tool_output({"spots", "--postgres", dsn, "--summary", "--csv"});
    for (size_t i = 1; i < summary.size(); ++i) summed += std::atoll(csv_column(summary[i], 4).c_str());
    EXPECT_EQ(summed, sent);
    EXPECT_GT(summary.size(), 10u);
    cluster.keep_logs = HasFailure();
}

// A generated IQ recording (two receivers' worth of FT8 and FT4 segments, with receiver faults)
// skimmed once in one process into a spot log, and once by an edge publishing to four workers and
// the store, one worker killed mid-run: the same spots, each once.
TEST(ClusterTest, EdgeOnIqEqualsSingleProcessSkim) {
    Cluster cluster;
    if (!cluster.setup()) GTEST_SKIP() << "no nats-server or PostgreSQL here";
    cluster.keep_logs = true;  // until the run has passed
    // Recent slots, so the workers' age limit keeps them.
    const double start = std::floor(static_cast<double>(now_ms()) / 1000 / 60) * 60 - 120;
    std::vector<SynthSignal> signals;
    busy_segment(14.074e6, false, 10, start, 4, -16, 6, 21, signals);
    busy_segment(14.080e6, true, 6, start, 8, -14, 6, 22, signals);
    IqSynthSetup synth;
    synth.rate = 96000;
    synth.centre = 14.1e6;
    synth.start_utc = start;
    synth.seconds = 60;
    synth.faults.dc_i = 0.01f;
    synth.faults.gain_imbalance = 0.02f;
    synth.faults.rate_error_ppm = 20;
    synth.seed = 9;
    std::vector<Iq> iq;
    std::string error;
    ASSERT_TRUE(iq_synthesise(synth, signals, iq, error)) << error;
    const std::string recording = cluster.log("recording.cf32");
    {
        FILE* f = std::fopen(recording.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(iq.data(), sizeof(Iq), iq.size(), f), iq.size());
        std::fclose(f);
    }
    const std::vector<std::string> input = {recording,      "--format",     "cf32",
                                            "--rate",       "96000",        "--centre",
                                            "14.1M",        "--start",      utc_iso(start).substr(0, 19) + "Z",
                                            "--segment",    "14074000:FT8", "--segment",
                                            "14080000:FT4", "--receiver",   "SITE1"};

    // One process.
    std::vector<std::string> single = {"skim"};
    single.insert(single.end(), input.begin(), input.end());
    single.insert(single.end(), {"--db", cluster.log("single.db")});
    SpotSet expected;
    for (const std::string& line : tool_output(single, cluster.log("single.log"))) {
        // utc (hhmmss), band, mode, rf, snr, dt, text
        std::vector<std::string> f;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            f.push_back(line.substr(from, tab - from));
        f.push_back(line.substr(from, line.size() - from - 1));
        ASSERT_EQ(f.size(), 7u) << line;
        expected.insert(f[2] + "|" + f[0] + "|" + f[6]);
    }
    ASSERT_GT(expected.size(), 40u);

    // The edge, four workers and the store; one worker killed once the first slots are stored.
    const std::string url = cluster.nats_url(), dsn = cluster.dsn();
    Processes tool;
    for (int i = 0; i < 4; ++i)
        tool.pids.push_back(
                spawn({BFT8_TOOL, "worker", "--nats", url, "--max-age", "1000"}, cluster.log("workers.log")));
    tool.pids.push_back(spawn({BFT8_TOOL, "store", "--nats", url, "--postgres", dsn}, cluster.log("store.log")));
    std::vector<std::string> edge = {BFT8_TOOL, "skim"};
    edge.insert(edge.end(), input.begin(), input.end());
    edge.insert(edge.end(), {"--publish", url});
    ASSERT_EQ(bft8_test::run(edge, cluster.log("edge.log")), 0);
    ASSERT_TRUE(wait_for([&] { return query_count(dsn, "SELECT count(*) FROM slots") >= 2; }, 120));
    kill(tool.pids[0], SIGKILL);
    wait_exit(tool.pids[0]);
    tool.pids[0] = -1;
    const long long slots = 4 + 8;
    ASSERT_TRUE(wait_for([&] { return query_count(dsn, "SELECT count(*) FROM slots") == slots; }, 180));

    SpotSet stored;
    PGconn* c = PQconnectdb(dsn.c_str());
    PGresult* r = PQexec(c,
                         "SELECT protocol || '|' || to_char(slot AT TIME ZONE 'UTC', 'HH24MISS') ||"
                         " CASE WHEN protocol = 'FT8' THEN '' WHEN extract(milliseconds from slot)::int % 1000 = 500"
                         " THEN '.5' ELSE '.0' END || '|' || text FROM spots");
    for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) stored.insert(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(c);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(query_count(dsn, "SELECT count(*) FROM spots"), static_cast<long long>(expected.size()));
    cluster.keep_logs = HasFailure();
}

}  // namespace
}  // namespace bft8_cli
