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

int hdfu_vdata_getinfo(int32 vdata_id, int32 *nrecords, int32 *nfields)
{
    if (nrecords == nullptr || nfields == nullptr)
        return FAIL;
    const int32 records = VSelts(vdata_id);
    const int32 fields = records == FAIL ? FAIL : VFnfields(vdata_id);
    if (fields == FAIL)
        return FAIL;
    *nrecords = records;
    *nfields = fields;
    return 0;
}

int hdfu_vdata_field(int32 vdata_id, int32 index, hdfu_vdata_field_info *info)
{
    if (info == nullptr)
        return FAIL;
    std::memset(info, 0, sizeof *info);
    // HDF4's field inquiries do not check the index against the fields.
    const int32 nfields = VFnfields(vdata_id);
    if (nfields == FAIL || index < 0 || index >= nfields)
        return FAIL;
    const char *name = VFfieldname(vdata_id, index);
    if (name == nullptr)
        return FAIL;
    std::memcpy(info->name, name, strnlen(name, sizeof info->name - 1));
    info->number_type = VFfieldtype(vdata_id, index);
    info->order = VFfieldorder(vdata_id, index);
    info->claimed_bytes = VFfieldisize(vdata_id, index);
    if (info->number_type == FAIL || info->order == FAIL || info->claimed_bytes == FAIL)
        return FAIL;
    const int32 size = DFKNTsize(info->number_type);
    info->value_size = size > 0 ? size : 0;
    // VSread writes order x value size bytes of the field per record; the
    // header's own size is a second claim, and a buffer sized from it when
    // it is smaller is overrun.
    const int64_t bytes = int64_t{info->value_size} * info->order;
    if (info->value_size == 0 || info->order < 1 || bytes > INT32_MAX || bytes != info->claimed_bytes)
        return HDFU_CLAIMS_DISAGREE;
    info->record_bytes = static_cast<int32>(bytes);
    return 0;
}

int32 hdfu_vdata_record_bytes(int32 vdata_id, const char *fields)
{
    if (fields == nullptr)
        return FAIL;
    int64_t sum = 0;
    for (const char *p = fields;;) {
        const char *comma = std::strchr(p, ',');
        const std::size_t n = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        char name[FIELDNAMELENMAX + 1];
        if (n == 0 || n > FIELDNAMELENMAX)
            return FAIL;
        std::memcpy(name, p, n);
        name[n] = '\0';
        int32 index = FAIL;
        if (VSfindex(vdata_id, name, &index) == FAIL)
            return FAIL;
        hdfu_vdata_field_info field;
        const int status = hdfu_vdata_field(vdata_id, index, &field);
        if (status != 0)
            return status;
        sum += field.record_bytes;
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    // HDF4's own size of the record is a further claim of the header.
    const int32 claimed = VSsizeof(vdata_id, const_cast<char *>(fields));
    if (claimed == FAIL)
        return FAIL;
    return sum == claimed ? static_cast<int32>(sum) : HDFU_CLAIMS_DISAGREE;
}

} // extern "C"
