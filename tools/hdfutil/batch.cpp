// Many files in one command (see batch.h): the options of a batch, the
// driver that keeps -j workers busy, and the outputs printed whole in
// input order.
//
// The inputs are found and spooled first (inputs.h); each is then handed
// to one of -j workers that read file after file (workers.h), and the
// parent copies a file's output once every earlier file's has been printed. What waits to be printed
// lives in the workers' files, never in the parent's memory, and at most a
// few times -j files are started ahead of the first unprinted one.
#include "batch.h"
#include "parsers.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fatal.h"
#include "files.h"
#include "inputs.h"
#include "messages.h"
#include "output.h"
#include "status.h"
#include "text.h"
#include "workers.h"

namespace hdfutil {

namespace {

using nlohmann::json;

constexpr unsigned max_jobs = 1024;
// Longer than any read a person waits for; keeps the deadline arithmetic finite.
constexpr double max_timeout_seconds = 1e6;

struct settings {
    unsigned jobs = 1;
    double timeout = 0; // seconds; 0: none
    unsigned long shard_k = 1, shard_n = 1;
    bool progress = true; // on a terminal
};

// CPUs this process may run on, fewer when its cgroup caps its CPU time.
unsigned available_cpus()
{
    unsigned n = 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    else if (long c = sysconf(_SC_NPROCESSORS_ONLN); c > 0)
        n = static_cast<unsigned>(c);
    if (std::FILE *f = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
        long quota = 0, period = 0;
        if (std::fscanf(f, "%ld %ld", &quota, &period) == 2 && quota > 0 && period > 0)
            n = std::min<unsigned>(n, static_cast<unsigned>(std::max(1L, (quota + period - 1) / period)));
        std::fclose(f);
    }
    return std::min(n, max_jobs);
}

bool all_digits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits as a number, any above 10^9 as 10^9 (more than any count here);
// leading zeros count for nothing.
unsigned long whole(const std::string &s)
{
    const std::string digits = s.substr(std::min(s.find_first_not_of('0'), s.size() - 1));
    return digits.size() > 9 ? 1000000000UL : std::stoul(digits);
}

settings checked(const batch_options &o)
{
    settings s;
    s.jobs = available_cpus();
    s.progress = !o.no_progress;
    if (!o.jobs.empty()) {
        if (!all_digits(o.jobs))
            throw usage_error("-j " + shown(o.jobs) + ": the number of workers is a whole number");
        const unsigned long j = whole(o.jobs);
        if (j == 0)
            throw usage_error("-j 0: the number of workers must be at least 1");
        if (j > max_jobs)
            throw usage_error("-j " + o.jobs + ": at most " + std::to_string(max_jobs) + " workers");
        s.jobs = static_cast<unsigned>(j);
    }
    if (!o.timeout.empty()) {
        char *end = nullptr;
        errno = 0;
        const double t = std::strtod(o.timeout.c_str(), &end);
        if (end == o.timeout.c_str() || *end != '\0' || !std::isfinite(t) || o.timeout[0] == ' ')
            throw usage_error("--timeout " + shown(o.timeout) + ": give the seconds as a number, e.g. 30 or 0.5");
        if (t <= 0)
            throw usage_error("--timeout " + shown(o.timeout) + ": the seconds must be more than 0");
        s.timeout = std::min(t, max_timeout_seconds);
    }
    if (!o.shard.empty()) {
        const std::size_t slash = o.shard.find('/');
        const std::string k = o.shard.substr(0, slash),
                          n = slash == std::string::npos ? "" : o.shard.substr(slash + 1);
        if (!all_digits(k) || !all_digits(n))
            throw usage_error("--shard " + shown(o.shard) + ": give K/N, the K-th of N parts, e.g. 1/4");
        s.shard_k = whole(k);
        s.shard_n = whole(n);
        if (s.shard_n == 0 || s.shard_k == 0 || s.shard_k > s.shard_n)
            throw usage_error("--shard " + o.shard + ": K/N needs 1 <= K <= N");
    }
    return s;
}

// "files done of total, rate, time left" on one line of standard error,
// redrawn in place at most a few times a second, erased before anything
// else is written.
class progress_line {
public:
    progress_line(bool on, std::size_t total) : on_(on && total > 0), total_(total), start_(now()) {}
    ~progress_line() { clear(); }

