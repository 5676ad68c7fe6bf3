// The workers of a batch: forked processes that read the inputs one after
// another, each file's standard output and error going to unlinked
// temporary files of its own that the parent copies once every earlier
// input's have been printed. The parent never calls HDF4: a file that
// crashes HDF4, or makes it wait, costs only itself and its worker.
#ifndef HDFUTIL_WORKERS_H
#define HDFUTIL_WORKERS_H

#include <cstddef>
#include <deque>
#include <list>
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
    pid_t pid = -1; // the worker reading it
    fd_owner out, err;
    double deadline = 0;
    bool finished = false, timed_out = false;
    // As waitpid gives it: the worker's exit code (worker_codes) for a file
    // read to its end, or how the worker died while reading it.
    int wait_status = 0;
    std::string refusal; // not read at all
    bool usage = false;  // refused for what the command line asks
    int handed = 0;      // workers it was given to that died before taking it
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

// The jobs in input order: refused ones finished at once, the others handed
// to worker processes that each read one file after another, as the parent
// feeds them. A worker that dies (a crash, --timeout, a signal from
// outside) costs only the file it was reading, and the next file goes to a
// new one; a file handed to a worker that died before taking it goes to
// another. SIGCHLD is blocked while the pool lives, and every worker still
// alive when it ends is killed.
class worker_pool {
public:
    using runner = std::function<int(const std::string &file)>;
    // `timeout`: seconds a file may take (0: no limit).
    worker_pool(const runner &run, double timeout);
    ~worker_pool();
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;

    // An input that is not read: finished at once, with `refusal`.
    void refuse(std::string path, std::string refusal, bool usage = false);
    // `path` handed to an idle worker, or to a new one (refused with the
    // reason when none can be started).
    void start(const std::string &path);
    // Waits for a file to be read, a worker to end, a deadline to pass, or
    // `tick` seconds (0: no tick), whichever comes first; a worker past its
    // file's deadline is killed.
    void wait(double tick);

    unsigned running() const { return running_; }
    std::size_t size() const { return flight_.size(); }
    bool empty() const { return flight_.empty(); }
    job &front() { return flight_.front(); }
    void pop() { flight_.pop_front(); }

private:
    // One worker process and its socket: the parent sends a path with the
    // job's two files, the worker answers with its exit code once read.
    struct worker_proc {
        pid_t pid = -1;
        fd_owner sock; // the parent's end
        fd_owner held; // the worker's end, kept to see whether a path sent is still unread
        job *reading = nullptr;
        bool retiring = false; // asked for no further file
    };

    worker_proc *spawn();
    bool hand(worker_proc &w, job &j);
    void give(job &j);
    [[noreturn]] void worker(int sock);
    void collect(worker_proc &w);
    void ended(worker_proc &w, int wait_status);
    void finish(job &j, int wait_status);
    // Collects the workers that have ended; with `block`, waits for one.
    bool reap(bool block);

    const runner &run_;
    double timeout_;
    std::deque<job> flight_;
    std::list<worker_proc> workers_; // stable: jobs are looked up from them
    unsigned running_ = 0;
    sigset_t chld_{}, old_mask_{};
    fd_owner chld_fd_;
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
