// Reporting wrappers, dataset creation and named hyperslab transfer.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "access.h"
#include "hdf_utils.h"
#include "report.h"

namespace {

using hdfu::access_guard;
using hdfu::report;
namespace msg = hdfu::msg;

// DFTAG_NDG: the tag under which a dataset enters a Vgroup.
constexpr int32 sds_vgroup_tag = DFTAG_NDG;

// The body of sd_select, so that every lookup-and-select reports from its site.
int select_by_name(int32 sd_id, const char *sds_name, int32 *sds_id)
{
    // On success the caller owns the access left in *sds_id and has to end it. When the name is
    // not found, *sds_id keeps whatever it held before; when SDselect fails, it holds FAIL.
    int32 index = SDnametoindex(sd_id, sds_name);
    if (index == FAIL)
        return HDF_CALL_FAILED; // a name the file does not hold is not reported
    *sds_id = SDselect(sd_id, index);
    if (*sds_id == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::select, sd_id, index);
    return 0;
}

// Truncates toward zero into Int, saturating at Int's range so that a bound
// beyond it (or an infinity) has a defined value.
template <class Int>
Int truncate_saturating(double v)
{
    // The range tests come before the cast because casting a double that does not fit Int is
    // undefined. For int64_t the upper limit 2^63-1 rounds to 2^63 as a double, so >= is needed:
    // with > the value 2^63 itself would reach the cast. A NaN passes both tests, so callers must
    // keep it out, as CreateSDS does by requiring high > low.
    constexpr Int lo = std::numeric_limits<Int>::min();
    constexpr Int hi = std::numeric_limits<Int>::max();
    if (v <= static_cast<double>(lo))
        return lo;
    if (v >= static_cast<double>(hi))
        return hi;
    return static_cast<Int>(v);
}

// valid_range stored in the dataset's own number type; false for a type
// that has no conversion.
bool valid_range_bytes(int32 number_type, double low, double high, unsigned char out[8])
{
    // Packs the two bounds back to back from the start of out, the layout of a two-element
    // attribute. The widest type stored here takes 4 bytes, so a pair fits in 8; a 16-bit pair
    // fills only the first 4.
    auto store = [out](auto lo, auto hi) {
        std::memcpy(out, &lo, sizeof lo);
        std::memcpy(out + sizeof lo, &hi, sizeof hi);
    };
    switch (number_type) {
    case DFNT_FLOAT32:
        store(static_cast<float32>(low), static_cast<float32>(high));
        return true;
    case DFNT_INT8:
    case DFNT_UINT8: // the low 8 bits of a 32-bit intermediate
        // A bound beyond 8 bits wraps instead of saturating: 300 is stored as 44. Signed and
        // unsigned share the case because the bits are the same, -1 and 255 both being 0xFF.
        store(static_cast<uint8>(truncate_saturating<int32_t>(low)),
              static_cast<uint8>(truncate_saturating<int32_t>(high)));
        return true;
    case DFNT_INT16:
    case DFNT_UINT16:
        // The same sharing of bits for 16-bit types: -9999 becomes 55537 as uint16, which reads
        // back as -9999 from a DFNT_INT16 attribute.
        store(static_cast<uint16>(truncate_saturating<int32_t>(low)),
              static_cast<uint16>(truncate_saturating<int32_t>(high)));
        return true;
    case DFNT_INT32:
        store(truncate_saturating<int32_t>(low), truncate_saturating<int32_t>(high));
        return true;
    case DFNT_UINT32: // a 64-bit intermediate keeps 0..4294967295 exact
        // Through int32_t, an upper bound of 4294967295 would stop at 2147483647.
        store(static_cast<uint32>(truncate_saturating<int64_t>(low)),
              static_cast<uint32>(truncate_saturating<int64_t>(high)));
        return true;
    default:
        // DFNT_FLOAT64 ends here too: two doubles need 16 bytes, twice what out holds.
        return false;
    }
}

// The text must not be null, since its length is taken. An empty text is stored as one NUL with a
// count of 1.
int set_text_attr(int32 sds_id, const char *attr_name, const char *text)
{
    // Text attributes count their terminating NUL.
    return sd_setattr(sds_id, attr_name, DFNT_CHAR8, static_cast<int32>(std::strlen(text)) + 1, text);
}

bool has_text(const char *text) { return text != nullptr && text[0] != '\0'; }

} // namespace

extern "C" {

int sd_setattr(int32 obj_id, const char *attr_name, int32 number_type, int32 count, const void *data)
{
    if (SDsetattr(obj_id, attr_name, number_type, count, data) != 0)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::setattr, obj_id, attr_name, number_type, count);
    return 0;
}

