// Inquiries and transfers on identifiers the caller holds: a dataset access,
// an attribute by index. The C++ layer reaches HDF4's transfer and inquiry
// calls only through these, so each bound lives here once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "access.h"
#include "hdf_utils.h"
#include "inquiry.h"
#include "writeback.h"

namespace hdfu {

// HDF4 numbers a file's identifiers from its slot in the table of
// open files: the file is (slot << 20) + (CDFTYPE << 16) + slot, each
// dataset (slot << 20) + (SDSTYPE << 16) + index. SDidtype confirms it.
constexpr int32 file_type = 6; // CDFTYPE in HDF4's hfile.h, not among the headers hdf.h includes

int32 file_of(int32 sds_id)
{
    if (sds_id < 0 || SDidtype(sds_id) != SDS_ID)
        return FAIL;
    const int32 slot = sds_id >> 20;
    const int32 sd = (slot << 20) + (file_type << 16) + slot;
    return SDidtype(sd) == SD_ID ? sd : FAIL;
}

namespace {

// Whole writes of at least this many bytes of a contiguous, uncompressed
// dataset go by slabs of about write_slab_bytes.
constexpr int64_t large_write_bytes = int64_t{16} << 20;
constexpr int64_t write_slab_bytes = int64_t{1} << 20;

// SDwritedata of the whole of an uncompressed dataset, as slabs along
// dimension 0: as on reads, HDF4 converts a request through one buffer as
// large as the request, and between slabs the file's writeback can start
// (writeback_landed) while the rest is converted; a file being published
// is flushed alongside. HDF4 prefills a fresh contiguous dataset whose
// first write leaves part of it unwritten, which the first slab would, so
// fill mode is off while the slabs land (together they cover it all: the
// file's bytes are those of one call) and as it was after. Returns 1 when
// the write was not taken (not such a dataset or request),
// rows_through_a_stride for a compressed one, else SDwritedata's result.
// A compressed dataset written whole goes to HDF4 in one call with a
// stride of ones, as pyhdf writes: HDF4 then converts row by row through a
// row-sized buffer into the compressed stream, not through one buffer as
// large as the request; the stream is the same.
constexpr intn rows_through_a_stride = 2;

intn write_whole(int32 sds_id, int32 rank, const int32 *start, const int32 *edges, int64_t row_bytes,
                 const void *data)
{
    int32 dims[H4_MAX_VAR_DIMS];
    int32 stored = 0;
    if (bounded_getinfo(sds_id, nullptr, &stored, dims, nullptr, nullptr) != 0 || stored != rank)
        return 1;
    for (int32 i = 0; i < rank; ++i)
        if (start[i] != 0 || edges[i] != dims[i])
            return 1;
    // Not SDgetchunkinfo: asked before a write of a chunked or compressed
    // dataset (selected again), it makes HDF4 refuse the write (Hwrite's
    // invalid arguments). So a chunked, uncompressed dataset goes by slabs
    // too, which lands the same values, its chunks perhaps in another order.
    comp_coder_t coder = COMP_CODE_INVALID;
    if (SDisrecord(sds_id) || SDgetcomptype(sds_id, &coder) == FAIL)
        return 1;
    if (coder != COMP_CODE_NONE)
        return rows_through_a_stride;
    const int32 sd = file_of(sds_id);
    if (sd == FAIL)
        return 1;
    const intn mode = SDsetfillmode(sd, SD_NOFILL);
    if (mode == FAIL)
        return 1;
    int32 slab_start[H4_MAX_VAR_DIMS] = {};
    int32 slab_edges[H4_MAX_VAR_DIMS];
    std::memcpy(slab_edges, edges, sizeof(int32) * static_cast<std::size_t>(rank));
    const int32 rows = static_cast<int32>(std::max<int64_t>(1, write_slab_bytes / row_bytes));
    const auto *in = static_cast<const unsigned char *>(data);
    intn status = SUCCEED;
    flush_alongside flush(sd);
    for (int32 done = 0; done < edges[0] && status != FAIL;) {
        slab_edges[0] = std::min(rows, edges[0] - done);
        slab_start[0] = done;
        // SDwritedata takes a non-const buffer but only reads it.
        status = SDwritedata(sds_id, slab_start, nullptr, slab_edges, const_cast<unsigned char *>(in));
        const int64_t slab = static_cast<int64_t>(slab_edges[0]) * row_bytes;
        if (status != FAIL) {
            writeback_landed(slab);
            flush.landed();
        }
        in += slab;
        done += slab_edges[0];
    }
    if (SDsetfillmode(sd, mode) == FAIL)
        return FAIL;
    return status;
}

} // namespace

} // namespace hdfu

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
    if (stride == nullptr)
        return hdfu::read_values(sds_id, rank, start, edge, DFKNTsize(number_type), data) == FAIL ? FAIL : 0;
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
    int32 rank = 0;
    int32 number_type = 0;
    if (SDgetinfo(sds_id, nullptr, &rank, nullptr, &number_type, nullptr) == FAIL)
        return FAIL;
    // The bytes handed over, counted for the file's writeback; the element
    // size and the count only pick the write path, so a size HDF4 cannot
    // give, a rank beyond its arrays or a refused edge leave it to HDF4.
    int64_t row_bytes = DFKNTsize(number_type);
    int64_t bytes = 0;
    bool sized = row_bytes > 0 && hdfu::rank_fits(rank) && rank > 0;
    for (int32 i = 1; sized && i < rank; ++i)
        sized = edge[i] > 0 && !__builtin_mul_overflow(row_bytes, edge[i], &row_bytes);
    sized = sized && edge[0] > 0 && !__builtin_mul_overflow(row_bytes, edge[0], &bytes);
    int32 unit[H4_MAX_VAR_DIMS];
    if (sized && stride == nullptr && bytes >= hdfu::large_write_bytes) {
        const intn status = hdfu::write_whole(sds_id, rank, start, edge, row_bytes, data);
        if (status == hdfu::rows_through_a_stride && rank > 1) {
            for (int32 i = 0; i < rank; ++i)
                unit[i] = 1;
            stride = unit;
        } else if (status != 1 && status != hdfu::rows_through_a_stride) {
            return status == FAIL ? FAIL : 0;
        }
    }
    // SDwritedata takes non-const arrays and buffer but only reads them.
    if (SDwritedata(sds_id, const_cast<int32 *>(start), const_cast<int32 *>(stride), const_cast<int32 *>(edge),
                    const_cast<void *>(data)) == FAIL)
        return FAIL;
    if (sized)
        hdfu::writeback_landed(bytes);
    return 0;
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
