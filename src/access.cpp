// Inquiries and transfers on identifiers the caller holds: a dataset access,
// an attribute by index. The C++ layer reaches HDF4's transfer and inquiry
// calls only through these, so each bound lives here once.
#include <cstdint>
#include <cstring>

#include "access.h"
#include "hdf_utils.h"
#include "inquiry.h"

namespace {

// Bytes of `count` values of `value_size` bytes, or -1 past what a size_t
// buffer can describe.
int64_t values_bytes(const int32 *edge, int32 rank, int64_t value_size)
{
    int64_t bytes = value_size;
    for (int32 i = 0; i < rank; ++i) {
        if (edge[i] < 0)
            return -1;
        if (edge[i] != 0 && bytes > INT64_MAX / edge[i])
            return -1;
        bytes *= edge[i];
    }
    return bytes;
}

} // namespace

extern "C" {

int hdfu_sds_getinfo(int32 sds_id, hdfu_sds_info *info)
{
    if (info == nullptr)
        return FAIL;
    std::memset(info, 0, sizeof *info);
    const intn status = hdfu::bounded_getinfo(sds_id, info->name, &info->rank, info->dims,
                                              &info->number_type, &info->natts);
    if (status == hdfu::rank_refused)
        return HDFU_RANK_REFUSED;
    if (status == FAIL)
        return FAIL;
    info->unlimited = SDisrecord(sds_id) != 0 ? 1 : 0;
    return 0;
}

int hdfu_sds_read(int32 sds_id, const int32 *start, const int32 *stride, const int32 *edge, void *data)
{
    if (start == nullptr || edge == nullptr || data == nullptr)
        return FAIL;
    // HDF4 takes as many starts and edges as the stored rank; the rank and
    // element size also choose the read path below.
    int32 rank = 0;
    int32 number_type = 0;
    if (SDgetinfo(sds_id, nullptr, &rank, nullptr, &number_type, nullptr) == FAIL)
        return FAIL;
    if (!hdfu::rank_fits(rank))
        return HDFU_RANK_REFUSED;
    int32 unit[H4_MAX_VAR_DIMS];
    if (stride == nullptr) {
        const int64_t bytes = values_bytes(edge, rank, DFKNTsize(number_type));
        stride = hdfu::whole_read_stride(rank, edge, bytes, unit);
    }
    return SDreaddata(sds_id, const_cast<int32 *>(start), const_cast<int32 *>(stride),
                      const_cast<int32 *>(edge), data) == FAIL
               ? FAIL
               : 0;
}

int hdfu_sds_write(int32 sds_id, const int32 *start, const int32 *stride, const int32 *edge,
                   const void *data)
{
    if (start == nullptr || edge == nullptr || data == nullptr)
        return FAIL;
    // SDwritedata takes non-const arrays and buffer but only reads them.
    return SDwritedata(sds_id, const_cast<int32 *>(start), const_cast<int32 *>(stride),
                       const_cast<int32 *>(edge), const_cast<void *>(data)) == FAIL
               ? FAIL
               : 0;
}

int hdfu_attr_getinfo(int32 obj_id, int32 index, hdfu_attr_info *info)
{
    if (info == nullptr)
        return FAIL;
    std::memset(info, 0, sizeof *info);
    if (SDattrinfo(obj_id, index, info->name, &info->number_type, &info->count) == FAIL)
        return FAIL;
    const int32 size = DFKNTsize(info->number_type);
    info->value_size = size > 0 ? size : 0;
    return 0;
}

int hdfu_attr_read(int32 obj_id, int32 index, void *buffer, size_t buffer_size)
{
    if (buffer == nullptr)
        return FAIL;
    // HDF4 writes count x size bytes whatever the buffer: the claim is
    // checked against the room first.
    hdfu_attr_info info;
    if (hdfu_attr_getinfo(obj_id, index, &info) != 0 || info.count < 0 || info.value_size == 0)
        return FAIL;
    const uint64_t bytes = static_cast<uint64_t>(info.count) * static_cast<uint64_t>(info.value_size);
    if (bytes > buffer_size)
        return FAIL;
    return SDreadattr(obj_id, index, buffer) == FAIL ? FAIL : 0;
}

} // extern "C"
