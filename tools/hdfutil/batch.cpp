// Many files in one command (see batch.h): the inputs, the workers, and the
// outputs printed whole in input order.
//
// Each file is read in a forked worker whose standard output and error go
// to unlinked temporary files; the parent copies a file's output once every
// earlier file's has been printed. The parent never calls HDF4: a file that
// crashes HDF4, or makes it wait, costs only its own worker. What waits to
// be printed lives in those files, never in the parent's memory, and at
// most a few times -j files are started ahead of the first unprinted one.
#include "batch.h"
#include "parsers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <utility>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command.h"
#include "text.h"

namespace hdfutil {

namespace {

// ---- what a command tells the batch --------------------------------------------

// What a command said of itself when it bound its options (see
// records_per_file and outputs_per_file in command.h).
struct command_traits {
    std::function<std::string()> header;
    std::optional<file_per_input> output;
};

std::map<const CLI::App *, command_traits> &traits()
{
    static std::map<const CLI::App *, command_traits> of;
    return of;
}

const command_traits &traits_of(const CLI::App &sub)
{
    static const command_traits none;
    auto it = traits().find(&sub);
    return it == traits().end() ? none : it->second;
}

std::string record_header_of(const CLI::App &sub)
{
    const command_traits &t = traits_of(sub);
    return t.header ? t.header() : std::string();
}

// ---- one file ---------------------------------------------------------------

// How the run on one file ended: the exit status, and for a failure its kind
// (as --json names it) and the line for standard error without the
// "hdfutil: " that begins it (empty when the command has written its own).
struct outcome {
    int status = 0;
    const char *kind = nullptr; // "open", "not_found", "usage", "output"
    std::string message;
    bool output_failed = false; // standard output itself is what failed
};

const char *kind_of_status(int status)
{
    switch (status) {
    case 0: return nullptr;
    case exit_not_found: return "not_found";
    case exit_output: return "output";
    default: return "open";
    }
}

// The C++ layer names the file as it was given; in a message it is shown
// like every name hdfutil writes itself.
std::string with_file_shown(std::string message, const std::string &file)
{
    const std::string as_shown = shown(file);
    if (file.empty() || as_shown == file)
        return message;
    for (std::size_t at = 0; (at = message.find(file, at)) != std::string::npos;
         at += as_shown.size())
        message.replace(at, file.size(), as_shown);
    return message;
}

// The command on one file, its output finished, what it throws mapped to
// the documented statuses.
outcome run_guarded(const runner &run, const std::string &file)
{
    try {
        outcome o;
        o.status = run(file);
        finish_output();
        o.kind = kind_of_status(o.status);
        return o;
    } catch (const output_error &e) {
        return {exit_output, "output", e.what(), true};
    } catch (const hu::error &e) {
        const bool unusable = e.not_found() || e.why() == hu::error::reason::bad_calibration;
        const char *kind = unusable                                      ? "not_found"
                           : e.why() == hu::error::reason::bad_request ? "usage"
                                                                        : "open";
        return {unusable ? exit_not_found : exit_usage, kind, with_file_shown(e.what(), file)};
    } catch (const usage_error &e) {
        return {exit_usage, "usage", std::string(e.what()) + " (try hdfutil --help)"};
    } catch (const std::exception &e) {
        return {exit_usage, "open", shown(file) + ": " + e.what()};
    }
}

// One line on standard error, after whatever output came before it.
void report(const outcome &o)
{
    if (o.message.empty())
        return;
    if (!o.output_failed)
        std::fflush(stdout);
    std::fprintf(stderr, "hdfutil: %s\n", one_line(o.message).c_str());
}

// A worker's exit code carries the kind of its failure with the status.
struct worker_code {
    const char *kind;
    int status;
};
constexpr worker_code worker_codes[] = {
    {nullptr, 0}, {"not_found", exit_not_found}, {"usage", exit_usage}, {"output", exit_output},
    {"open", exit_usage}};

int code_of(const outcome &o)
{
    if (o.status == 0)
        return 0;
    for (std::size_t c = 1; c < std::size(worker_codes); ++c)
        if (worker_codes[c].status == o.status && o.kind && std::strcmp(worker_codes[c].kind, o.kind) == 0)
            return static_cast<int>(c);
    return o.status == exit_not_found ? 1 : o.status == exit_output ? 3 : 4;
}

// ---- the options -----------------------------------------------------------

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

// ---- the inputs ------------------------------------------------------------

struct input {
    std::string path;
    std::string refusal; // why it is not read at all; empty: a worker reads it
    bool usage = false;  // the refusal is of the command line's asking, not of the file
};

// An unlinked file for a worker's stream or the inputs, in TMPDIR or /tmp.
int temp_file()
{
    const char *env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = dir + "/hdfutil-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary file in " + shown(dir) + ": " + std::strerror(errno));
    unlink(name.c_str());
    return fd;
}

// The inputs in order, written to a temporary file as they are found and
// read back one at a time: an archive of a million files costs the parent
// no memory for their names. A record is the path's and the refusal's
// sizes and the refusal's kind (4 bytes each, native order), then the
// path's and the refusal's bytes.
class input_spool {
public:
    input_spool() : fd_(temp_file()) {}
    ~input_spool() { close(fd_); }
    input_spool(const input_spool &) = delete;
    input_spool &operator=(const input_spool &) = delete;

