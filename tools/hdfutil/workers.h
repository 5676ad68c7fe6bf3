// The workers of a batch: each input read in a forked process of its own,
// its standard output and error going to unlinked temporary files that the
// parent copies once every earlier input's have been printed. The parent
// never calls HDF4: a file that crashes HDF4, or makes it wait, costs only
// its own worker.
#ifndef HDFUTIL_WORKERS_H
#define HDFUTIL_WORKERS_H

#include <cstddef>
#include <deque>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/types.h>
#include <utility>

namespace hdfutil {

struct fd_owner {
    int fd = -1;
    fd_owner() = default;
    explicit fd_owner(int f) : fd(f) {}
    fd_owner(fd_owner &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
    fd_owner &operator=(fd_owner &&o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~fd_owner();
};

// One input on its way: started, finished, waiting to be printed.
struct job {
    std::string path;
    pid_t pid = -1;
    fd_owner out, err;
    double deadline = 0;
    bool finished = false, timed_out = false;
    int wait_status = 0;
    std::string refusal; // not read at all
    bool usage = false;  // refused for what the command line asks
};

// How a finished job ended, as the batch reports it.
struct job_end {
    int status = 0;
    const char *kind = nullptr; // as --json names it; also "timeout", "crash", "signal"
    std::string message;        // without "hdfutil: "
    bool keep_output = false;   // what the worker printed stands (no fatal signal cut it short)
    bool crashed = false;
    bool parent_says = false; // the worker could not say it: the parent writes the line
};
// `timeout` is --timeout's seconds, for the message of a worker stopped at it.
job_end end_of(const job &j, double timeout);

// The jobs in input order: refused ones finished at once, the others in
// workers of their own. SIGCHLD is blocked while the pool lives, and every
// worker still running when it ends is killed.
class worker_pool {
public:
    using runner = std::function<int(const std::string &file)>;
    // `timeout`: seconds a worker may run (0: no limit).
    worker_pool(const runner &run, double timeout);
    ~worker_pool();
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;

    // An input that is not read: finished at once, with `refusal`.
    void refuse(std::string path, std::string refusal, bool usage = false);
    // A worker reading `path` (refused with the reason when none can be started).
    void start(const std::string &path);
    // Waits for a worker to end, a deadline to pass, or `tick` seconds (0:
    // no tick), whichever comes first; a worker past its deadline is killed.
    void wait(double tick);

    unsigned running() const { return running_; }
    std::size_t size() const { return flight_.size(); }
    bool empty() const { return flight_.empty(); }
    job &front() { return flight_.front(); }
    void pop() { flight_.pop_front(); }

private:
    [[noreturn]] void worker(const std::string &path, int out, int err);
    // Collects the workers that have ended; with `block`, waits for one.
    bool reap(bool block);

    const runner &run_;
    double timeout_;
    std::deque<job> flight_;
    unsigned running_ = 0;
    sigset_t chld_{}, old_mask_{};
    pid_t parent_ = 0;
};

// A monotonic clock, in seconds.
double now();

// Writes everything; a failure on standard output throws output_error,
// one on standard error is dropped (no one is left to tell).
void write_all(int fd, const char *p, std::size_t n);
void write_all(int fd, const std::string &s);

// The size of a worker's file.
off_t size_of(int fd);
// A worker's file, copied whole to `to`.
void copy_out(int from, int to);
// A worker's --json document, copied to `to` on one line (squeeze.h).
void copy_squeezed(int from, int to);

} // namespace hdfutil

#endif
