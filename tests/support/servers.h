// Real servers for the tests and benchmarks of distributed decoding: a NATS server with
// JetStream and a private PostgreSQL cluster, started under a temporary folder and stopped (and the
// folder removed) when the Cluster goes. PostgreSQL refuses to run as root: as root its cluster
// belongs to the postgres user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bft8_test {

// Starts argv (found on PATH) with stdout and stderr appended to log; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log);
int wait_exit(pid_t pid);
// SIGTERM and wait; pid becomes -1.
void stop(pid_t& pid);
// Starts argv and waits for it; its exit status as waitpid gives it.
int run(const std::vector<std::string>& argv, const std::string& log);

// A TCP port on the loopback address that nothing listens on just now.
int free_port();

// Processes stopped however the test or benchmark ends.
struct Processes {
    std::vector<pid_t> pids;
    ~Processes();
};

struct Cluster {
    std::filesystem::path dir;
    std::string pg_bin;
    int nats_port = 0, pg_port = 0, monitor_port = 0;
    pid_t nats = -1;
    bool keep_logs = false;  // keep the folder (and a JetStream report in it) for a look

    // False when nats-server or PostgreSQL is missing here or would not start.
    bool setup();
    void start_nats();
    void start_pg();
    void stop_pg();
    bool pg_ready() const;
    std::string nats_url() const;
    std::string dsn() const;
    std::string log(const char* name) const;
    ~Cluster();
};

// The single number a query gives; -1 when it fails.
long long query_count(const std::string& dsn, const char* sql);

}  // namespace bft8_test