    // Where the next record goes.
    std::uint64_t end() const { return end_ + buffer_.size(); }
    std::uint64_t count() const { return count_; }

    void add(const std::string &path, const std::string &refusal, bool usage = false)
    {
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(path.size()),
                                         static_cast<std::uint32_t>(refusal.size()), usage ? 1u : 0u};
        buffer_.append(reinterpret_cast<const char *>(header), sizeof header);
        buffer_ += path;
        buffer_ += refusal;
        ++count_;
        if (buffer_.size() >= out_chunk)
            flush();
    }

    // The path of the record at `at` (for a message naming an earlier input).
    std::string path_at(std::uint64_t at)
    {
        flush();
        std::uint32_t header[3] = {0, 0, 0};
        if (pread(fd_, header, sizeof header, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof header))
            return "";
        std::string path(header[0], '\0');
        ssize_t n = pread(fd_, path.data(), path.size(), static_cast<off_t>(at + sizeof header));
        path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return path;
    }

    // The records in order, from the first.
    bool next(input &in)
    {
        if (read_count_ == count_)
            return false;
        flush();
        std::uint32_t header[3];
        if (!read_bytes(reinterpret_cast<char *>(header), sizeof header))
            return false;
        in.path.resize(header[0]);
        in.refusal.resize(header[1]);
        in.usage = header[2] != 0;
        if (!read_bytes(in.path.data(), header[0]) || !read_bytes(in.refusal.data(), header[1]))
            return false;
        ++read_count_;
        return true;
    }

private:
    void flush()
    {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            ssize_t n = pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(end_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error(std::string("cannot keep the list of inputs in a temporary file: ") +
                                         std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
        end_ += buffer_.size();
        buffer_.clear();
    }

    bool read_bytes(char *to, std::size_t n)
    {
        while (n > 0) {
            if (read_at_ == read_end_) {
                read_buffer_.resize(out_chunk);
                ssize_t got = pread(fd_, read_buffer_.data(), read_buffer_.size(), static_cast<off_t>(read_from_));
                if (got <= 0)
                    return false;
                read_at_ = 0;
                read_end_ = static_cast<std::size_t>(got);
                read_from_ += static_cast<std::uint64_t>(got);
            }
            const std::size_t take = std::min(n, read_end_ - read_at_);
            std::memcpy(to, read_buffer_.data() + read_at_, take);
            read_at_ += take;
            to += take;
            n -= take;
        }
        return true;
    }

    int fd_;
    std::string buffer_;
    std::uint64_t end_ = 0, count_ = 0;
    std::vector<char> read_buffer_;
    std::size_t read_at_ = 0, read_end_ = 0;
    std::uint64_t read_from_ = 0, read_count_ = 0;
};

// Each thing seen (a file's device and inode, or the two hashes of an
// output's name) with the spool record of its first input: 24 bytes a file
// in an open-addressed table kept under half full, the only memory the
// inputs cost the parent per file.
class seen_keys {
public:
    static constexpr std::uint64_t none = ~std::uint64_t{0};

    // The record already holding the key, or `none` after keeping `at` as its.
    std::uint64_t first(std::uint64_t a, std::uint64_t b, std::uint64_t at)
    {
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        slot &s = find(slots_, a, b);
        if (s.at != none)
            return s.at;
        s = {a, b, at};
        ++used_;
        return none;
    }

private:
    struct slot {
        std::uint64_t a = 0, b = 0, at = none;
    };

    static slot &find(std::vector<slot> &table, std::uint64_t a, std::uint64_t b)
    {
        std::uint64_t h = b * 0x9E3779B97F4A7C15ull ^ a;
        h ^= h >> 31;
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask)
            if (table[i].at == none || (table[i].a == a && table[i].b == b))
                return table[i];
    }

    void grow()
    {
        std::vector<slot> bigger(std::max<std::size_t>(64, slots_.size() * 2));
        for (const slot &s : slots_)
            if (s.at != none)
                find(bigger, s.a, s.b) = s;
        slots_.swap(bigger);
    }

    std::vector<slot> slots_;
    std::size_t used_ = 0;
};

using dir_id = std::pair<dev_t, ino_t>;

// Two independent 64-bit hashes of a name (FNV-1a and libstdc++'s), so
// that two names share a key by chance about once in 2^128.
std::pair<std::uint64_t, std::uint64_t> name_key(const std::string &name)
{
    std::uint64_t fnv = 0xcbf29ce484222325ull;
    for (unsigned char c : name)
        fnv = (fnv ^ c) * 0x100000001b3ull;
    return {fnv, static_cast<std::uint64_t>(std::hash<std::string>{}(name))};
}

// Paths as given, files under directories (-r) in sorted order, paths from
// lists; each file once, and with `output` (a command's file of its own for
// each input) each output once.
class input_list {
public:
    input_list(bool recursive, input_spool &spool, const file_per_input *output)
        : recursive_(recursive), spool_(spool), output_(output)
    {
    }

