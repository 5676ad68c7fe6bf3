// Early writeback of watched files through sync_file_range. Its
// SYNC_FILE_RANGE_WRITE waits for nothing it started and makes nothing
// durable by itself: it only gets the disk going while the product is still
// being written, so that the fsync before the rename has the tail left.
#include "writeback.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace hdfu {

namespace {

// Large enough that the system merges the pages into long writes, small
// enough that the disk starts well before a product of tens of MiB ends.
constexpr int64_t start_every_bytes = int64_t{8} << 20;

struct watched {
    int32 sd_id;
    int fd;
};

struct registry {
    std::mutex lock;
    std::vector<watched> files;
    int64_t landed = 0;
};

registry &files()
{
    static registry r;
    return r;
}

void start(int fd)
{
#ifdef SYNC_FILE_RANGE_WRITE
    // Advice: a refusal leaves all of it to the commit's fsync.
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

} // namespace

void writeback_watch(int32 sd_id, const char *path)
{
#ifdef SYNC_FILE_RANGE_WRITE
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    registry &r = files();
    std::lock_guard<std::mutex> hold(r.lock);
    r.files.push_back({sd_id, fd});
#else
    (void)sd_id;
    (void)path;
#endif
}

void writeback_forget(int32 sd_id)
{
    registry &r = files();
    std::lock_guard<std::mutex> hold(r.lock);
    const auto gone = std::remove_if(r.files.begin(), r.files.end(), [&](const watched &w) {
        if (w.sd_id != sd_id)
            return false;
        close(w.fd);
        return true;
    });
    r.files.erase(gone, r.files.end());
}

void writeback_landed(int64_t bytes)
{
    registry &r = files();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.files.empty())
        return;
    r.landed += bytes;
    if (r.landed < start_every_bytes)
        return;
    r.landed = 0;
    // The writes do not say which file they went to; starting a file with
    // nothing new to write costs one system call.
    for (const watched &w : r.files)
        start(w.fd);
}

void writeback_start(int32 sd_id)
{
    registry &r = files();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const watched &w : r.files)
        if (w.sd_id == sd_id)
            start(w.fd);
}

} // namespace hdfu
