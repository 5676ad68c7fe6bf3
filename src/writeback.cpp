// Early writeback of watched files. sync_file_range's SYNC_FILE_RANGE_WRITE
// waits for nothing it started and makes nothing durable by itself: it
// only gets the disk going while the product is still being written, so
// that the fsync before the rename has the tail left.
#include "writeback.h"

#include <algorithm>
#include <cerrno>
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
    int flush_error;
};

// Used from the thread that calls HDF4, as every routine but a few is.
struct registry {
    std::vector<watched> files;
    int64_t landed = 0;
};

registry &files()
{
    static registry r;
    return r;
}

watched *find(int32 sd_id)
{
    for (watched &w : files().files)
        if (w.sd_id == sd_id)
            return &w;
    return nullptr;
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

void writeback_watch(int32 sd_id, int fd)
{
#ifdef SYNC_FILE_RANGE_WRITE
    writeback_forget(sd_id); // a file HDF4 ended without a commit had this identifier
    files().files.push_back({sd_id, fd, 0});
#else
    (void)sd_id;
    close(fd);
#endif
}

void writeback_forget(int32 sd_id)
{
    std::vector<watched> &v = files().files;
    const auto gone = std::remove_if(v.begin(), v.end(), [&](const watched &w) {
        if (w.sd_id != sd_id)
            return false;
        close(w.fd);
        return true;
    });
    v.erase(gone, v.end());
}

int writeback_error(int32 sd_id)
{
    const watched *w = find(sd_id);
    return w != nullptr ? w->flush_error : 0;
}

void writeback_landed(int64_t bytes)
{
    registry &r = files();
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
    if (const watched *w = find(sd_id))
        start(w->fd);
}

flush_alongside::flush_alongside(int32 sd_id) : sd_id_(sd_id)
{
    const watched *w = find(sd_id);
    if (w == nullptr)
        return;
    fd_ = w->fd;
    // No thread to be had: the commit's fsync does it all.
    running_ = pthread_create(&thread_, nullptr, &flush_alongside::run, this) == 0;
    if (!running_)
        fd_ = -1;
}

flush_alongside::~flush_alongside()
{
    if (running_) {
        pthread_mutex_lock(&lock_);
        stop_ = true;
        pthread_cond_signal(&more_);
        pthread_mutex_unlock(&lock_);
        pthread_join(thread_, nullptr);
        watched *w = find(sd_id_);
        if (w != nullptr && error_ != 0 && w->flush_error == 0)
            w->flush_error = error_;
    }
    pthread_cond_destroy(&more_);
    pthread_mutex_destroy(&lock_);
}

void flush_alongside::landed()
{
    if (!running_)
        return;
    pthread_mutex_lock(&lock_);
    pending_ = true;
    pthread_cond_signal(&more_);
    pthread_mutex_unlock(&lock_);
}

void *flush_alongside::run(void *self)
{
    auto *f = static_cast<flush_alongside *>(self);
    pthread_mutex_lock(&f->lock_);
    for (;;) {
        while (!f->pending_ && !f->stop_)
            pthread_cond_wait(&f->more_, &f->lock_);
        if (f->stop_)
            break; // what is left is the commit's fsync's
        f->pending_ = false;
        pthread_mutex_unlock(&f->lock_);
        const int error = fdatasync(f->fd_) == 0 ? 0 : errno;
        pthread_mutex_lock(&f->lock_);
        if (error != 0) {
            f->error_ = error;
            break;
        }
    }
    pthread_mutex_unlock(&f->lock_);
    return nullptr;
}

} // namespace hdfu