    // A path from the command line or from a list.
    void add_named(const std::string &path)
    {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            spool_.add(path, ""); // the worker says why, as the one-file form would
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!recursive_) {
                spool_.add(path, "cannot open " + shown(path) +
                                     ": is a directory (give -r to read the HDF4 files under it)");
                return;
            }
            if (!dirs_.insert({st.st_dev, st.st_ino}).second) {
                warn("directory " + shown(path) + " was read before: read once");
                return;
            }
            if (walk(path) == 0)
                spool_.add(path, shown(path) + ": no HDF4 file in this directory or under it");
            return;
        }
        add_file(path, st, true);
    }

    // The paths of a list, one per line; "-" is standard input.
    void add_list(const std::string &list)
    {
        const bool from_stdin = list == "-";
        const std::string name = from_stdin ? std::string("standard input") : shown(list);
        if (from_stdin && stdin_read_) {
            warn("--files-from -: standard input was read before");
            return;
        }
        if (!from_stdin && hdf4_signature(list) == signature::hdf4) {
            spool_.add(list, "cannot read the list " + name + ": it is an HDF4 file (a list names one path per line)");
            return;
        }
        std::FILE *f = from_stdin ? stdin : std::fopen(list.c_str(), "r");
        if (f == nullptr) {
            spool_.add(list, "cannot read the list " + name + ": " + std::strerror(errno));
            return;
        }
        stdin_read_ = stdin_read_ || from_stdin;
        char *line = nullptr;
        std::size_t cap = 0, blank = 0, number = 0;
        for (ssize_t n; (n = getline(&line, &cap, f)) > 0;) {
            ++number;
            std::string path(line, static_cast<std::size_t>(n));
            if (path.back() == '\n')
                path.pop_back();
            if (path.empty())
                ++blank;
            else if (path.find('\0') != std::string::npos)
                // No path holds a NUL: the name would be cut short at it.
                spool_.add(path, name + ", line " + std::to_string(number) +
                                     ": holds a NUL byte, which no file name can");
            else
                add_named(path);
        }
        const int err = std::ferror(f) ? errno : 0;
        std::free(line);
        if (!from_stdin)
            std::fclose(f);
        if (err != 0)
            spool_.add(list, "cannot read the list " + name + ": " + std::strerror(err));
        if (blank > 0)
            warn(name + ": " + std::to_string(blank) + (blank == 1 ? " blank line" : " blank lines") + " skipped");
    }