    void clear()
    {
        if (drawn_)
            write_all(STDERR_FILENO, "\r\033[K", 4);
        drawn_ = false;
    }

    void update(std::size_t done)
    {
        if (!on_)
            return;
        const double t = now();
        if (t - last_ < 0.2 && done < total_)
            return;
        last_ = t;
        const double elapsed = std::max(t - start_, 1e-3), rate = static_cast<double>(done) / elapsed;
        char text[160];
        int n = std::snprintf(text, sizeof text, "\rhdfutil: %zu of %zu files, %.1f files/s", done, total_, rate);
        if (done > 0 && done < total_) {
            const long left = std::lround(static_cast<double>(total_ - done) / rate);
            n += left >= 3600 ? std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                                              ", %ld:%02ld:%02ld left", left / 3600, left / 60 % 60, left % 60)
                              : std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                                              ", %ld:%02ld left", left / 60, left % 60);
        }
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "\033[K");
        write_all(STDERR_FILENO, text, std::strlen(text));
        drawn_ = true;
    }

private:
    bool on_;
    std::size_t total_;
    double start_, last_ = 0;
    bool drawn_ = false;
};

enum class presentation {
    batch, // a line naming each file, JSON Lines, a summary
    plain, // one file, printed as the one-file form prints it
};

bool json_asked(const CLI::App &sub)
{
    const CLI::Option *o = sub.get_option_no_throw("--json");
    return o != nullptr && o->count() > 0;
}

std::string record_header_of(const command &cmd)
{
    return cmd.record_header ? cmd.record_header() : std::string();
}

std::string json_text(const std::string &bytes) { return json(utf8_escaped(bytes)).dump(); }

class batch_run {
public:
    batch_run(const command &cmd, const CLI::App &sub, input_spool &inputs, const settings &s, presentation how,
              const runner &run)
        : inputs_(inputs), total_(kept(inputs.count(), s)), settings_(s), how_(how), json_(json_asked(sub)),
          header_(json_ ? std::string() : record_header_of(cmd)), progress_(progress_wanted(s, how), total_),
          stdout_tty_(isatty(STDOUT_FILENO) == 1), pool_(run, s.timeout)
    {
        size_the_pool();
    }

    int go()
    {
        if (!header_.empty())
            write_all(STDOUT_FILENO, header_ + "\n");
        std::uint64_t next = 0;
        while (true) {
            for (; next < total_ && pool_.running() < jobs_ && pool_.size() < window_; ++next)
                start_next();
            while (!pool_.empty() && pool_.front().finished) {
                print(pool_.front());
                pool_.pop();
            }
            if (pool_.empty() && next == total_)
                break;
            if (pool_.running() == 0)
                continue; // only refusals so far: no worker to wait for
            progress_.update(printed_);
            pool_.wait(progress_on() ? 0.25 : 0);
        }
        progress_.clear();
        finish_output();
        if (how_ == presentation::batch)
            write_all(STDERR_FILENO, summary());
        return worst_;
    }

private:
    // The shard's inputs: every N-th from the K-th on.
    static std::uint64_t kept(std::uint64_t count, const settings &s)
    {
        return count >= s.shard_k ? (count - s.shard_k) / s.shard_n + 1 : 0;
    }

    static bool progress_wanted(const settings &s, presentation how)
    {
        return s.progress && how == presentation::batch && isatty(STDERR_FILENO) == 1;
    }
    bool progress_on() const { return progress_wanted(settings_, how_); }