int sd_create(int32 sd_id, const char *sds_name, int32 number_type, int32 rank,
              int32 d0, int32 d1, int32 d2, int32 *sds_id)
{
    // Checked before SDcreate, which reads rank entries from sizes and would run past its three.
    // With a lower rank the trailing sizes are ignored.
    if (rank > 3)
        return report(HDFU_SITE, stderr, HDF_BAD_REQUEST, "%s", msg::create_rank);
    int32 sizes[3] = {d0, d1, d2};
    *sds_id = SDcreate(sd_id, sds_name, number_type, rank, sizes);
    if (*sds_id == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::create, sd_id, sds_name, number_type, rank, d0, d1, d2);
    return 0;
}

int sd_endaccess(int32 sds_id)
{
    if (SDendaccess(sds_id) != 0)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::endaccess, sds_id);
    return 0;
}

int sd_setdimname(int32 sds_id, int32 dim_index, const char *dim_name)
{
    // The dimension is looked up before the name is examined, so a bad index is reported even when
    // the name is empty.
    int32 dim_id = SDgetdimid(sds_id, dim_index);
    if (dim_id == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::getdimid, sds_id, dim_index);
    // HDF4 takes an empty dimension name, and then its SDend fails and the
    // file keeps no dataset at all: an empty name leaves HDF4's default one.
    if (dim_name != nullptr && dim_name[0] == '\0')
        return 0;
    if (SDsetdimname(dim_id, dim_name) != 0)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::setdimname, dim_id, dim_name);
    return 0;
}

int sd_setdimnames(int32 sds_id, const char *dim0_name, const char *dim1_name, const char *dim2_name)
{
    // A missing name for dimension 0 is an empty one: HDF4's default stays.
    if (int status = sd_setdimname(sds_id, 0, dim0_name ? dim0_name : ""))
        return status;
    // Dimensions 1 and 2 are touched only when named, so a dataset of lower rank does not fail on
    // looking up a dimension it lacks.
    if (has_text(dim1_name)) {
        if (int status = sd_setdimname(sds_id, 1, dim1_name))
            return status;
    }
    if (has_text(dim2_name))
        return sd_setdimname(sds_id, 2, dim2_name);
    return 0;
}

int sd_select(int32 sd_id, const char *sds_name, int32 *sds_id)
{
    return select_by_name(sd_id, sds_name, sds_id);
}

int AddSdsToVgroup(int32 sd_id, int32 vgroup_id, const char *sds_name)
{
    int32 sds_id = FAIL;
    if (int status = select_by_name(sd_id, sds_name, &sds_id))
        return status;
    access_guard access(sds_id); // the access is only needed for the reference
    // A Vgroup records its members as tag and reference pairs that last in the file, whereas
    // sds_id means something only while the access is open.
    int32 ref = SDidtoref(sds_id);
    if (ref == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::idtoref, sds_id);
    if (Vaddtagref(vgroup_id, sds_vgroup_tag, ref) == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::addtagref, vgroup_id, sds_vgroup_tag, ref);
    return 0;
}

// The reference -1 makes HDF4 create a new Vgroup instead of opening an existing one. The caller
// owns the id and detaches it.
int v_attach(int32 file_id, int32 *vgroup_id)
{
    *vgroup_id = Vattach(file_id, -1, "w");
    if (*vgroup_id == FAIL)
        return report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::vattach, file_id);
    return 0;
}