private:
    void add_file(const std::string &path, const struct stat &st, bool named)
    {
        const std::uint64_t first =
            seen_.first(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), spool_.end());
        if (first != seen_keys::none) {
            // A link inside an archive is no mistake; a path given twice is worth a word.
            if (named) {
                const std::string before = spool_.path_at(first);
                warn(shown(path) + (before == path ? "" : " is the same file as " + shown(before) + ", which") +
                     " was given before: read once");
            }
            return;
        }
        if (output_ != nullptr) {
            // Written whole and renamed over, the later output would replace
            // the earlier one: that file's output is not made at all.
            const std::string out = output_path(*output_->out, path, output_->extension);
            const auto key = name_key(out);
            const std::uint64_t taken = outputs_.first(key.first, key.second, spool_.end());
            if (taken != seen_keys::none) {
                const std::string before = spool_.path_at(taken);
                spool_.add(path,
                           shown(path) + ": its " + output_->what + " would be " + shown(out) + ", as " +
                               shown(before) + "'s is (give -o a name with {}, the file as given, to keep both)",
                           true);
                return;
            }
        }
        spool_.add(path, "");
    }

    // Every HDF4 file under `dir`, by name in byte order, depth first; the
    // number of inputs it added (refusals included). Only one directory's
    // names are held at a time on each level.
    std::size_t walk(const std::string &dir)
    {
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) {
            spool_.add(dir, "cannot read the directory " + shown(dir) + ": " + std::strerror(errno));
            return 1;
        }
        // The names end to end, NUL after each, sorted through their offsets:
        // a few bytes a name beyond the name itself.
        std::string names;
        std::vector<std::size_t> at;
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                at.push_back(names.size());
                names.append(e->d_name, std::strlen(e->d_name) + 1);
            }
        closedir(d);
        std::sort(at.begin(), at.end(),
                  [&](std::size_t x, std::size_t y) { return std::strcmp(&names[x], &names[y]) < 0; });
        const std::string prefix = dir.back() == '/' ? dir : dir + "/";
        std::size_t found = 0;
        for (std::size_t offset : at) {
            const std::string path = prefix + &names[offset];
            struct stat st;
            if (stat(path.c_str(), &st) != 0)
                continue; // a dangling link, or gone since the listing
            if (S_ISDIR(st.st_mode)) {
                // Followed links can lead back up the tree.
                if (dirs_.insert({st.st_dev, st.st_ino}).second)
                    found += walk(path);
                continue;
            }
            // FIFOs, sockets and devices are no stored files; a file that
            // cannot be looked into is kept, for its worker to report.
            if (!S_ISREG(st.st_mode) || hdf4_signature(path) == signature::other)
                continue;
            add_file(path, st, false);
            ++found;
        }
        return found;
    }

    bool recursive_;
    input_spool &spool_;
    const file_per_input *output_;
    bool stdin_read_ = false;
    seen_keys seen_, outputs_;
    std::set<dir_id> dirs_;
};

// ---- output ------------------------------------------------------------------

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

// A worker's file, copied whole to `to`.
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

// A worker's --json document on one line, streamed: the whitespace between
// tokens is dropped. JSON escapes every control byte inside a string, so a
// document spans lines only between its tokens.
void copy_squeezed(int from, int to)
{
    std::vector<char> in(out_chunk);
    std::string out;
    out.reserve(out_chunk);
    bool in_string = false, escaped = false;
    for (off_t at = 0;;) {
        ssize_t n = pread(from, in.data(), in.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = in[static_cast<std::size_t>(i)];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                continue;
            } else if (c == '"') {
                in_string = true;
            }
            out += c;
        }
        write_all(to, out);
        out.clear();
    }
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
    const std::string prefix = "hdfutil: ";
    std::string found;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0 && line.rfind(prefix + "warning: ", 0) != 0)
            found = line.substr(prefix.size());
        at = end + 1;
    }
    return found;
}

