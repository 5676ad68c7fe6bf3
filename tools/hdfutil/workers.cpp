// The workers of a batch (see workers.h): fork, the deadline of --timeout,
// collecting the ended, and reading what each left behind.
#include "workers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fatal.h"
#include "files.h"
#include "inputs.h"
#include "messages.h"
#include "output.h"
#include "squeeze.h"
#include "status.h"

namespace hdfutil {

namespace {

// A worker's exit code carries the kind of its failure with the status.
// "crash" and "signal" are the fatal-signal handler's (fatal.h), which has
// written the worker's line itself.
struct worker_code {
    const char *kind;
    int status;
};
constexpr worker_code worker_codes[] = {
    {nullptr, 0},         {"not_found", exit_not_found}, {"usage", exit_usage}, {"output", exit_output},
    {"open", exit_usage}, {"crash", exit_usage},         {"signal", exit_usage}};

constexpr int worker_code_of(const char *kind)
{
    for (std::size_t c = 1; c < std::size(worker_codes); ++c) {
        const char *a = worker_codes[c].kind, *b = kind;
        while (*a != '\0' && *a == *b)
            ++a, ++b;
        if (*a == *b)
            return static_cast<int>(c);
    }
    return -1;
}
constexpr fatal_statuses worker_fatal_codes{worker_code_of("crash"), worker_code_of("signal")};

int code_of(const outcome &o)
{
    if (o.status == 0)
        return 0;
    for (std::size_t c = 1; c < std::size(worker_codes); ++c)
        if (worker_codes[c].status == o.status && o.kind && std::strcmp(worker_codes[c].kind, o.kind) == 0)
            return static_cast<int>(c);
    return o.status == exit_not_found ? 1 : o.status == exit_output ? 3 : 4;
}

// The last line a worker wrote on standard error that is no warning: the
// message of its failure.
std::string last_failure_line(int err)
{
    constexpr off_t tail = 64 << 10;
    const off_t size = size_of(err);
    const off_t from = std::max<off_t>(0, size - tail);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    ssize_t n = pread(err, text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::string found;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        if (line.substr(0, message_prefix.size()) == message_prefix &&
            line.substr(0, warning_prefix.size()) != warning_prefix)
            found = line.substr(message_prefix.size());
        at = end + 1;
    }
    return found;
}

// A signal of the process's own doing: a fault, or abort.
bool is_fault(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT || sig == SIGTRAP ||
           sig == SIGSYS;
}

std::string signal_name(int sig)
{
    if (const char *abbrev = sigabbrev_np(sig))
        return std::string("SIG") + abbrev;
    return "signal " + std::to_string(sig);
}

std::string seconds_text(double s)
{
    char t[32];
    std::snprintf(t, sizeof t, "%g", s);
    return t;
}

} // namespace

fd_owner::~fd_owner()
{
    if (fd >= 0)
        close(fd);
}

// ---- the pool ----------------------------------------------------------------

worker_pool::worker_pool(const runner &run, double timeout) : run_(run), timeout_(timeout)
{
    sigemptyset(&chld_);
    sigaddset(&chld_, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld_, &old_mask_);
    parent_ = getpid();
}

worker_pool::~worker_pool()
{
    // An output failure or a signal of ours ends the run: no worker outlives it.
    for (job &j : flight_)
        if (j.pid > 0 && !j.finished) {
            kill(j.pid, SIGKILL);
            waitpid(j.pid, nullptr, 0);
        }
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

void worker_pool::refuse(std::string path, std::string refusal, bool usage)
{
    job j;
    j.path = std::move(path);
    j.refusal = std::move(refusal);
    j.usage = usage;
    j.finished = true;
    flight_.push_back(std::move(j));
}

void worker_pool::start(const std::string &path)
{
    job j;
    j.path = path;
    try {
        j.out = fd_owner(temp_file());
        j.err = fd_owner(temp_file());
    } catch (const std::exception &e) {
        refuse(path, e.what());
        return;
    }
    std::fflush(nullptr); // nothing buffered is written twice
    pid_t pid;
    while ((pid = fork()) < 0 && errno == EAGAIN && running_ > 0)
        reap(true); // the system's process limit: wait for a worker to end
    if (pid < 0) {
        refuse(path, shown(path) + ": cannot start a worker: " + std::strerror(errno));
        return;
    }
    if (pid == 0)
        worker(path, j.out.fd, j.err.fd);
    j.pid = pid;
    j.deadline = timeout_ > 0 ? now() + timeout_ : 0;
    ++running_;
    flight_.push_back(std::move(j));
}

void worker_pool::worker(const std::string &path, int out, int err)
{
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    // A parent gone (killed, or its reader gone) takes its workers along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent_)
        _exit(exit_output);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    report_fatal_signals(path, worker_fatal_codes);
    std::setvbuf(stdout, nullptr, _IOFBF, out_chunk);
    const outcome o = run_guarded(run_, path);
    report(o);
    // _exit: the parent's exit handlers and buffers are not the worker's.
    _exit(code_of(o));
}

void worker_pool::wait(double tick)
{
    double wake = 0;
    for (const job &j : flight_)
        if (!j.finished && j.deadline > 0 && !j.timed_out)
            wake = wake == 0 ? j.deadline : std::min(wake, j.deadline);
    if (tick > 0)
        wake = wake == 0 ? now() + tick : std::min(wake, now() + tick);
    if (!reap(false)) {
        if (wake == 0) {
            siginfo_t info;
            while (sigwaitinfo(&chld_, &info) < 0 && errno == EINTR) {
            }
        } else {
            const double left = std::max(0.0, wake - now());
            timespec ts{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
            siginfo_t info;
            sigtimedwait(&chld_, &info, &ts);
        }
        reap(false);
    }
    const double t = now();
    for (job &j : flight_)
        if (!j.finished && j.deadline > 0 && !j.timed_out && t >= j.deadline) {
            kill(j.pid, SIGKILL); // also ends a stopped worker
            j.timed_out = true;
        }
}

bool worker_pool::reap(bool block)
{
    bool any = false;
    for (;;) {
        int ws = 0;
        pid_t pid = waitpid(-1, &ws, block && !any ? 0 : WNOHANG);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid <= 0)
            return any;
        for (job &j : flight_)
            if (j.pid == pid && !j.finished) {
                j.finished = true;
                j.wait_status = ws;
                --running_;
                any = true;
            }
    }
}

// ---- how a job ended -----------------------------------------------------------

job_end end_of(const job &j, double timeout)
{
    job_end e;
    if (!j.refusal.empty()) {
        e.status = exit_usage;
        e.kind = j.usage ? "usage" : "open";
        e.message = j.refusal;
        e.parent_says = true;
    } else if (WIFEXITED(j.wait_status)) {
        const int code = WEXITSTATUS(j.wait_status);
        const worker_code wc = code < static_cast<int>(std::size(worker_codes)) ? worker_codes[code]
                                                                                  : worker_code{"open", exit_usage};
        e.status = wc.status;
        e.kind = wc.kind;
        e.crashed = std::strcmp(e.kind ? e.kind : "", "crash") == 0;
        // What a worker printed before a fatal signal is cut short.
        e.keep_output = !e.crashed && std::strcmp(e.kind ? e.kind : "", "signal") != 0;
        if (e.status != 0)
            e.message = last_failure_line(j.err.fd);
    } else {
        e.status = exit_usage;
        e.parent_says = true;
        const int sig = WIFSIGNALED(j.wait_status) ? WTERMSIG(j.wait_status) : 0;
        if (j.timed_out) {
            e.kind = "timeout";
            e.message = shown(j.path) + ": HDF4 did not finish reading within " + seconds_text(timeout) +
                        " s (the worker was stopped)";
        } else if (is_fault(sig)) {
            // The worker's handler would have said where; it never ran.
            e.kind = "crash";
            e.crashed = true;
            e.message = shown(j.path) + ": the worker crashed while reading, where is not known (" +
                        signal_name(sig) + ")";
        } else {
            // No crash: the system (short of memory) or another process ended it.
            e.kind = "signal";
            e.message = shown(j.path) + ": the worker reading it was ended by " + signal_name(sig) +
                        ", from outside hdfutil" +
                        (sig == SIGKILL ? " (the system ends processes so when memory runs short)" : "");
        }
    }
    return e;
}

// ---- a worker's files ------------------------------------------------------------

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void write_all(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (fd == STDOUT_FILENO)
                throw output_error(errno);
            return; // standard error has no one left to tell
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void write_all(int fd, const std::string &s) { write_all(fd, s.data(), s.size()); }

off_t size_of(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

void copy_out(int from, int to)
{
    const off_t size = size_of(from);
    off_t at = 0;
    while (at < size) {
        ssize_t n = sendfile(to, from, &at, static_cast<std::size_t>(size - at));
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EINVAL && errno != ENOSYS) {
            if (to == STDOUT_FILENO)
                throw output_error(errno);
            return;
        }
        break; // sendfile cannot write there: copy by hand
    }
    std::vector<char> buf(out_chunk);
    while (at < size) {
        ssize_t n = pread(from, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        write_all(to, buf.data(), static_cast<std::size_t>(n));
        at += n;
    }
}

void copy_squeezed(int from, int to)
{
    std::vector<char> in(out_chunk);
    std::string out;
    out.reserve(out_chunk);
    squeeze_state state;
    for (off_t at = 0;;) {
        ssize_t n = pread(from, in.data(), in.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        squeeze_json(std::string_view(in.data(), static_cast<std::size_t>(n)), state, out);
        write_all(to, out);
        out.clear();
    }
}

} // namespace hdfutil
