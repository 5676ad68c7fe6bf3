// Scope guard for dataset accesses that a routine selects or creates itself,
// and whole reads of stored values.
#ifndef HDF_UTILS_ACCESS_H
#define HDF_UTILS_ACCESS_H

#include <cstdint>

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

// The SD interface identifier of the file `sds_id` is a dataset of, or FAIL,
// from HDF4's numbering of identifiers.
int32 file_of(int32 sds_id);

// Storage block size for a dataset whose first dimension is unlimited: HDF4's
// default makes each appended record a linked block of its own.
inline constexpr int32 unlimited_block_size = 4194304;

// Whole reads of at least this many bytes take the large-read path of
// read_values. Measured on 4.2.15: below it one plain call is as fast or
// faster.
inline constexpr long long large_read_bytes = HDFU_LARGE_READ_BYTES;

// SDreaddata of `edges` values from `start` with a null stride, each value
// `value_size` bytes in memory, read along the path a read_plan chooses for
// one whole read (read_plan.cpp). Returns SDreaddata's result: FAIL as soon
// as one part fails.
intn read_values(int32 sds_id, int32 rank, const int32 *start, const int32 *edges, int64_t value_size,
                 void *data);

} // namespace hdfu

#endif