std::string json_text(const std::string &bytes) { return json(utf8_escaped(bytes)).dump(); }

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

// ---- workers ---------------------------------------------------------------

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
    ~fd_owner()
    {
        if (fd >= 0)
            close(fd);
    }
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

enum class presentation {
    batch, // a line naming each file, JSON Lines, a summary
    plain, // one file, printed as the one-file form prints it
};

class batch_run {
public:
    batch_run(const CLI::App &sub, input_spool &inputs, const settings &s, presentation how, const runner &run)
        : inputs_(inputs), total_(kept(inputs.count(), s)), settings_(s), how_(how), run_(run),
          json_(sub.get_option_no_throw("--json") != nullptr && sub.get_option_no_throw("--json")->count() > 0),
          header_(json_ ? std::string() : record_header_of(sub)),
          progress_(progress_wanted(s, how), total_), stdout_tty_(isatty(STDOUT_FILENO) == 1)
    {
        jobs_ = std::max(1u, std::min<unsigned>(s.jobs, static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(total_, max_jobs)))));
        // Two descriptors per file on its way; stay well inside the limit.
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
        window_ = std::max<std::size_t>(jobs_, std::min<std::size_t>(4 * jobs_, fds > 64 ? (fds - 64) / 2 : 1));
        jobs_ = static_cast<unsigned>(std::min<std::size_t>(jobs_, window_));
    }

    ~batch_run()
    {
        // An output failure or a signal of ours ends the run: no worker outlives it.
        for (job &j : flight_)
            if (j.pid > 0 && !j.finished) {
                kill(j.pid, SIGKILL);
                waitpid(j.pid, nullptr, 0);
            }
        if (mask_set_)
            sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }

    int go()
    {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, &old_mask_);
        mask_set_ = true;
        parent_ = getpid();
        if (!header_.empty())
            write_all(STDOUT_FILENO, header_ + "\n");
        std::uint64_t next = 0;
        while (true) {
            while (next < total_ && running_ < jobs_ && flight_.size() < window_) {
                start();
                ++next;
            }
            while (!flight_.empty() && flight_.front().finished) {
                print(flight_.front());
                flight_.pop_front();
            }
            if (flight_.empty() && next == total_)
                break;
            if (running_ == 0)
                continue; // only refusals so far: no worker to wait for
            progress_.update(printed_);
            wait_for_workers(chld);
        }
        progress_.clear();
        finish_output();
        if (how_ == presentation::batch) {
            std::string line = "hdfutil: " + std::to_string(total_) + (total_ == 1 ? " file: " : " files: ") +
                               std::to_string(total_ - failed_) +
                               " read, " + std::to_string(failed_) + " failed";
            if (crashed_ + timed_out_ > 0)
                line += " (" + std::to_string(crashed_) + " crashed, " + std::to_string(timed_out_) + " timed out)";
            write_all(STDERR_FILENO, line + "\n");
        }
        return worst_;
    }

