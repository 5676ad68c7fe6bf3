// The one place that decides how the values of a slab are read: through
// HDF4 (plainly, by slabs or row by row), from the file's bytes as stored,
// or decoded from a deflated dataset's chunks by the library itself. Every
// reader of stored values (whole reads, physical values, statistics) makes
// a plan for the slab it wants and reads it through the plan, whole or block
// by block; the plan gives HDF4's values byte for byte on every path, and
// HDF4 reads whatever the plan may not take (a damaged stream, a file open
// for writing, another coder, external or linked storage), failing where
// HDF4 fails.
#ifndef HDF_UTILS_READ_PLAN_H
#define HDF_UTILS_READ_PLAN_H

#include <cstdint>
#include <memory>

#include "hdf_utils.h"

namespace hdfu {

class deflated_chunks;
class direct_values;
class inflated_stream;

class read_plan {
public:
    // How the slab will be asked for: in one read of the whole of it, or in
    // blocks of at most a few hundred KiB in row-major order.
    enum class asked { whole, blocks };
    enum class path {
        hdf4,   // one SDreaddata per read
        slabs,  // SDreaddata by slabs of about 1 MiB along dimension 0
        rows,   // SDreaddata with a stride of ones: row by row
        direct, // the stored bytes of a contiguous, uncompressed dataset
        chunks, // a deflated dataset's chunks decoded here, a chunk row at a time
        stream, // a contiguous deflated dataset's one stream, decoded here whole
        inflated, // that stream decoded here front to back, for parts of it
    };

    // The slab `start`, `edges` of the access `sds_id`, of `rank`
    // dimensions (as many as HDF4 takes), values of `value_size` bytes in
    // memory. A request HDF4 would refuse is planned as plain calls, so
    // that it fails just as before.
    read_plan(int32 sds_id, int32 rank, const int32 *start, const int32 *edges, int64_t value_size, asked how);
    ~read_plan();
    read_plan(const read_plan &) = delete;
    read_plan &operator=(const read_plan &) = delete;

    path taken() const { return path_; }

    // The values of the block `pos`, `edge` (the whole slab, or a block of
    // it) into `out` in the host's byte order: SDreaddata's result.
    intn read(const int32 *pos, const int32 *edge, void *out);
    // The same values of a block, in `out` or where the plan holds them
    // already (valid until the next call); null where read fails.
    const void *values(const int32 *pos, const int32 *edge, void *out);

private:
    intn read_chunks(const int32 *pos, const int32 *edge, unsigned char *out);
    intn read_inflated(const int32 *pos, const int32 *edge, void *out);
    bool fill_band(int64_t band);
    intn through_hdf4(const int32 *pos, const int32 *edge, void *out) const;

    int32 sds_id_;
    int32 rank_;
    int64_t value_size_;
    int32 number_type_ = 0;
    bool large_ = false; // a whole read of at least large_read_bytes
    int32 dims_[H4_MAX_VAR_DIMS] = {};
    int32 start_[H4_MAX_VAR_DIMS] = {};
    int32 edges_[H4_MAX_VAR_DIMS] = {};
    path path_ = path::hdf4;
    std::unique_ptr<direct_values> direct_;
    std::unique_ptr<deflated_chunks> chunks_;
    std::unique_ptr<inflated_stream> stream_;
    // The chunk row of the slab decoded last (rows band_ * chunk rows on,
    // within the slab), for blocks that take part of one.
    int64_t band_ = -1;
    std::unique_ptr<unsigned char[]> band_bytes_;
    std::size_t band_room_ = 0;
};

} // namespace hdfu

#endif
