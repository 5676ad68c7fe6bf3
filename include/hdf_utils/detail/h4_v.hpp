// The C++ layer's calls of HDF4's Vgroup interface (V), answering as
// detail/h4_h.hpp says.
#ifndef HDF_UTILS_DETAIL_H4_V_HPP
#define HDF_UTILS_DETAIL_H4_V_HPP

#include <hdf_utils/detail/h4_h.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

namespace detail {

// Starts the Vgroup and Vdata interface of a file opened with Hopen.
inline bool h4_v_start(int32 file) { return Vstart(file) != hdf_fail; }

inline intn h4_v_end(int32 file) { return Vend(file); }

// A file opened with Hopen whose Vgroup interface was started.
inline intn h4_v_end_file(int32 file)
{
    h4_v_end(file);
    return h4_h_close(file);
}

// The Vgroup of `ref`, attached for reading.
inline int32 h4_v_attach(int32 file, int32 ref) { return Vattach(file, ref, "r"); }

inline int32 h4_v_detach(int32 vg) { return Vdetach(vg); }

// The ref of the Vgroup after `ref` in file order (-1: the first), or
// hdf_fail past the last.
inline int32 h4_v_getid(int32 file, int32 ref) { return Vgetid(file, ref); }

// A Vgroup's name or class: HDF4 gives its length first (a uint16, so the
// buffer is bounded by the format).
inline std::optional<std::string> h4_v_text(int32 vg, bool cls)
{
    uint16 len = 0;
    if ((cls ? Vgetclassnamelen(vg, &len) : Vgetnamelen(vg, &len)) == hdf_fail)
        return std::nullopt;
    std::string s(static_cast<std::size_t>(len) + 1, '\0');
    if ((cls ? Vgetclass(vg, s.data()) : Vgetname(vg, s.data())) == hdf_fail)
        return std::nullopt;
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
}

inline std::optional<std::string> h4_v_name(int32 vg) { return h4_v_text(vg, false); }
inline std::optional<std::string> h4_v_class(int32 vg) { return h4_v_text(vg, true); }

// Whether HDF4 made the Vgroup for its own bookkeeping.
inline bool h4_v_is_internal(int32 vg) { return Vgisinternal(vg) == TRUE; }

// The members of a Vgroup as tags and refs, in its own order: none when
// HDF4 cannot count them, false when it counts them but cannot list them.
inline bool h4_v_tagrefs(int32 vg, std::vector<int32> &tags, std::vector<int32> &refs)
{
    tags.clear();
    refs.clear();
    const int32 n = Vntagrefs(vg);
    const std::optional<std::size_t> room = h4_checked_count<int32>(n);
    if (!room || *room == 0)
        return true;
    tags.resize(*room);
    refs.resize(*room);
    const int32 got = Vgettagrefs(vg, tags.data(), refs.data(), n);
    if (got == hdf_fail)
        return false;
    tags.resize(static_cast<std::size_t>(std::clamp(got, 0, n)));
    refs.resize(tags.size());
    return true;
}

// A Vgroup's attributes, both kinds counted and indexed together: those
// of the current form and the older ones stored as Vdata members (the
// "2" calls; the plain ones see only the current form).
inline int32 h4_v_nattrs(int32 vg) { return std::max<intn>(Vnattrs2(vg), 0); }

// What Vattrinfo2 tells of an attribute: `size` is the bytes Vgetattr2
// writes.
struct h4_v_attr {
    std::string name;
    int32 number_type = 0;
    int32 count = 0;
    int32 size = 0;
};

inline std::optional<h4_v_attr> h4_v_attrinfo(int32 vg, int32 index)
{
    char name[HDFU_NAME_SIZE] = "";
    h4_v_attr a;
    int32 nfields = 0;
    uint16 ref = 0;
    if (Vattrinfo2(vg, index, name, &a.number_type, &a.count, &a.size, &nfields, &ref) == hdf_fail)
        return std::nullopt;
    a.name = name;
    return a;
}

// Writes the attribute's `size` bytes into `values`.
inline bool h4_v_getattr(int32 vg, int32 index, void *values) { return Vgetattr2(vg, index, values) != hdf_fail; }

} // namespace detail

} // namespace hdf_utils

#endif
