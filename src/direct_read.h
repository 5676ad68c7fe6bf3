// Stored values read from the file with pread, for the physical reads and
// statistics, where HDF4's read would only copy and byte-swap them.
#ifndef HDF_UTILS_DIRECT_READ_H
#define HDF_UTILS_DIRECT_READ_H

#include <cstddef>
#include <cstdint>

#include "hdf_utils.h"

namespace hdfu {

// A descriptor for reading the file of the access `sds_id`, or -1. Only
// while HDF4 holds that file for reading only does it hold every value HDF4
// would read (a file open for writing may keep values in stdio buffers);
// and the name HDF4 opened it by must still lead to the file held open (not
// a newer one renamed over it, nor another by a relative name after a
// change of directory), whose bytes lie elsewhere. *size is then the
// file's size.
int open_held(int32 sds_id, int64_t *size);

// n bytes of the file `fd` from byte `where` on into `out`; false for a
// read the system refuses or a file that ends first.
bool read_at(int fd, int64_t where, std::size_t n, void *out);

// The values of one contiguous, uncompressed dataset, read from the bytes
// its file holds. Usable only when every condition for that holds: its file
// is open in this process for reading only (open_held), the dataset is one
// block of exactly its values within the file's size, and not in an
// external file. Otherwise ok() is false and the caller reads through HDF4.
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