    // -j workers at most, and a window of files on their way that stays well
    // inside the descriptor limit (two descriptors per file).
    void size_the_pool()
    {
        jobs_ = std::max(1u, std::min<unsigned>(settings_.jobs, static_cast<unsigned>(std::max<std::uint64_t>(
                                                                    1, std::min<std::uint64_t>(total_, max_jobs)))));
        rlimit lim{};
        std::size_t fds = 1024;
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
            if (lim.rlim_cur < lim.rlim_max) {
                lim.rlim_cur = lim.rlim_max;
                setrlimit(RLIMIT_NOFILE, &lim);
                getrlimit(RLIMIT_NOFILE, &lim);
            }
            fds = lim.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<std::size_t>(lim.rlim_cur);
        }
        // Two more for each worker's socket.
        const std::size_t spare = fds > 64 + 2 * jobs_ ? fds - 64 - 2 * jobs_ : 2;
        window_ = std::max<std::size_t>(jobs_, std::min<std::size_t>(4 * jobs_, spare / 2));
        jobs_ = static_cast<unsigned>(std::min<std::size_t>(jobs_, window_));
    }

    bool next_input(input &in)
    {
        while (inputs_.next(in))
            if (position_++ % settings_.shard_n == settings_.shard_k - 1)
                return true;
        return false;
    }

    void start_next()
    {
        input in;
        if (!next_input(in)) // the spool lost a record: nothing to start
            pool_.refuse("", "the list of inputs could not be read back");
        else if (!in.refusal.empty())
            pool_.refuse(in.path, in.refusal, in.usage);
        else
            pool_.start(in.path);
    }

    void print(const job &j)
    {
        const job_end e = end_of(j, settings_.timeout);
        if (e.crashed)
            ++crashed_;
        if (e.kind != nullptr && std::strcmp(e.kind, "timeout") == 0)
            ++timed_out_;
        const bool has_output = e.keep_output && j.out.fd >= 0 && size_of(j.out.fd) > 0;
        // The progress line goes before anything is written where it stands.
        if (e.status != 0 || (j.err.fd >= 0 && size_of(j.err.fd) > 0) || (stdout_tty_ && (has_output || json_)))
            progress_.clear();
        if (json_ && how_ == presentation::batch)
            print_json_line(j, e, has_output);
        else if (has_output) {
            if (how_ == presentation::batch && header_.empty())
                write_all(STDOUT_FILENO, "==> " + shown(j.path) + " <==\n");
            copy_out(j.out.fd, STDOUT_FILENO);
        }
        // What the worker said on standard error, its own failure line
        // among it; then what the worker could not say itself.
        if (j.err.fd >= 0)
            copy_out(j.err.fd, STDERR_FILENO);
        if (e.parent_says)
            write_all(STDERR_FILENO, error_line(e.message));
        if (e.status != 0)
            ++failed_;
        worst_ = std::max(worst_, e.status);
        ++printed_;
    }

    // One JSON Lines record: the file, its document as "result", and the failure as "error".
    void print_json_line(const job &j, const job_end &e, bool has_output)
    {
        write_all(STDOUT_FILENO, "{\"file\":" + json_text(j.path));
        if (has_output) {
            write_all(STDOUT_FILENO, ",\"result\":");
            copy_squeezed(j.out.fd, STDOUT_FILENO);
        } else if (e.status == 0) {
            write_all(STDOUT_FILENO, ",\"result\":null"); // read, with nothing to say
        }
        if (e.status != 0)
            write_all(STDOUT_FILENO,
                      ",\"error\":" + json({{"kind", e.kind}, {"message", utf8_escaped(e.message)}}).dump());
        write_all(STDOUT_FILENO, "}\n");
    }

    std::string summary() const
    {
        std::string line = std::string(message_prefix) + std::to_string(total_) +
                           (total_ == 1 ? " file: " : " files: ") + std::to_string(total_ - failed_) + " read, " +
                           std::to_string(failed_) + " failed";
        if (crashed_ + timed_out_ > 0)
            line += " (" + std::to_string(crashed_) + " crashed, " + std::to_string(timed_out_) + " timed out)";
        return line + "\n";
    }

    input_spool &inputs_;
    std::uint64_t total_, position_ = 0;
    settings settings_;
    presentation how_;
    bool json_;
    std::string header_;
    progress_line progress_;
    bool stdout_tty_;
    worker_pool pool_;
    unsigned jobs_ = 1;
    std::size_t window_ = 1;
    std::uint64_t printed_ = 0, failed_ = 0, crashed_ = 0, timed_out_ = 0;
    int worst_ = 0;
};

} // namespace

