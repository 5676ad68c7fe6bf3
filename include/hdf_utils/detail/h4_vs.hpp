// The C++ layer's calls of HDF4's Vdata interface (VS, VF), answering as
// detail/h4_h.hpp says. What the C core offers (hdfu_vdata_getinfo,
// hdfu_vdata_field, rdvdata, attach_vdata) is called from there instead.
#ifndef HDF_UTILS_DETAIL_H4_VS_HPP
#define HDF_UTILS_DETAIL_H4_VS_HPP

#include <hdf_utils/detail/h4_h.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

namespace detail {

// The Vdata of `ref`, attached for reading.
inline int32 h4_vs_attach(int32 file, int32 ref) { return VSattach(file, ref, "r"); }

inline int32 h4_vs_detach(int32 vs) { return VSdetach(vs); }

// The ref of the first Vdata named `name`, 0 when there is none.
inline int32 h4_vs_find(int32 file, const std::string &name) { return VSfind(file, name.c_str()); }

// The ref of the Vdata after `ref` in file order (-1: the first), or
// hdf_fail past the last.
inline int32 h4_vs_getid(int32 file, int32 ref) { return VSgetid(file, ref); }

// HDF4 keeps a Vdata's name and class in arrays of VSNAMELENMAX + 1.
inline std::optional<std::string> h4_vs_name(int32 vs)
{
    char text[VSNAMELENMAX + 1] = "";
    if (VSgetname(vs, text) == hdf_fail)
        return std::nullopt;
    return std::string(text);
}

inline std::optional<std::string> h4_vs_class(int32 vs)
{
    char text[VSNAMELENMAX + 1] = "";
    if (VSgetclass(vs, text) == hdf_fail)
        return std::nullopt;
    return std::string(text);
}

// Whether a Vdata of class `cls` is HDF4's own bookkeeping.
inline bool h4_vs_is_internal(const std::string &cls) { return VSisinternal(cls.c_str()) == TRUE; }

// The refs, in file order, of the file's Vdata that are not HDF4's own
// (their class is not one VSisinternal names), at most `most` of them:
// HDF4 reads the classes it keeps from Vstart on, attaching none. nullopt
// when HDF4 cannot list them.
inline std::optional<std::vector<uint16>> h4_vs_user_refs(int32 file, std::size_t most)
{
    std::vector<uint16> refs(most);
    if (most == 0) // HDF4 refuses a list with no room
        return refs;
    const intn n = VSgetvdatas(file, 0, static_cast<uintn>(most), refs.data());
    if (n < 0)
        return std::nullopt;
    refs.resize(static_cast<std::size_t>(n));
    return refs;
}

// Attribute counts, of the whole Vdata and its fields together or of one
// field (_HDF_VDATA: the Vdata itself); a failure counts as none.
inline int32 h4_vs_nattrs(int32 vs) { return std::max<intn>(VSnattrs(vs), 0); }
inline int32 h4_vs_fnattrs(int32 vs, int32 field) { return std::max<intn>(VSfnattrs(vs, field), 0); }

// What VSattrinfo tells of an attribute: `size` is the bytes VSgetattr
// writes.
struct h4_vs_attr {
    std::string name;
    int32 number_type = 0;
    int32 count = 0;
    int32 size = 0;
};

inline std::optional<h4_vs_attr> h4_vs_attrinfo(int32 vs, int32 field, int32 index)
{
    char name[HDFU_NAME_SIZE] = "";
    h4_vs_attr a;
    if (VSattrinfo(vs, field, index, name, &a.number_type, &a.count, &a.size) == hdf_fail)
        return std::nullopt;
    a.name = name;
    return a;
}

// Writes the attribute's `size` bytes into `values`.
inline bool h4_vs_getattr(int32 vs, int32 field, int32 index, void *values)
{
    return VSgetattr(vs, field, index, values) != hdf_fail;
}

inline std::optional<h4_external> h4_vs_external(int32 vs) { return h4_external_of(vs, VSgetexternalinfo); }

} // namespace detail

} // namespace hdf_utils

#endif
