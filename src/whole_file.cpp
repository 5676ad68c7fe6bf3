// Files published whole, the file-system part: where the file lands, its
// temporary, and the steps that put it there. HDF4's products (publish.cpp)
// and the files a caller writes through a descriptor (hdfu_publish_begin)
// both go through here.
#include "whole_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hdf_utils.h"
#include "report.h"

namespace hdfu {

namespace {

constexpr char partial_mark[] = HDFU_PARTIAL_MARK;
constexpr std::size_t suffix_chars = 6;
// Linux's bound on the links followed in one path (the system's own ELOOP).
constexpr int max_links = 40;

// Where a file written to `path` lands: the symbolic links of its last
// component followed, each relative one from its own directory. A link to
// nothing yet leads to the new file's name. 0 or the errno.
int follow_links(const std::string &path, std::string *out)
{
    std::string at = path;
    for (int hops = 0; hops < max_links; ++hops) {
        struct stat st{};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = at;
            return 0; // what is missing or refused here, the reservation reports
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target);
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) == sizeof target)
            return ENAMETOOLONG;
        const std::string to(target, static_cast<std::size_t>(n));
        at = to[0] == '/' ? to : directory_of(at) + "/" + to;
    }
    return ELOOP;
}

// Reserves a fresh FINAL.partial-XXXXXX with the permissions a new file
// gets (0666 less the umask), open in *fd, or returns the errno of the
// failure. O_EXCL never opens an existing name, a link included.
int reserve_temporary(const std::string &final_path, std::string *temp, int *fd)
{
    if (final_path.size() + sizeof partial_mark - 1 + suffix_chars >= PATH_MAX)
        return ENAMETOOLONG;
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                              (static_cast<unsigned long long>(getpid()) << 40);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = final_path + partial_mark;
        for (std::size_t i = 0; i < suffix_chars; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            name += letters[(seed >> 33) % (sizeof letters - 1)];
        }
        *fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (*fd >= 0) {
            *temp = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

bool fail(whole_failure *failure, whole_failure::step at, int error, std::string detail = std::string())
{
    failure->at = at;
    failure->error = error;
    failure->detail = std::move(detail);
    return false;
}

std::string replaced_text(const whole_file &f)
{
    return "its temporary file " + f.temp + " was replaced while it was written";
}

bool special(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

} // namespace

std::string whole_failure::reason() const { return detail.empty() ? system_reason(error) : detail; }

const char *system_reason(int error) { return error != 0 ? std::strerror(error) : "no reason given by the system"; }

std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool whole_reserve(const char *path, bool special_in_place, whole_file *f, whole_failure *failure)
{
    using step = whole_failure::step;
    struct stat st{};
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            return fail(failure, step::refused, 0, "it is a directory");
        // A rename would put a regular file in place of the FIFO or device
        // (or, through a link, of what the link names).
        if (!special_in_place || !special(st.st_mode))
            return fail(failure, step::refused, 0, "it is not a regular file, and would be replaced");
        const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(failure, step::reserve, errno);
        struct stat opened{};
        if (fstat(fd, &opened) != 0 || !special(opened.st_mode)) {
            close(fd); // replaced by a regular file between the look and the open
            return fail(failure, step::swapped, 0, "it was replaced while it was opened");
        }
        f->final_path = path;
        f->temp.clear();
        f->fd = fd;
        f->dev = opened.st_dev;
        f->ino = opened.st_ino;
        f->in_place = true;
        return true;
    }
    std::string final_path;
    if (int error = follow_links(path, &final_path))
        return fail(failure, step::reserve, error);
    std::string temp;
    int fd = -1;
    if (int error = reserve_temporary(final_path, &temp, &fd))
        return fail(failure, step::reserve, error);
    struct stat reserved{};
    if (fstat(fd, &reserved) != 0) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        return fail(failure, step::reserve, error);
    }
    f->final_path = final_path;
    f->temp = temp;
    f->fd = fd;
    f->dev = reserved.st_dev;
    f->ino = reserved.st_ino;
    f->in_place = false;
    return true;
}

bool whole_still_ours(const whole_file &f, int fd)
{
    struct stat by_fd{}, by_name{};
    return fd >= 0 && fstat(fd, &by_fd) == 0 && lstat(f.temp.c_str(), &by_name) == 0 && S_ISREG(by_name.st_mode) &&
           by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino && by_fd.st_dev == f.dev &&
           by_fd.st_ino == f.ino;
}

bool whole_open_again(whole_file *f, whole_failure *failure)
{
    using step = whole_failure::step;
    const int fd = open(f->temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0 && whole_still_ours(*f, fd)) {
        f->fd = fd;
        return true;
    }
    if (fd >= 0)
        close(fd);
    unlink(f->temp.c_str()); // the name only: a link put there is removed, never followed
    const bool swapped = fd >= 0 || error == ELOOP;
    fail(failure, swapped ? step::swapped : step::sync, swapped ? 0 : error, swapped ? replaced_text(*f) : "");
    f->temp.clear();
    return false;
}

