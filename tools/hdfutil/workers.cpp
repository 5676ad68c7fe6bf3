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
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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

// ---- the pool ----------------------------------------------------------------
//
// A worker reads file after file in one process, so what HDF4 and the tool
// keep per process must not carry from one file to the next:
// - HDF4's table of open files: every command closes what it opens on
//   every path (RAII), and a worker whose file leaves a descriptor open
//   (HDF4 holds one per open file, HDF-EOS2 through it) retires after it,
//   as does one whose file failed in any way, since HDF4 can leave a
//   half-opened file in its table behind an error it reports;
// - HDF4's error stack: cleared by HDF4 itself on entry to each call, so
//   what a tolerated failure left on it never reaches the next file's
//   messages; after a failure the worker is new anyway;
// - standard output and error: flushed, checked and pointed at the next
//   file's pair (stdout stays open between files, see output.h), its
//   error flag cleared;
// - the fatal-signal line: made anew for each file's name.
// What stays is what costs the most to make and is the same for every file:
// the parsed command line and the loaded libraries (the HDF-EOS2 component
// among them).

namespace {

// A worker's answer: its exit code for the file, with this bit when it will
// take no further file.
constexpr unsigned char retiring_bit = 0x80;
// Files a worker reads before it retires: what HDF4 and the heap keep
// growing by, some hundreds of bytes a file, stays bounded however many
// files a run reads, at the cost of a fork per this many files.
constexpr unsigned files_per_worker = 1000;
// Workers that may die before taking one file, before the file counts the
// last one's death as its own: a worker that cannot start at all (its
// parent gone) would otherwise be replaced for ever.
constexpr int max_handings = 3;

// The message of a path with its two files: a leading byte, so that an
// empty message is only ever the end of the parent's socket.
bool send_path(int sock, const std::string &path, int out, int err)
{
    const std::string text = "F" + path;
    iovec io{const_cast<char *>(text.data()), text.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {out, err};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t n;
    while ((n = sendmsg(sock, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(text.size());
}

// The next path and its two files, in a worker; false at the parent's end.
bool receive_path(int sock, std::string &path, int &out, int &err)
{
    ssize_t size;
    char probe;
    // A path as long as any the parent was given: its size first.
    while ((size = recv(sock, &probe, 1, MSG_PEEK | MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    if (size <= 1)
        return false;
    std::string text(static_cast<std::size_t>(size), '\0');
    iovec io{text.data(), text.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(sock, &m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    if (n != size || c == nullptr || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(2 * sizeof(int)))
        return false;
    int fds[2];
    std::memcpy(fds, CMSG_DATA(c), sizeof fds);
    out = fds[0];
    err = fds[1];
    path = text.substr(1);
    return true;
}

// Open descriptors, counted in /proc/self/fd (-1 where it cannot be read).
int open_descriptors()
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1; // the directory's own
}

} // namespace

fd_owner::~fd_owner()
{
    if (fd >= 0)
        close(fd);
}

worker_pool::worker_pool(const runner &run, double timeout) : run_(run), timeout_(timeout)
{
    sigemptyset(&chld_);
    sigaddset(&chld_, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld_, &old_mask_);
    chld_fd_ = fd_owner(signalfd(-1, &chld_, SFD_NONBLOCK | SFD_CLOEXEC));
    parent_ = getpid();
}

worker_pool::~worker_pool()
{
    // The end of the run, an output failure or a signal of ours: no worker outlives it.
    for (worker_proc &w : workers_) {
        kill(w.pid, SIGKILL);
        waitpid(w.pid, nullptr, 0);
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
    flight_.push_back(std::move(j));
    ++running_;
    give(flight_.back());
}

// `j` to an idle worker, or to a new one; refused when none can be started.
void worker_pool::give(job &j)
{
    for (;;) {
        worker_proc *w = nullptr;
        for (worker_proc &c : workers_)
            if (c.reading == nullptr && !c.retiring) {
                w = &c;
                break;
            }
        std::string why;
        if (w == nullptr && (w = spawn()) == nullptr)
            why = std::strerror(errno);
        if (w != nullptr && hand(*w, j))
            return;
        if (w == nullptr) {
            --running_;
            j.refusal = shown(j.path) + ": cannot start a worker: " + why;
            j.finished = true;
            return;
        }
        // Its socket refused the path: the worker is gone, reaped soon.
        w->retiring = true;
    }
}

bool worker_pool::hand(worker_proc &w, job &j)
{
    if (!send_path(w.sock.fd, j.path, j.out.fd, j.err.fd))
        return false;
    w.reading = &j;
    j.pid = w.pid;
    j.deadline = timeout_ > 0 ? now() + timeout_ : 0;
    return true;
}

worker_pool::worker_proc *worker_pool::spawn()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    fd_owner mine(sv[0]), theirs(sv[1]);
    std::fflush(nullptr); // nothing buffered is written twice
    pid_t pid;
    while ((pid = fork()) < 0 && errno == EAGAIN && running_ > 1)
        reap(true); // the system's process limit: wait for a worker to end
    if (pid < 0)
        return nullptr;
    if (pid == 0) {
        close(mine.fd);
        worker(theirs.fd);
    }
    worker_proc &w = workers_.emplace_back();
    w.pid = pid;
    w.sock = std::move(mine);
    w.held = std::move(theirs);
    return &w;
}

void worker_pool::worker(int sock)
{
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    // A parent gone (killed, or its reader gone) takes its workers along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent_)
        _exit(exit_output);
    // The parent's descriptors are not the worker's to hold: other workers'
    // sockets, the files of inputs on their way, SIGCHLD's.
    for (const worker_proc &w : workers_) {
        close(w.sock.fd);
        close(w.held.fd);
    }
    for (const job &j : flight_) {
        close(j.out.fd);
        close(j.err.fd);
    }
    close(chld_fd_.fd);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    keep_stdout_open();
    std::setvbuf(stdout, nullptr, _IOFBF, out_chunk);
    std::string path;
    int out = -1, err = -1;
    for (unsigned read = 1; receive_path(sock, path, out, err); ++read) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        std::clearerr(stdout);
        std::clearerr(stderr);
        report_fatal_signals(path, worker_fatal_codes);
        const int before = open_descriptors();
        const outcome o = run_guarded(run_, path);
        report(o);
        std::fflush(stderr);
        const bool retire =
            o.status != 0 || read == files_per_worker || before < 0 || open_descriptors() != before;
        const unsigned char answer = static_cast<unsigned char>(code_of(o) | (retire ? retiring_bit : 0));
        if (send(sock, &answer, 1, MSG_NOSIGNAL) != 1 || retire)
            break;
    }
    // _exit: the parent's exit handlers and buffers are not the worker's.
    _exit(0);
}

void worker_pool::wait(double tick)
{
    double wake = 0;
    for (const job &j : flight_)
        if (!j.finished && j.deadline > 0 && !j.timed_out)
            wake = wake == 0 ? j.deadline : std::min(wake, j.deadline);
    if (tick > 0)
        wake = wake == 0 ? now() + tick : std::min(wake, now() + tick);
    std::vector<pollfd> fds{{chld_fd_.fd, POLLIN, 0}};
    for (const worker_proc &w : workers_)
        if (w.reading != nullptr)
            fds.push_back({w.sock.fd, POLLIN, 0});
    // Without a descriptor for SIGCHLD (signalfd refused), the ended are
    // looked for every few hundredths of a second instead.
    if (chld_fd_.fd < 0)
        wake = wake == 0 ? now() + 0.05 : std::min(wake, now() + 0.05);
    timespec ts{}, *limit = nullptr;
    if (wake > 0) {
        const double left = std::max(0.0, wake - now());
        ts = {static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
        limit = &ts;
    }
    if (ppoll(fds.data(), fds.size(), limit, nullptr) > 0 || chld_fd_.fd < 0) {
        for (worker_proc &w : workers_)
            if (w.reading != nullptr)
                collect(w);
        signalfd_siginfo info;
        while (chld_fd_.fd >= 0 && read(chld_fd_.fd, &info, sizeof info) > 0) {
        }
        reap(false);
    }
    const double t = now();
    for (worker_proc &w : workers_)
        if (job *j = w.reading; j && j->deadline > 0 && !j->timed_out && t >= j->deadline) {
            kill(w.pid, SIGKILL); // also ends a stopped worker
            j->timed_out = true;
        }
}

// The answer of a worker that has read its file, if it has come.
void worker_pool::collect(worker_proc &w)
{
    unsigned char answer;
    ssize_t n;
    while ((n = recv(w.sock.fd, &answer, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (n != 1 || w.reading == nullptr)
        return;
    if (answer & retiring_bit)
        w.retiring = true;
    finish(*w.reading, static_cast<int>(answer & ~retiring_bit) << 8); // as waitpid gives an exit code
    w.reading = nullptr;
}

void worker_pool::finish(job &j, int wait_status)
{
    j.finished = true;
    j.wait_status = wait_status;
    --running_;
}

// A worker gone: its file, if it was reading one, ends with it, unless the
// path still waits unread in its socket (it died between files).
void worker_pool::ended(worker_proc &w, int wait_status)
{
    collect(w); // an answer sent before it died
    if (job *j = w.reading) {
        char first;
        const bool untaken = !j->timed_out && recv(w.held.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        w.reading = nullptr;
        if (untaken && ++j->handed < max_handings) {
            w.retiring = true;
            give(*j);
        } else {
            finish(*j, wait_status);
        }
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
        any = true;
        for (auto w = workers_.begin(); w != workers_.end(); ++w)
            if (w->pid == pid) {
                w->retiring = true; // not handed the file it may pass on
                ended(*w, ws);
                workers_.erase(w);
                break;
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
