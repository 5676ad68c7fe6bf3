// Opening and recognising files, in one place for every command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "command.h"
#include "text.h"

namespace hdfutil {

namespace {

// What a path is when it is not a regular file, from stat alone: opening a
// FIFO would wait for a writer, and a device or socket is no stored file.
const char *not_regular(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISCHR(mode))
        return "is a character device";
    if (S_ISBLK(mode))
        return "is a block device";
    if (S_ISSOCK(mode))
        return "is a socket";
    return S_ISREG(mode) ? nullptr : "is not a regular file";
}

bool waits_for_leases = false;

// Refuses, with the reason, what HDF4 would only answer with a bare -1.
// The HDF4 signature itself is looked at only after an open has failed:
// opening a large file twice would cost a second walk of its object list.
void check_path(const std::string &path)
{
    auto refuse = [&](const std::string &why) {
        throw hu::error("cannot open " + shown(path) + ": " + why, hu::hdf_fail,
                        hu::error::reason::cannot_open);
    };
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        refuse(std::strerror(errno));
    if (const char *what = not_regular(st.st_mode))
        refuse(what);
    // Files of /proc and /sys show a size of 0 and yield text when read.
    struct statfs fs;
    if (statfs(path.c_str(), &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC ||
                                           fs.f_type == SYSFS_MAGIC))
        refuse(fs.f_type == PROC_SUPER_MAGIC ? "is a file of the /proc filesystem"
                                             : "is a file of the /sys filesystem");
    // O_NONBLOCK: an open that would wait for a lease's holder fails at once
    // instead (and asks the holder to let go).
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EWOULDBLOCK && waits_for_leases)
        fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EWOULDBLOCK)
        refuse("another process holds a lease on it, as a file server does while it writes a file "
               "(give --timeout SECONDS to wait for it)");
    if (fd < 0)
        refuse(std::strerror(errno));
    close(fd);
    if (st.st_size == 0)
        throw hu::error(shown(path) + " is empty, not an HDF4 file", hu::hdf_fail,
                        hu::error::reason::cannot_open);
}

// The four bytes every HDF4 file begins with (HDFMAGIC of HDF4's internal
// hfile.h, which needs HDF4's private headers before it).
constexpr char hdf4_magic[] = "\016\003\023\001";
constexpr std::size_t hdf4_magic_size = sizeof hdf4_magic - 1;

hu::error not_hdf(const std::string &path)
{
    return hu::error(shown(path) + " is not an HDF4 file", hu::hdf_fail,
                     hu::error::reason::cannot_open);
}

template <class File> File open_checked(const std::string &path)
{
    check_path(path);
    try {
        return File(path);
    } catch (const hu::error &) {
        if (!hu::is_hdf(path))
            throw not_hdf(path);
        throw;
    }
}

} // namespace

std::string shown(const std::string &name) { return shown_name(name); }

void wait_for_leased_files(bool wait) { waits_for_leases = wait; }

hu::sd_file open_sd(const std::string &path) { return open_checked<hu::sd_file>(path); }

hu::hdf_file open_hdf(const std::string &path) { return open_checked<hu::hdf_file>(path); }

hu::hdf_file open_hdf(const hu::sd_file &sd)
{
    try {
        return hu::hdf_file(sd);
    } catch (const hu::error &) {
        if (!hu::is_hdf(sd.path()))
            throw not_hdf(sd.path());
        throw;
    }
}

signature hdf4_signature(const std::string &path)
{
    // O_NONBLOCK: an open that would wait (a lease another process holds,
    // a FIFO without a writer) fails at once instead.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return signature::unreadable;
    char head[hdf4_magic_size];
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n < 0)
        return signature::unreadable;
    return static_cast<std::size_t>(n) == hdf4_magic_size &&
                   std::memcmp(head, hdf4_magic, hdf4_magic_size) == 0
               ? signature::hdf4
               : signature::other;
}

namespace {

output_error cannot_write(const std::string &path, int err)
{
    return output_error("cannot write " + shown(path) + ": " + (err ? std::strerror(err) : "write error"));
}

} // namespace

void write_whole(const std::string &path, std::string_view text)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // The library's mark for a file not yet published.
    std::string temp = path + HDFU_PARTIAL_MARK "XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        throw cannot_write(path, errno);
    auto fail = [&](int err) {
        close(fd);
        unlink(temp.c_str());
        throw cannot_write(path, err);
    };
    // mkstemp makes the file 0600; a manifest gets what a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0)
        fail(errno);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0)
        fail(errno);
    if (close(fd) != 0) {
        unlink(temp.c_str());
        throw cannot_write(path, errno);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        throw cannot_write(path, err);
    }
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

void refuse_replacing_hdf4(const std::string &out, const std::string &what)
{
    if (!out.empty() && hdf4_signature(out) == signature::hdf4)
        throw usage_error("-o " + shown(out) + " is an HDF4 file, which the " + what + " would replace");
}

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string base_name(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace {

bool names_directory(const std::string &out) { return !out.empty() && (out.back() == '/' || is_directory(out)); }

} // namespace

bool names_each_file(const std::string &out)
{
    return names_directory(out) || out.find("{}") != std::string::npos || out.find("{/}") != std::string::npos;
}

std::string output_path(const std::string &out, const std::string &file, const std::string &extension)
{
    if (names_directory(out))
        return out + (out.back() == '/' ? "" : "/") + base_name(file) + extension;
    std::string path;
    for (std::size_t i = 0; i < out.size();) {
        if (out.compare(i, 3, "{/}") == 0) {
            path += base_name(file);
            i += 3;
        } else if (out.compare(i, 2, "{}") == 0) {
            path += file;
            i += 2;
        } else {
            path += out[i++];
        }
    }
    return path;
}

void check_file(const std::string &path)
{
    check_path(path);
    if (!hu::is_hdf(path))
        throw not_hdf(path);
}

} // namespace hdfutil