private:
    // The shard's inputs: every N-th from the K-th on.
    static std::uint64_t kept(std::uint64_t count, const settings &s)
    {
        return count >= s.shard_k ? (count - s.shard_k) / s.shard_n + 1 : 0;
    }

    bool next_input(input &in)
    {
        while (inputs_.next(in))
            if (position_++ % settings_.shard_n == settings_.shard_k - 1)
                return true;
        return false;
    }

    void start()
    {
        job j;
        input in;
        if (!next_input(in)) { // the spool lost a record: nothing to start
            j.refusal = "the list of inputs could not be read back";
            j.finished = true;
            flight_.push_back(std::move(j));
            return;
        }
        j.path = in.path;
        if (!in.refusal.empty()) {
            j.refusal = in.refusal;
            j.usage = in.usage;
            j.finished = true;
            flight_.push_back(std::move(j));
            return;
        }
        try {
            j.out = fd_owner(temp_file());
            j.err = fd_owner(temp_file());
        } catch (const std::exception &e) {
            j.refusal = e.what();
            j.finished = true;
            flight_.push_back(std::move(j));
            return;
        }
        std::fflush(nullptr); // nothing buffered is written twice
        pid_t pid;
        while ((pid = fork()) < 0 && errno == EAGAIN && running_ > 0)
            reap(true); // the system's process limit: wait for a worker to end
        if (pid < 0) {
            j.refusal = shown(in.path) + ": cannot start a worker: " + std::strerror(errno);
            j.finished = true;
            flight_.push_back(std::move(j));
            return;
        }
        if (pid == 0)
            worker(in.path, j.out.fd, j.err.fd);
        j.pid = pid;
        j.deadline = settings_.timeout > 0 ? now() + settings_.timeout : 0;
        ++running_;
        flight_.push_back(std::move(j));
    }

    [[noreturn]] void worker(const std::string &path, int out, int err)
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
        // glibc writes its fatal messages (a smashed stack, a corrupt heap)
        // to the terminal unless told to use standard error.
        setenv("LIBC_FATAL_STDERR_", "1", 1);
        std::setvbuf(stdout, nullptr, _IOFBF, out_chunk);
        const outcome o = run_guarded(run_, path);
        report(o);
        // _exit: the parent's exit handlers and buffers are not the worker's.
        _exit(code_of(o));
    }

    // Ends the wait for the next worker, a deadline or the next progress
    // tick, whichever comes first.
    void wait_for_workers(const sigset_t &chld)
    {
        double wake = 0;
        for (const job &j : flight_)
            if (!j.finished && j.deadline > 0 && !j.timed_out)
                wake = wake == 0 ? j.deadline : std::min(wake, j.deadline);
        if (progress_on())
            wake = wake == 0 ? now() + 0.25 : std::min(wake, now() + 0.25);
        if (!reap(false)) {
            if (wake == 0) {
                siginfo_t info;
                while (sigwaitinfo(&chld, &info) < 0 && errno == EINTR) {
                }
            } else {
                const double left = std::max(0.0, wake - now());
                timespec ts{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
                siginfo_t info;
                sigtimedwait(&chld, &info, &ts);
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

    static bool progress_wanted(const settings &s, presentation how)
    {
        return s.progress && how == presentation::batch && isatty(STDERR_FILENO) == 1;
    }
    bool progress_on() const { return progress_wanted(settings_, how_); }

    // Collects the workers that have ended; with `block`, waits for one.
    bool reap(bool block)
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

    void print(job &j)
    {
        const std::string &path = j.path;
        int status = 0;
        const char *kind = nullptr;
        std::string message;
        bool keep_output = false, crashed = false;
        if (!j.refusal.empty()) {
            status = exit_usage;
            kind = j.usage ? "usage" : "open";
            message = j.refusal;
        } else if (WIFEXITED(j.wait_status)) {
            const int code = WEXITSTATUS(j.wait_status);
            const worker_code wc = code < static_cast<int>(std::size(worker_codes)) ? worker_codes[code]
                                                                                      : worker_code{"open", exit_usage};
            status = wc.status;
            kind = wc.kind;
            keep_output = true;
            if (status != 0)
                message = last_failure_line(j.err.fd);
        } else {
            status = exit_usage;
            const int sig = WIFSIGNALED(j.wait_status) ? WTERMSIG(j.wait_status) : 0;
            if (j.timed_out) {
                kind = "timeout";
                ++timed_out_;
                message = shown(path) + ": HDF4 did not finish reading within " + seconds_text(settings_.timeout) +
                          " s (the worker was stopped)";
            } else {
                kind = "crash";
                crashed = true;
                ++crashed_;
                message = shown(path) + ": HDF4 crashed while reading (" + signal_name(sig) + ")";
            }
        }
        const bool has_output = keep_output && j.out.fd >= 0 && size_of(j.out.fd) > 0;
        // The progress line goes before anything is written where it stands.
        if (j.refusal.size() || status != 0 || (j.err.fd >= 0 && size_of(j.err.fd) > 0) ||
            (stdout_tty_ && (has_output || json_)))
            progress_.clear();
        if (json_ && how_ == presentation::batch) {
            std::string line = "{\"file\":" + json_text(path);
            write_all(STDOUT_FILENO, line);
            if (has_output) {
                write_all(STDOUT_FILENO, ",\"result\":");
                copy_squeezed(j.out.fd, STDOUT_FILENO);
            } else if (status == 0) {
                write_all(STDOUT_FILENO, ",\"result\":null"); // read, with nothing to say
            }
            if (status != 0)
                write_all(STDOUT_FILENO, ",\"error\":" +
                                             json({{"kind", kind}, {"message", utf8_escaped(message)}}).dump());
            write_all(STDOUT_FILENO, "}\n");
        } else if (has_output) {
            if (how_ == presentation::batch && header_.empty())
                write_all(STDOUT_FILENO, "==> " + shown(path) + " <==\n");
            copy_out(j.out.fd, STDOUT_FILENO);
        }
        // What the worker said on standard error, its own failure line
        // among it; then what the worker could not say itself.
        if (j.err.fd >= 0)
            copy_out(j.err.fd, STDERR_FILENO);
        if (!j.refusal.empty() || j.timed_out || crashed)
            write_all(STDERR_FILENO, "hdfutil: " + one_line(message) + "\n");
        if (status != 0)
            ++failed_;
        worst_ = std::max(worst_, status);
        ++printed_;
    }

    input_spool &inputs_;
    std::uint64_t total_, position_ = 0;
    settings settings_;
    presentation how_;
    const runner &run_;
    bool json_;
    std::string header_;
    progress_line progress_;
    bool stdout_tty_;
    unsigned jobs_ = 1;
    std::size_t window_ = 1;
    std::deque<job> flight_;
    unsigned running_ = 0;
    std::uint64_t printed_ = 0, failed_ = 0, crashed_ = 0, timed_out_ = 0;
    int worst_ = 0;
    sigset_t old_mask_{};
    bool mask_set_ = false;
    pid_t parent_ = 0;
};

} // namespace

void records_per_file(const CLI::App &sub, std::function<std::string()> header)
{
    traits()[&sub].header = std::move(header);
}

void outputs_per_file(const CLI::App &sub, file_per_input f) { traits()[&sub].output = std::move(f); }

void forget_command_traits() { traits().clear(); }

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
    sub.add_option("--timeout", o.timeout, "stop reading a file after SECONDS, and count it as failed")
        ->type_name("SECONDS")
        ->group(group);
    sub.add_option("--shard", o.shard, "read only the K-th of N parts of the inputs")->type_name("K/N")->group(group);
    sub.add_flag("--no-progress", o.no_progress, "no progress line on a terminal")->group(group);
}

int run_command(const CLI::App &sub, const std::vector<std::string> &paths, const batch_options &o,
                const runner &run)
{
    const settings s = checked(o);
    const bool batch = paths.size() != 1 || !o.files_from.empty() || !o.shard.empty() ||
                       (o.recursive && [&] {
                           struct stat st;
                           return stat(paths[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                       }());
    if (!batch && s.timeout == 0) {
        // The one-file form, in this process, as it always was.
        const std::string header = sub.get_option_no_throw("--json") && sub.get_option_no_throw("--json")->count()
                                       ? std::string()
                                       : record_header_of(sub);
        if (!header.empty())
            put(header + "\n");
        const outcome r = run_guarded(run, paths[0]);
        report(r);
        return r.status;
    }
    // Several outputs to standard output would run together into one.
    const std::optional<file_per_input> &output = traits_of(sub).output;
    const bool file_each = batch && output;
    if (file_each && !names_each_file(*output->out))
        throw usage_error("several files need a " + output->what + " each: give -o a directory, or a name with {} "
                          "(the file as given) or {/} (its name)");
    input_spool spool;
    input_list list(o.recursive, spool, file_each ? &*output : nullptr);
    for (const std::string &p : paths)
        list.add_named(p);
    for (const std::string &l : o.files_from)
        list.add_list(l);
    batch_run r(sub, spool, s, batch ? presentation::batch : presentation::plain, run);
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
    input_list inputs(false, spool, nullptr);
    inputs.add_list(list);
    std::vector<std::pair<std::string, std::string>> out;
    for (input in; spool.next(in);)
        out.emplace_back(in.path, in.refusal);
    return out;
}

void squeeze_json(int from, int to) { copy_squeezed(from, to); }

} // namespace hdfutil
