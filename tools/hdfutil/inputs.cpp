// The inputs of a batch (see inputs.h): found, checked and spooled to a
// temporary file in order, so that what the parent holds for each input is
// a few bytes of bookkeeping, never its name.
#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "files.h"
#include "messages.h"
#include "output.h"
#include "path_list.h"

namespace hdfutil {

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

input_spool::input_spool() : fd_(temp_file()) {}

input_spool::~input_spool() { close(fd_); }

void input_spool::add(const std::string &path, const std::string &refusal, bool usage)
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

std::string input_spool::path_at(std::uint64_t at)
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

bool input_spool::next(input &in)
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

void input_spool::flush()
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

bool input_spool::read_bytes(char *to, std::size_t n)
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

namespace {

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
        const path_list_end end = read_path_list(f, [&](const std::string &path, std::size_t number) {
            if (path.find('\0') != std::string::npos)
                // No path holds a NUL: the name would be cut short at it.
                spool_.add(path, name + ", line " + std::to_string(number) +
                                     ": holds a NUL byte, which no file name can");
            else
                add_named(path);
        });
        if (!from_stdin)
            std::fclose(f);
        if (end.error != 0)
            spool_.add(list, "cannot read the list " + name + ": " + std::strerror(end.error));
        if (end.blank > 0)
            warn(name + ": " + std::to_string(end.blank) + (end.blank == 1 ? " blank line" : " blank lines") +
                 " skipped");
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

} // namespace

void gather_inputs(input_spool &spool, const std::vector<std::string> &paths, const std::vector<std::string> &lists,
                   bool recursive, const file_per_input *output)
{
    input_list list(recursive, spool, output);
    for (const std::string &p : paths)
        list.add_named(p);
    for (const std::string &l : lists)
        list.add_list(l);
}

} // namespace hdfutil