bool whole_commit(whole_file *f, bool sync, whole_failure *failure)
{
    using step = whole_failure::step;
    int fd = f->fd;
    f->fd = -1;
    if (f->in_place) {
        // A FIFO or a device: nothing to sync (the system refuses it) or rename.
        return close(fd) == 0 || fail(failure, step::close, errno);
    }
    auto give_up = [&](step at, int error, std::string detail = std::string()) {
        if (fd >= 0)
            close(fd);
        unlink(f->temp.c_str()); // the name only: a link put there is removed, never followed
        f->temp.clear();
        return fail(failure, at, error, std::move(detail));
    };
    if (fd < 0) {
        if (!whole_open_again(f, failure))
            return false;
        fd = f->fd;
        f->fd = -1;
    }
    if (!whole_still_ours(*f, fd))
        return give_up(step::swapped, 0, replaced_text(*f));
    if (sync && fsync(fd) != 0)
        return give_up(step::sync, errno);
    const int closed = close(fd);
    fd = -1;
    if (closed != 0)
        return give_up(step::close, errno);
    if (std::rename(f->temp.c_str(), f->final_path.c_str()) != 0)
        return give_up(step::rename, errno);
    f->temp.clear();
    // The new directory entry is durable only once the directory is synced.
    if (sync) {
        const int dir = open(directory_of(f->final_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = dir < 0 ? errno : fsync(dir) == 0 ? 0 : errno;
        if (dir >= 0)
            close(dir);
        if (error != 0)
            return fail(failure, step::directory, error);
    }
    return true;
}

void whole_abandon(whole_file *f)
{
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
    if (!f->temp.empty())
        unlink(f->temp.c_str());
    f->temp.clear();
}

} // namespace hdfu

// A caller's own file: the name given, for messages, and whether to sync.
struct hdfu_whole_file {
    hdfu::whole_file file;
    std::string shown;
    bool sync = true;
};

namespace {

int report_whole(hdfu::site at, char *why, size_t why_size, const std::string &shown,
                 const hdfu::whole_failure &failure)
{
    namespace msg = hdfu::msg;
    const char *form = failure.at == hdfu::whole_failure::step::directory ? msg::publish_directory
                                                                           : msg::publish_write;
    return hdfu::report_or_give(at, why, why_size, HDFU_IO_FAILED, form, shown.c_str(),
                                failure.reason().c_str());
}

} // namespace

extern "C" {

int hdfu_publish_begin(const char *path, int32 flags, hdfu_whole_file **file, int *fd, char *why, size_t why_size)
{
    if (file != nullptr)
        *file = nullptr;
    if (fd != nullptr)
        *fd = -1;
    if (path == nullptr || path[0] == '\0' || file == nullptr || fd == nullptr)
        return hdfu::report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, hdfu::msg::null_argument,
                                    path == nullptr || path[0] == '\0' ? "file name"
                                    : file == nullptr                  ? "handle to fill"
                                                                       : "descriptor to fill");
    auto *w = new (std::nothrow) hdfu_whole_file;
    if (w == nullptr)
        return hdfu::report_or_give(HDFU_SITE, why, why_size, HDFU_IO_FAILED, hdfu::msg::publish_write, path,
                                    hdfu::system_reason(ENOMEM));
    w->shown = path;
    w->sync = (flags & HDFU_CREATE_NO_SYNC) == 0;
    hdfu::whole_failure failure;
    if (!hdfu::whole_reserve(path, true, &w->file, &failure)) {
        const int status = report_whole(HDFU_SITE, why, why_size, w->shown, failure);
        delete w;
        return status;
    }
    *file = w;
    *fd = w->file.fd;
    return 0;
}

int hdfu_publish_commit(hdfu_whole_file *file, char *why, size_t why_size)
{
    if (file == nullptr)
        return hdfu::report_or_give(HDFU_SITE, why, why_size, HDF_BAD_REQUEST, hdfu::msg::null_argument,
                                    "file to publish");
    hdfu::whole_failure failure;
    const bool done = hdfu::whole_commit(&file->file, file->sync, &failure);
    const int status = done ? 0 : report_whole(HDFU_SITE, why, why_size, file->shown, failure);
    hdfu::whole_abandon(&file->file); // nothing left after a failure
    delete file;
    return status;
}

void hdfu_publish_abandon(hdfu_whole_file *file)
{
    if (file == nullptr)
        return;
    hdfu::whole_abandon(&file->file);
    delete file;
}

} // extern "C"
