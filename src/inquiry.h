// Dataset and attribute inquiries bounded by the library's arrays, whatever
// the file claims.
#ifndef HDF_UTILS_INQUIRY_H
#define HDF_UTILS_INQUIRY_H

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include "hdf_utils.h"

namespace hdfu {

// HDF4 stores names of up to 256 bytes (H4_MAX_NC_NAME) and writes them with
// their NUL: 257 bytes.
inline constexpr std::size_t name_room = HDFU_NAME_SIZE;

// A name from a name_room buffer into a 256-byte field: at most 255 bytes
// and the NUL, so the field is always a terminated text.
inline void keep_name(char (&field)[H4_MAX_NC_NAME], const char *name)
{
    const std::size_t n = strnlen(name, H4_MAX_NC_NAME - 1);
    std::memcpy(field, name, n);
    field[n] = '\0';
}

// SDgetinfo that never writes more than H4_MAX_VAR_DIMS sizes. A crafted
// file can make HDF4 report any rank (extra dimension entries in the
// dataset's Vgroup), and SDgetinfo writes that many sizes into whatever it
// is given; so the rank is learnt first with a null size array (HDF4 then
// writes none), and the sizes are asked for only when they fit. `name`, when
// not null, has name_room bytes. Like SDgetinfo, a failed inquiry leaves the
// outputs as they were. Returns 0, FAIL for a failed inquiry, or
// rank_refused (with `rank` set, and nothing written to `sizes`).
inline constexpr intn rank_refused = HDFU_RANK_REFUSED;

inline bool rank_fits(int32 rank) { return rank >= 0 && rank <= H4_MAX_VAR_DIMS; }

inline intn bounded_getinfo(int32 sds_id, char *name, int32 *rank, int32 *sizes, int32 *number_type,
                            int32 *natts)
{
    if (SDgetinfo(sds_id, name, rank, nullptr, number_type, natts) == FAIL)
        return FAIL;
    if (sizes == nullptr)
        return 0;
    if (!rank_fits(*rank))
        return rank_refused;
    int32 stored = 0;
    return SDgetinfo(sds_id, nullptr, &stored, sizes, nullptr, nullptr);
}

// The name the file `sd_id` was opened by, as it was given to SDstart
// (HDF4 keeps it so); false when HDF4 refuses the inquiry.
inline bool filename_of(int32 sd_id, std::string *path)
{
    char name[PATH_MAX + 1] = ""; // HDF4 copies it whole; the system opened it, so PATH_MAX bounds it
    if (SDgetfilename(sd_id, name) == FAIL)
        return false;
    *path = name;
    return true;
}

// A dimension scale of a file written through the DFSD interface is no
// dataset of its own: HDF4 reads it from the data set's scales element
// (DFTAG_SDS), a flag byte per dimension followed by the values of each
// scale given, and SDgetdatainfo gives that whole element. 1 for such a
// scale, with `offset` its values' place in the element, -1 for a
// dimension given no scale (HDF4 then reads the element's first bytes);
// 0 for any other dataset (SD's own coordinate variables), with no HDF4
// call; FAIL for a failed inquiry (sd_file_id.cpp, beside HDF4's record).
int dfsd_scale_offset(int32 sds_id, int32 *offset);

} // namespace hdfu

#endif
