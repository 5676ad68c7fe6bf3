// The C++ layer's calls of HDF4's scientific-data interface (SD), answering
// as detail/h4_h.hpp says. What the C core offers (hdfu_sds_getinfo, the
// attribute and slab functions, hdfu_sd_file_id, ...) is called from there
// instead.
#ifndef HDF_UTILS_DETAIL_H4_SD_HPP
#define HDF_UTILS_DETAIL_H4_SD_HPP

#include <hdf_utils/detail/h4_h.hpp>

#include <optional>
#include <string>

namespace hdf_utils {

namespace detail {

inline int32 h4_sd_start(const std::string &path, int32 access) { return SDstart(path.c_str(), access); }

inline intn h4_sd_end(int32 sd) { return SDend(sd); }

// The file HDF4 reads or writes for `sd`.
inline std::optional<std::string> h4_sd_filename(int32 sd)
{
    char name[4097] = ""; // the system's bound on a path HDF4 could open
    if (SDgetfilename(sd, name) == hdf_fail)
        return std::nullopt;
    return std::string(name);
}

// Dataset and file attribute counts.
inline bool h4_sd_fileinfo(int32 sd, int32 &datasets, int32 &attributes)
{
    return SDfileinfo(sd, &datasets, &attributes) != hdf_fail;
}

// The index of the first dataset named `name`, hdf_fail when none is.
inline int32 h4_sd_nametoindex(int32 sd, const std::string &name) { return SDnametoindex(sd, name.c_str()); }

inline int32 h4_sd_reftoindex(int32 sd, int32 ref) { return SDreftoindex(sd, ref); }

inline int32 h4_sd_select(int32 sd, int32 index) { return SDselect(sd, index); }

inline intn h4_sd_endaccess(int32 sds) { return SDendaccess(sds); }

inline int32 h4_sd_idtoref(int32 sds) { return SDidtoref(sds); }

// The index of the attribute `name` of a file or dataset, hdf_fail when
// it has none of that name.
inline int32 h4_sd_findattr(int32 owner, const std::string &name) { return SDfindattr(owner, name.c_str()); }

inline int32 h4_sd_getdimid(int32 sds, int32 index) { return SDgetdimid(sds, index); }

// What SDdiminfo tells of a dimension: its size is SD_UNLIMITED (0) for
// the unlimited one, its type that of its scale (0 without one).
struct h4_sd_dim {
    std::string name;
    int32 size = 0;
    int32 scale_type = 0;
};

inline std::optional<h4_sd_dim> h4_sd_diminfo(int32 dim)
{
    char name[HDFU_NAME_SIZE] = "";
    int32 natts = 0;
    h4_sd_dim d;
    if (SDdiminfo(dim, name, &d.size, &d.scale_type, &natts) == hdf_fail)
        return std::nullopt;
    d.name = name;
    return d;
}

inline bool h4_sd_iscoordvar(int32 sds) { return SDiscoordvar(sds) == TRUE; }

// Writes one value of the dataset's type into `value`, which the caller
// sized for it; false when the dataset sets no fill value.
inline bool h4_sd_getfillvalue(int32 sds, void *value) { return SDgetfillvalue(sds, value) != hdf_fail; }

// The fill mode set, answering the one it replaces (hdf_fail on failure).
inline intn h4_sd_setfillmode(int32 sd, intn mode) { return SDsetfillmode(sd, mode); }

// HDF4 answers 0 for values in this file and FAIL for none written.
inline std::optional<h4_external> h4_sd_external(int32 sds) { return h4_external_of(sds, SDgetexternalinfo); }

} // namespace detail

} // namespace hdf_utils

#endif
