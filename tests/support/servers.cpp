/*
 * Runs a private NATS server and PostgreSQL cluster for tests, with their data and logs under one
 * temporary directory. setup finds the programs, creates the database, picks ports, starts both
 * servers and waits until PostgreSQL accepts connections; the destructor stops them. NATS is a
 * direct child, stopped through its pid, whereas pg_ctl exits and leaves its server running, so
 * PostgreSQL is stopped by a second pg_ctl command.
 */
#include "servers.h"

#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace bft8_test {

namespace fs = std::filesystem;

namespace {

// glob sorts its matches by name and the last one is taken: with 15 and 16 installed, 16 is used.
// Gives an empty string when there is no match.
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

}  // namespace

// The port in the zeroed address is 0, which asks the kernel to pick a free one at bind;
// getsockname then reads back which it was.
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

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    // These pointers borrow the strings of argv, and posix_spawnp needs the list to end in a null
    // pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams open the log separately, each with its own file offset. O_APPEND keeps them
    // from overwriting each other and preserves the output of earlier commands.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Gives the raw status of waitpid, not the exit code: a program that exits with 1 gives 256.
int wait_exit(pid_t pid) {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return status;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    wait_exit(pid);
    // Marks the process as gone, so that a second stop does not signal a pid the system may have
    // reused.
    pid = -1;
}

Processes::~Processes() {
    for (pid_t& p : pids) stop(p);
}

int run(const std::vector<std::string>& argv, const std::string& log) { return wait_exit(spawn(argv, log)); }

std::string Cluster::nats_url() const { return "nats://127.0.0.1:" + std::to_string(nats_port); }

std::string Cluster::dsn() const {
    // A host that starts with a slash is a socket directory to libpq, so this must be the
    // directory start_pg passes with -k.
    return "host=" + (dir / "pg").string() + " port=" + std::to_string(pg_port) + " user=bft8 dbname=postgres";
}

std::string Cluster::log(const char* name) const { return (dir / name).string(); }

void Cluster::start_nats() {
    nats = spawn({"nats-server", "-js", "-a", "127.0.0.1", "-p", std::to_string(nats_port), "-m",
                  std::to_string(monitor_port), "-sd", (dir / "nats").string()},
                 log("nats.log"));
}

// The empty listen_addresses turns TCP off, so the port only becomes part of the socket's file
// name. With -w, pg_ctl waits for the server to come up before it returns.
void Cluster::start_pg() {
    const std::string options =
            "-k " + (dir / "pg").string() + " -p " + std::to_string(pg_port) + " -c listen_addresses=";
    run(as_postgres({pg_bin + "/pg_ctl", "-D", (dir / "pg" / "data").string(), "-l",
                     (dir / "pg" / "server.log").string(), "-w", "-o", options, "start"}),
        log("pg.log"));
}

void Cluster::stop_pg() {
    run(as_postgres({pg_bin + "/pg_ctl", "-D", (dir / "pg" / "data").string(), "-m", "fast", "-w", "stop"}),
        log("pg.log"));
}

bool Cluster::pg_ready() const {
    PGconn* c = PQconnectdb(dsn().c_str());
    const bool ok = PQstatus(c) == CONNECTION_OK;
    // The connection object has to be released even when connecting failed.
    PQfinish(c);
    return ok;
}

bool Cluster::setup() {
    pg_bin = find_postgres_bin();
    if (pg_bin.empty() || system("command -v nats-server >/dev/null") != 0) return false;
    char tmpl[] = "/tmp/bft8-cluster-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir = tmpl;
    fs::create_directories(dir / "pg");
    // mkdtemp creates the directory for its owner alone; the postgres user must be able to pass
    // through it to reach pg.
    chmod(dir.c_str(), 0755);
    if (geteuid() == 0) {
        passwd* pw = getpwnam("postgres");
        if (pw == nullptr) return false;
        // initdb runs as the postgres user and creates its data directory in here, so this must
        // come before it.
        if (chown((dir / "pg").c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
    }
    if (run(as_postgres({pg_bin + "/initdb", "-D", (dir / "pg" / "data").string(), "-A", "trust", "-U", "bft8"}),
            log("initdb.log")) != 0)
        return false;
    nats_port = free_port();
    monitor_port = free_port();
    pg_port = free_port();
    start_nats();
    start_pg();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 100 ms for up to 30 s; the result is that of one last attempt.
    while (!pg_ready() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return pg_ready();
}

Cluster::~Cluster() {
    // The report comes from the running server, so it has to be fetched before NATS is stopped.
    if (keep_logs && nats > 0) {
        const std::string jsz = "curl -s 'http://127.0.0.1:" + std::to_string(monitor_port) +
                                "/jsz?consumers=true' > " + log("jsz.json");
        if (system(jsz.c_str()) != 0) std::fprintf(stderr, "no JetStream report\n");
    }
    stop(nats);
    // setup may have failed before the cluster existed, in which case there is nothing to stop.
    if (!pg_bin.empty() && fs::exists(dir / "pg" / "data")) stop_pg();
    if (keep_logs)
        std::fprintf(stderr, "logs kept in %s\n", dir.c_str());
    else if (!dir.empty())
        fs::remove_all(dir);
}

// Gives -1 when the connection or the query fails or the result is not exactly one row, which a
// real count cannot be.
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

}  // namespace bft8_test
