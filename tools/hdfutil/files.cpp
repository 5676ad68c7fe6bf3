// Opening and recognising files, in one place for every command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <hdf_utils/error.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/vdata.hpp>
#include <hdf_utils/whole_file.hpp>

#include "files.h"
#include "output_names.h"
#include "status.h"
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
    // instead (and asks the holder to let go). HDF4 opens by name alone
    // (Hishdf, then Hopen, inside SDstart), so this descriptor cannot be
    // handed on; and only an open learns of a lease whatever process holds
    // it (/proc/locks leaves out the holders of other PID namespaces).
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

// An HDF4 file's table of contents: blocks of descriptors, the first right
// after the signature, each a 16-bit count and the 32-bit offset of the
// next block (0 at the last), then count descriptors of 12 bytes.
constexpr std::size_t dd_block_head = 6, dd_size = 12;
// A walk of the blocks stops after this many, whatever the offsets claim
// (HDF4 itself refuses a loop of blocks).
constexpr int max_dd_blocks = 1 << 16;

// Why HDF4 could not open `path`, when reading it says: its signature or a
// block of its table of contents that the system cannot read (an I/O error
// of a damaged disk, say) gives the system's reason, and a file without
// the signature is not an HDF4 file. Nothing when all of it reads, so that
// HDF4's own failure stands.
std::optional<hu::error> unreadable(const std::string &path)
{
    auto cannot_read = [&](int err, const char *what) {
        return hu::error("cannot read " + shown(path) + " (" + what + "): " + std::strerror(err), hu::hdf_fail,
                         hu::error::reason::cannot_open);
    };
    // O_NONBLOCK: as hdf4_signature, an open that would wait fails at once.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return cannot_read(errno, "opening it");
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } closing{fd};
    char head[hdf4_magic_size];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    if (n < 0)
        return cannot_read(errno, "its signature");
    if (static_cast<std::size_t>(n) != hdf4_magic_size || std::memcmp(head, hdf4_magic, hdf4_magic_size) != 0)
        return not_hdf(path);
    std::vector<unsigned char> dds;
    off_t at = static_cast<off_t>(hdf4_magic_size);
    for (int block = 0; block < max_dd_blocks && at > 0; ++block) {
        unsigned char h[dd_block_head];
        const ssize_t got = pread(fd, h, sizeof h, at);
        if (got < 0)
            return cannot_read(errno, "its table of contents");
        if (static_cast<std::size_t>(got) != sizeof h)
            return std::nullopt; // cut short: HDF4's own report stands
        const std::size_t count = std::size_t(h[0]) << 8 | h[1];
        const off_t next = static_cast<off_t>(std::uint32_t(h[2]) << 24 | std::uint32_t(h[3]) << 16 |
                                              std::uint32_t(h[4]) << 8 | h[5]);
        dds.resize(count * dd_size);
        if (!dds.empty() && pread(fd, dds.data(), dds.size(), at + static_cast<off_t>(sizeof h)) < 0)
            return cannot_read(errno, "its table of contents");
        at = next;
    }
    return std::nullopt;
}

[[noreturn]] void explain_failed_open(const std::string &path)
{
    if (std::optional<hu::error> why = unreadable(path))
        throw *why;
    throw;
}

template <class File> File open_checked(const std::string &path)
{
    check_path(path);
    // An external file is most often kept beside the file that names it.
    hu::look_beside_for_external(path);
    try {
        return File(path);
    } catch (const hu::error &) {
        explain_failed_open(path);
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
        explain_failed_open(sd.path());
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

struct whole_output::file {
    explicit file(const std::string &path) : out(path) {}
    hu::whole_file out;
};

whole_output::whole_output(const std::string &path) : path_(path)
{
    try {
        file_ = new file(path);
    } catch (const hu::error &e) {
        throw output_error(e.what());
    }
}

whole_output::~whole_output() { delete file_; }

void whole_output::write(std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file_->out.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw cannot_write(path_, errno);
        done += static_cast<std::size_t>(n);
    }
}

void whole_output::commit()
{
    try {
        file_->out.commit();
    } catch (const hu::error &e) {
        throw output_error(e.what());
    }
}

void write_whole(const std::string &path, std::string_view text)
{
    whole_output out(path);
    out.write(text);
    out.commit();
}

void make_output_directory(const std::string &out)
{
    // One level, as mkdir would: a missing parent is the user's to make.
    if (out.empty() || out.back() != '/' || is_directory(out))
        return;
    if (mkdir(out.c_str(), 0777) != 0 && errno != EEXIST)
        throw output_error("cannot create the directory " + shown(out) + ": " + std::strerror(errno));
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
    // The signature and the table of contents, read here: the commands
    // that check first hand the file to calls that only fail.
    if (std::optional<hu::error> why = unreadable(path))
        throw *why;
}

} // namespace hdfutil
