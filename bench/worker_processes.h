// Forked worker processes for the long benchmark runs. The six exports are not re-entrant, so a run
// spread over cores decodes in separate processes; each worker keeps its results until it is done and
// then sends them back through a pipe, so a full pipe never stalls a worker with work left.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bft8_bench {

inline bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = write(fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

inline bool read_all(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t r = read(fd, p, size);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        size -= static_cast<size_t>(r);
    }
    return true;
}

// Forks `workers` processes; worker w runs work(w, fd) and writes its results to fd. The parent then
// reads each worker's results in turn with collect(w, fd) and waits for them all. Any failure ends
// the program with a message: a benchmark with a lost worker has no figures to give.
template <typename Work, typename Collect>
void run_workers(int workers, Work work, Collect collect) {
    std::vector<int> fds;
    std::vector<pid_t> pids;
    for (int w = 0; w < workers; ++w) {
        int fd[2];
        if (pipe(fd) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            std::exit(1);
        }
        if (pid == 0) {
            close(fd[0]);
            _exit(work(w, fd[1]) ? 0 : 1);
        }
        close(fd[1]);
        fds.push_back(fd[0]);
        pids.push_back(pid);
    }
    for (size_t w = 0; w < fds.size(); ++w) {
        if (!collect(static_cast<int>(w), fds[w])) {
            std::fprintf(stderr, "worker %zu failed\n", w);
            std::exit(1);
        }
        close(fds[w]);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "worker %d ended abnormally\n", static_cast<int>(pid));
            std::exit(1);
        }
    }
}

}  // namespace bft8_bench