void bind_batch_options(CLI::App &sub, batch_options &o)
{
    const char *group = "Several files";
    sub.add_flag("-r,--recursive", o.recursive,
                 "read the HDF4 files under each directory (recognised by their signature)")
        ->group(group);
    // One list per --files-from: a vector option would take the command's
    // own arguments after it as further lists.
    sub.add_option("--files-from", o.files_from, "read the paths in LIST, one per line (- for standard input)")
        ->type_name("LIST")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(group);
    sub.add_option("-j,--jobs", o.jobs, "read N files at a time (default: the number of CPUs)")
        ->type_name("N")
        ->group(group);
    sub.add_option("--timeout", o.timeout, "stop reading a file after SECONDS, and count it as failed; a file another process "
                   "holds a lease on is waited for until then, not refused")
        ->type_name("SECONDS")
        ->group(group);
    sub.add_option("--shard", o.shard, "read only the K-th of N parts of the inputs")->type_name("K/N")->group(group);
    sub.add_flag("--no-progress", o.no_progress, "no progress line on a terminal")->group(group);
}

namespace {

// The one-file form, in this process, as it always was.
int run_one(const command &cmd, const CLI::App &sub, const std::string &path, const runner &run)
{
    const std::string header = json_asked(sub) ? std::string() : record_header_of(cmd);
    if (!header.empty())
        put(header + "\n");
    report_fatal_signals(path, {exit_usage, exit_usage});
    const outcome r = run_guarded(run, path);
    report(r);
    return r.status;
}

} // namespace

int run_command(const command &cmd, const CLI::App &sub, const std::vector<std::string> &paths,
                const batch_options &o, const runner &run)
{
    const settings s = checked(o);
    wait_for_leased_files(s.timeout > 0);
    const bool batch = paths.size() != 1 || !o.files_from.empty() || !o.shard.empty() ||
                       (o.recursive && is_directory(paths[0]));
    if (!batch && s.timeout == 0)
        return run_one(cmd, sub, paths[0], run);
    // Several outputs to standard output would run together into one.
    const std::optional<file_per_input> &output = cmd.output;
    const bool file_each = batch && output;
    if (file_each && !names_each_file(*output->out))
        throw usage_error("several files need a " + output->what + " each: give -o a directory, or a name with {} "
                          "(the file as given) or {/} (its name)");
    input_spool spool;
    gather_inputs(spool, paths, o.files_from, o.recursive, file_each ? &*output : nullptr);
    batch_run r(cmd, sub, spool, s, batch ? presentation::batch : presentation::plain, run);
    return r.go();
}

// ---- the parsers alone (parsers.h) ----------------------------------------------

batch_numbers checked_numbers(const batch_options &o)
{
    const settings s = checked(o);
    return {s.jobs, s.timeout, s.shard_k, s.shard_n};
}

std::vector<std::pair<std::string, std::string>> listed_inputs(const std::string &list)
{
    input_spool spool;
    gather_inputs(spool, {}, {list}, false, nullptr);
    std::vector<std::pair<std::string, std::string>> out;
    for (input in; spool.next(in);)
        out.emplace_back(in.path, in.refusal);
    return out;
}

void squeeze_json(int from, int to) { copy_squeezed(from, to); }

} // namespace hdfutil
