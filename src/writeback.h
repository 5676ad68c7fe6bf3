// Early writeback of the files being published: the commit's fsync then
// waits only for what landed last, not for the whole product.
#ifndef HDF_UTILS_WRITEBACK_H
#define HDF_UTILS_WRITEBACK_H

#include <cstdint>

#include <pthread.h>

#include "hdf_utils.h"

namespace hdfu {

// Watches the file that `sd_id` is writing through `fd`, a read-only
// descriptor of it (the same inode HDF4 writes through its own stream),
// which is held until writeback_forget and then closed. Without a way to
// start writeback, nothing is watched: the commit's fsync does it all.
void writeback_watch(int32 sd_id, int fd);

// Closes the descriptor held for `sd_id`, if any.
void writeback_forget(int32 sd_id);

// The errno of a flush of the file of `sd_id` that failed (flush_alongside),
// or 0. The system reports a writeback error once for each descriptor, so
// the commit's fsync may not see one a flush here saw first.
int writeback_error(int32 sd_id);

// Counts `bytes` just handed to HDF4; once enough have landed since the
// last start, asks the system to begin writing every watched file back.
void writeback_landed(int64_t bytes);

// Asks the system to begin writing back what has reached it of the file
// of `sd_id`, now.
void writeback_start(int32 sd_id);

// While one large write lands in a watched file, a second thread flushes
// what has landed so far (fdatasync), each time more has: on a disk with a
// write cache of its own, writeback alone leaves the whole product to the
// cache flush of the commit's fsync. Nothing when `sd_id` is not watched.
// The thread ends with the scope; a failed flush is kept for
// writeback_error. Only the caller's thread calls HDF4.
class flush_alongside {
public:
    explicit flush_alongside(int32 sd_id);
    ~flush_alongside();
    flush_alongside(const flush_alongside &) = delete;
    flush_alongside &operator=(const flush_alongside &) = delete;

    // More of the write has reached the system.
    void landed();

private:
    static void *run(void *self);

    int32 sd_id_;
    int fd_ = -1;
    // pthread's own calls: the library is built without exceptions, and a
    // thread the system refuses must leave the write to go on without it.
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t more_ = PTHREAD_COND_INITIALIZER;
    bool pending_ = false;
    bool stop_ = false;
    int error_ = 0;
    bool running_ = false;
    pthread_t thread_{};
};

} // namespace hdfu

#endif
