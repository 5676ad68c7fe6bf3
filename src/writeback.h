// Early writeback of the files being published: the commit's fsync then
// waits only for what landed last, not for the whole product.
#ifndef HDF_UTILS_WRITEBACK_H
#define HDF_UTILS_WRITEBACK_H

#include <cstdint>

#include "hdf_utils.h"

namespace hdfu {

// Watches the file `path` that `sd_id` is writing: a read-only descriptor
// of it (the same inode HDF4 writes through its own stream) is held until
// writeback_forget. Without a way to start writeback, or when the file
// cannot be opened again, nothing is watched: the commit's fsync does it all.
void writeback_watch(int32 sd_id, const char *path);

// Closes the descriptor held for `sd_id`, if any.
void writeback_forget(int32 sd_id);

// Counts `bytes` just handed to HDF4; once enough have landed since the
// last start, asks the system to begin writing every watched file back.
void writeback_landed(int64_t bytes);

// Asks the system to begin writing back what has reached it of the file
// of `sd_id`, now.
void writeback_start(int32 sd_id);

} // namespace hdfu

#endif
