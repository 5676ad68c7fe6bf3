// The direct read of stored values: which accesses may take it, and the read.
#include "direct_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access.h"
#include "inquiry.h"

namespace hdfu {

namespace {

// HDF4 keeps one file record per name, whose access grows to writing when
// any open asks for it (and an open for writing after a read-only one is
// refused its writes), so a record without write access has nothing
// buffered that the file lacks.
bool open_read_only(const std::string &path)
{
    const int32 file = Hopen(path.c_str(), DFACC_READ, 0);
    if (file == FAIL)
        return false;
    char *name = nullptr;
    intn access = 0;
    intn attach = 0;
    const bool read_only = Hfidinquire(file, &name, &access, &attach) != FAIL && (access & DFACC_WRITE) == 0;
    return Hclose(file) != FAIL && read_only;
}

// Whether another descriptor of this process is open on the file `fd` is.
bool held_elsewhere(int fd)
{
    struct stat mine;
    if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode))
        return false;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return false;
    bool held = false;
    const int listing = dirfd(dir);
    while (const dirent *e = readdir(dir)) {
        char *end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || n == fd || n == listing || n < 0 || n > INT_MAX)
            continue;
        struct stat other;
        if (::fstat(static_cast<int>(n), &other) == 0 && other.st_dev == mine.st_dev && other.st_ino == mine.st_ino) {
            held = true;
            break;
        }
    }
    closedir(dir);
    return held;
}

} // namespace

int open_held(int32 sds_id, int64_t *size)
{
    const int32 sd = file_of(sds_id);
    std::string path;
    if (sd == FAIL || !filename_of(sd, &path) || !open_read_only(path))
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (!held_elsewhere(fd) || ::fstat(fd, &st) != 0)) {
        ::close(fd);
        return -1;
    }
    if (fd >= 0)
        *size = static_cast<int64_t>(st.st_size);
    return fd;
}

bool read_at(int fd, int64_t where, std::size_t n, void *out)
{
    auto *at = static_cast<unsigned char *>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, at, n, static_cast<off_t>(where));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        n -= static_cast<std::size_t>(got);
        where += got;
    }
    return true;
}

direct_values::direct_values(int32 sds_id, int32 rank, const int32 *dims, int32 value_size)
    : rank_(rank), dims_(dims), value_size_(value_size)
{
    hdfu_storage_info storage;
    if (hdfu_sds_storage(sds_id, &storage) != 0 || storage.layout != HDFU_LAYOUT_CONTIGUOUS ||
        storage.coder != COMP_CODE_NONE || storage.empty)
        return;
    // Offsets of an external dataset are in its external file.
    if (SDgetexternalinfo(sds_id, 0, nullptr, nullptr, nullptr) != 0)
        return;
    int64_t bytes = value_size;
    for (int32 i = 0; i < rank; ++i)
        if (dims[i] <= 0 || __builtin_mul_overflow(bytes, dims[i], &bytes))
            return;
    int32 total = 0;
    int32 offset = 0;
    int32 length = 0;
    // One block of exactly the dataset's values: linked blocks, or an
    // unlimited dataset grown record by record, are left to HDF4.
    if (hdfu_sds_data_blocks(sds_id, nullptr, 0, 1, &offset, &length, &total) != 0 || total != 1 ||
        offset < 0 || length != bytes)
        return;
    int64_t size = 0;
    const int fd = open_held(sds_id, &size);
    if (fd < 0)
        return;
    if (static_cast<int64_t>(offset) + bytes > size) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    offset_ = offset;
}

direct_values::~direct_values()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool direct_values::contiguous(const int32 *pos, const int32 *edge, int64_t *first) const
{
    // Trailing dimensions whole, then one run of the first partial one,
    // single steps before it.
    int32 i = rank_ - 1;
    while (i > 0 && pos[i] == 0 && edge[i] == dims_[i])
        --i;
    for (int32 j = 0; j < i; ++j)
        if (edge[j] != 1)
            return false;
    int64_t index = 0;
    for (int32 j = 0; j < rank_; ++j) {
        if (pos[j] < 0 || edge[j] < 0 || static_cast<int64_t>(pos[j]) + edge[j] > dims_[j])
            return false;
        index = index * dims_[j] + pos[j];
    }
    *first = index;
    return true;
}

bool direct_values::read(int64_t first, std::size_t n, void *out) const
{
    return read_at(fd_, offset_ + first * value_size_, n * static_cast<std::size_t>(value_size_), out);
}

} // namespace hdfu
