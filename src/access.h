// Scope guard for dataset accesses that a routine selects or creates itself,
// and the stride of a whole read.
#ifndef HDF_UTILS_ACCESS_H
#define HDF_UTILS_ACCESS_H

#include "hdf_utils.h"

namespace hdfu {

// Ends the access silently when the scope is left, unless release() handed
// it on. A routine that must report the end (its success path) releases the
// identifier and ends it through sd_endaccess; every other path ends it here,
// so no access outlives the call and no second report is printed.
class access_guard {
public:
    explicit access_guard(int32 id) : id_(id) {}
    ~access_guard()
    {
        if (id_ != FAIL)
            SDendaccess(id_);
    }
    access_guard(const access_guard &) = delete;
    access_guard &operator=(const access_guard &) = delete;

    int32 get() const { return id_; }
    int32 release()
    {
        int32 id = id_;
        id_ = FAIL;
        return id;
    }

private:
    int32 id_;
};

// Storage block size for a dataset whose first dimension is unlimited: HDF4's
// default makes each appended record a linked block of its own.
inline constexpr int32 unlimited_block_size = 4194304;

// Whole reads of at least this many bytes take the large-read path below.
// Measured on 4.2.15: below it a null stride is as fast or faster (the unit
// stride costs one internal call per row); from 64 MiB up the unit stride
// reads 1.4x faster.
inline constexpr long long large_read_bytes = HDFU_LARGE_READ_BYTES;

// The stride for a read of the whole dataset. With a null stride HDF4
// converts the request through one buffer as large as the request (a fresh
// 256 MiB allocation for a 256 MiB read, every page of it faulted in); a
// stride of ones reads the same values row by row through a row-sized one.
// Null, as before, for a request below large_read_bytes, and unless every
// edge is positive and the rank is one HDF4 accepts, so refused requests
// fail just as they did.
inline int32 *whole_read_stride(int32 rank, const int32 *edges, long long bytes, int32 *stride)
{
    if (bytes < large_read_bytes || rank < 2 || rank > H4_MAX_VAR_DIMS)
        return nullptr;
    for (int32 i = 0; i < rank; ++i) {
        if (edges[i] <= 0)
            return nullptr;
        stride[i] = 1;
    }
    return stride;
}

} // namespace hdfu

#endif
