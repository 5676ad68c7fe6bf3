// Stored values read from the file with pread, for the physical reads and
// statistics, where HDF4's read would only copy and byte-swap them.
#ifndef HDF_UTILS_DIRECT_READ_H
#define HDF_UTILS_DIRECT_READ_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "hdf_utils.h"

namespace hdfu {

// The name the file sd_id was opened by (HDF4 keeps it as given to SDstart).
bool filename_of(int32 sd_id, std::string *path);

// A descriptor for reading the file HDF4 opened by the name `path`, or -1.
// Only while HDF4 holds that file for reading only does it hold every value
// HDF4 would read (a file open for writing may keep values in stdio
// buffers); and the name must still lead to the file held open (not a newer
// one renamed over it, nor another by a relative name after a change of
// directory), whose bytes lie elsewhere.
int open_held(const std::string &path);

// Remembers that the access sds_id is a dataset of the file sd_id, which
// the calls that read through an access alone cannot ask HDF4.
void note_file_of(int32 sd_id, int32 sds_id);

// The values of one contiguous, uncompressed dataset, read from the bytes
// its file holds. Usable only when every condition for that holds: the
// access was noted, its file is open in this process for reading only (a
// file open for writing may hold values in stdio buffers, not yet in the
// file), the dataset is one block of exactly its values within the file's
// size, and not in an external file. Otherwise ok() is false and the caller
// reads through HDF4.
class direct_values {
public:
    direct_values(int32 sds_id, int32 rank, const int32 *dims, int32 value_size);
    ~direct_values();
    direct_values(const direct_values &) = delete;
    direct_values &operator=(const direct_values &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Whether the block of the slab at pos, edge lies in one run of the
    // file; *first is then its first value's index in the dataset.
    bool contiguous(const int32 *pos, const int32 *edge, int64_t *first) const;
    // The n values from index `first` on, as stored (file byte order).
    bool read(int64_t first, std::size_t n, void *out) const;

private:
    int fd_ = -1;
    int32 rank_ = 0;
    const int32 *dims_ = nullptr;
    int32 value_size_ = 0;
    int64_t offset_ = 0;
};

} // namespace hdfu

#endif