// Creates the dataset, describes it and ends its access, so the result is 0 or an error status and
// not a dataset id. A step that fails returns at once and skips the attributes after it, while the
// dataset already created stays in the file.
int32 CreateSDS(int32 sd_id, const char *sds_name, const char *long_name, const char *standard_name,
                const char *units, double low, double high, float slope, float intercept,
                int32 number_type, int32 rank, int32 dim0_size, int32 dim1_size, int32 dim2_size,
                const char *dim0_name, const char *dim1_name, const char *dim2_name)
{
    // Sizes and names beyond the rank are neutralized, so callers may pass anything there. With
    // rank 1, a dim1_name left in place would make sd_setdimnames look up a dimension that does
    // not exist.
    if (rank <= 2) {
        dim2_size = 1;
        dim2_name = nullptr;
        if (rank != 2) {
            dim1_size = 1;
            dim1_name = nullptr;
        }
    }

    int32 sds_id = FAIL;
    if (int status = sd_create(sd_id, sds_name, number_type, rank, dim0_size, dim1_size, dim2_size, &sds_id))
        return status;
    access_guard access(sds_id);

    // Dimension names are applied only when the first dimension has a fixed size; for SD_UNLIMITED
    // the block size is set instead and the names go unused.
    if (dim0_size != SD_UNLIMITED) {
        if (int status = sd_setdimnames(sds_id, dim0_name, dim1_name, dim2_name))
            return status;
    } else if (SDsetblocksize(sds_id, hdfu::unlimited_block_size) == FAIL) {
        return report(HDFU_SITE, stdout, HDF_CALL_FAILED, msg::blocksize);
    }

    // Written even when missing, as an empty text, unlike units and standard_name, which are left
    // out.
    if (int status = set_text_attr(sds_id, HDFU_ATTR_LONG_NAME, long_name ? long_name : ""))
        return status;

    if (high > low) { // false for equal or reversed bounds and for a NaN
        unsigned char range[8];
        if (!valid_range_bytes(number_type, low, high, range)) {
            report(HDFU_SITE, stderr, HDF_BAD_REQUEST, msg::bad_type, number_type);
            std::fprintf(stderr, msg::bad_type_sds, sds_name);
            return HDF_BAD_REQUEST;
        }
        if (int status = sd_setattr(sds_id, HDFU_ATTR_VALID_RANGE, number_type, 2, range))
            return status;
    }

    // A slope of 1 and an intercept of 0 change nothing, so the pair is omitted. If either differs
    // both are written: slope 0.01 with intercept 0 stores the two attributes.
    if (slope != 1.0f || intercept != 0.0f) {
        if (int status = sd_setattr(sds_id, HDFU_ATTR_SLOPE, DFNT_FLOAT32, 1, &slope))
            return status;
        if (int status = sd_setattr(sds_id, HDFU_ATTR_INTERCEPT, DFNT_FLOAT32, 1, &intercept))
            return status;
    }
    if (has_text(units)) {
        if (int status = set_text_attr(sds_id, HDFU_ATTR_UNITS, units))
            return status;
    }
    if (has_text(standard_name)) {
        if (int status = set_text_attr(sds_id, HDFU_ATTR_STANDARD_NAME, standard_name))
            return status;
    }
    // Released from the guard so that the access is ended here, where a failure becomes the
    // returned status.
    return sd_endaccess(access.release());
}

} // extern "C"

namespace {

enum class direction { write, read };

// Shared by sd_writedata and sd_readdata. The null stride selects adjacent elements, and HDF4 uses
// only as many entries of start and edge as the dataset has dimensions. Values move without
// conversion, so data must be laid out in the dataset's own number type.
int transfer_by_name(direction dir, int32 sd_id, const char *sds_name, void *data,
                     int32 start0, int32 start1, int32 start2, int32 edge0, int32 edge1, int32 edge2)
{
    int32 sds_id = FAIL;
    if (int status = select_by_name(sd_id, sds_name, &sds_id))
        return status;
    access_guard access(sds_id);
    int32 start[3] = {start0, start1, start2};
    int32 edge[3] = {edge0, edge1, edge2};
    if (dir == direction::write) {
        if (SDwritedata(sds_id, start, nullptr, edge, data) == FAIL) {
            report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::writedata, sds_id, start0, start1, start2, edge0, edge1, edge2, data);
            std::fputs(msg::transfer_tail, stderr);
            return HDF_CALL_FAILED;
        }
    } else if (SDreaddata(sds_id, start, nullptr, edge, data) == FAIL) {
        report(HDFU_SITE, stderr, HDF_CALL_FAILED, msg::readdata, sds_id, start0, start1, start2, edge0, edge1, edge2, data);
        std::fputs(msg::transfer_tail, stderr);
        return HDF_CALL_FAILED;
    }
    // A write counts as done only once its access has also ended without error.
    return sd_endaccess(access.release());
}

} // namespace

extern "C" {

int sd_writedata(int32 sd_id, const char *sds_name, const void *data,
                 int32 start0, int32 start1, int32 start2, int32 edge0, int32 edge1, int32 edge2)
{
    // SDwritedata takes a non-const buffer but only reads it.
    return transfer_by_name(direction::write, sd_id, sds_name, const_cast<void *>(data),
                            start0, start1, start2, edge0, edge1, edge2);
}

// The buffer must hold the product of the edges in use: on a two-dimensional dataset, start 10, 0
// with edge 5, 20 fills 100 values from rows 10 to 14, and start2 and edge2 are ignored.
int sd_readdata(int32 sd_id, const char *sds_name, void *data,
                int32 start0, int32 start1, int32 start2, int32 edge0, int32 edge1, int32 edge2)
{
    return transfer_by_name(direction::read, sd_id, sds_name, data, start0, start1, start2, edge0, edge1, edge2);
}

} // extern "C"
