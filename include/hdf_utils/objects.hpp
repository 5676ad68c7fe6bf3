// The objects of an HDF file beside the SD datasets: Vgroups with their
// members, and Vdata with their fields, records, class and attributes.
#ifndef HDF_UTILS_OBJECTS_HPP
#define HDF_UTILS_OBJECTS_HPP

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/detail/attribute_values.hpp>
#include <hdf_utils/detail/h4_h.hpp>
#include <hdf_utils/detail/h4_v.hpp>
#include <hdf_utils/detail/h4_vs.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/storage.hpp>
#include <hdf_utils/types.hpp>
#include <hdf_utils/vdata.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

// What an HDF4 tag/ref names, as far as this layer tells objects apart.
enum class object_kind { dataset, vdata, vgroup, image, raster8, palette, annotation, other };

inline std::string kind_name(object_kind k)
{
    switch (k) {
    case object_kind::dataset: return "dataset";
    case object_kind::vdata: return "vdata";
    case object_kind::vgroup: return "vgroup";
    case object_kind::image: return "image";
    case object_kind::raster8: return "raster8";
    case object_kind::palette: return "palette";
    case object_kind::annotation: return "annotation";
    default: return "other";
    }
}

inline object_kind kind_of_tag(int32 tag)
{
    switch (tag) {
    case DFTAG_NDG:
    case DFTAG_SD:
    case DFTAG_SDG: return object_kind::dataset;
    case DFTAG_VH: return object_kind::vdata;
    case DFTAG_VG: return object_kind::vgroup;
    case DFTAG_RIG:
    case DFTAG_RI:
    case DFTAG_CI: return object_kind::image;
    case DFTAG_RI8:
    case DFTAG_CI8:
    case DFTAG_II8: return object_kind::raster8;
    case DFTAG_IP8:
    case DFTAG_LUT: return object_kind::palette;
    case DFTAG_FID:
    case DFTAG_FD:
    case DFTAG_DIL:
    case DFTAG_DIA: return object_kind::annotation;
    default: return object_kind::other;
    }
}

struct object_ref {
    int32 tag = 0;
    int32 ref = 0;
    object_kind kind() const { return kind_of_tag(tag); }
    bool operator==(const object_ref &o) const { return tag == o.tag && ref == o.ref; }
    bool operator<(const object_ref &o) const { return tag != o.tag ? tag < o.tag : ref < o.ref; }
};

// ---- Vgroups ----------------------------------------------------------

struct vgroup_info {
    int32 index = -1;    // among the file's Vgroups, in file order
    int32 ref = 0;
    std::string name;
    std::string cls;
    std::vector<object_ref> members; // in the Vgroup's own order
    // HDF4's own bookkeeping (the SD and GR interfaces' classes such as
    // Var0.0, Dim0.0, CDF0.0, RIG0.0), not made by a user.
    bool internal = false;
};

namespace detail {

// The Vgroup of `ref`, attached for reading; throws with `path` named.
inline int32 attach_vgroup(int32 file, int32 ref, const std::string &path)
{
    const int32 vg = h4_v_attach(file, ref);
    if (vg == hdf_fail)
        throw error("cannot attach Vgroup ref " + std::to_string(ref) + " of " + path, hdf_fail);
    return vg;
}

} // namespace detail

// One Vgroup by ref: name, class, members.
inline vgroup_info vgroup_at(const hdf_file &f, int32 ref, int32 index = -1)
{
    detail::owned_id<detail::h4_v_detach> vg(detail::attach_vgroup(f.id(), ref, f.path()));
    vgroup_info v;
    v.index = index;
    v.ref = ref;
    v.name = detail::h4_v_name(vg).value_or("");
    v.cls = detail::h4_v_class(vg).value_or("");
    v.internal = detail::h4_v_is_internal(vg);
    std::vector<int32> tags, refs;
    if (!detail::h4_v_tagrefs(vg, tags, refs))
        throw error("cannot list the members of Vgroup " + detail::quoted(v.name) + " of " + f.path(), hdf_fail);
    v.members.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
        v.members.push_back({tags[i], refs[i]});
    return v;
}

// The attributes of the Vgroup of `ref`, read apart from vgroup_at: a
// listing of a file's Vgroups does not need them.
inline std::vector<attribute> vgroup_attributes(const hdf_file &f, int32 ref)
{
    detail::owned_id<detail::h4_v_detach> vg(detail::attach_vgroup(f.id(), ref, f.path()));
    const std::string where = "Vgroup " + detail::quoted(detail::h4_v_name(vg).value_or("")) + " of " + f.path();
    std::vector<attribute> out;
    const int32 n = detail::h4_v_nattrs(vg);
    for (int32 i = 0; i < n; ++i) {
        const std::optional<detail::h4_v_attr> info = detail::h4_v_attrinfo(vg, i);
        if (!info)
            throw error("cannot describe attribute " + std::to_string(i) + " of " + where, hdf_fail);
        out.push_back(detail::attribute_from(i, info->name, info->number_type, info->count, info->size,
                                             [&](void *buf) { return detail::h4_v_getattr(vg, i, buf); }, where));
    }
    return out;
}

// Every Vgroup of the file in file order, HDF4's own included (see internal).
inline std::vector<vgroup_info> vgroups(const hdf_file &f)
{
    std::vector<vgroup_info> out;
    // Sized once: a file may hold thousands, each moved at every regrowth.
    out.reserve(detail::h4_h_number(f.id(), DFTAG_VG).value_or(0));
    for (int32 ref = detail::h4_v_getid(f.id(), -1); ref != hdf_fail; ref = detail::h4_v_getid(f.id(), ref))
        out.push_back(vgroup_at(f, ref, static_cast<int32>(out.size())));
    return out;
}

// ---- Vdata --------------------------------------------------------------

struct vdata_field_info {
    std::string name;
    int32 number_type = 0;
    int32 order = 1;
    std::vector<attribute> attributes;
};

struct vdata_info {
    int32 index = -1;   // among the file's Vdata, in file order
    int32 ref = 0;
    std::string name;
    std::string cls;
    int32 records = 0;
    std::vector<vdata_field_info> fields;
    std::vector<attribute> attributes; // of the Vdata itself
    // HDF4's own bookkeeping (attribute and dimension Vdata: Attr0.0,
    // DimVal0.0, chunk tables, ...).
    bool internal = false;
    std::optional<external_file> external;
};

namespace detail {

inline attribute vdata_attribute(int32 vs, int32 field, int32 index, const std::string &where)
{
    const std::optional<h4_vs_attr> info = h4_vs_attrinfo(vs, field, index);
    if (!info)
        throw error("cannot describe attribute " + std::to_string(index) + " of " + where, hdf_fail);
    return attribute_from(index, info->name, info->number_type, info->count, info->size,
                          [&](void *buf) { return h4_vs_getattr(vs, field, index, buf); }, where);
}

inline std::vector<attribute> vdata_attributes(int32 vs, int32 field, const std::string &where)
{
    std::vector<attribute> out;
    const int32 n = h4_vs_fnattrs(vs, field);
    for (int32 i = 0; i < n; ++i)
        out.push_back(vdata_attribute(vs, field, i, where));
    return out;
}

inline std::optional<external_file> external_of(int32 vs) { return as_external_file(h4_vs_external(vs)); }

} // namespace detail

// How much of a Vdata to read: name, class, records and whether it is
// internal always (enough to hide or count it); fields, attributes and the
// external file for none, for those not internal, or for all.
enum class vdata_detail { none, visible, all };

// One Vdata by ref.
inline vdata_info vdata_at(const hdf_file &f, int32 ref, int32 index = -1,
                           vdata_detail details = vdata_detail::all)
{
    detail::owned_id<detail::h4_vs_detach> vs(detail::h4_vs_attach(f.id(), ref));
    if (vs == hdf_fail)
        throw error("cannot attach Vdata ref " + std::to_string(ref) + " of " + f.path(), hdf_fail);
    vdata_info v;
    v.index = index;
    v.ref = ref;
    v.name = detail::h4_vs_name(vs).value_or("");
    v.cls = detail::h4_vs_class(vs).value_or("");
    v.internal = detail::h4_vs_is_internal(v.cls);
    int32 nfields = 0;
    if (hdfu_vdata_getinfo(vs, &v.records, &nfields) != 0)
        throw error("cannot describe Vdata " + detail::quoted(v.name) + " of " + f.path(), hdf_fail);
    if (details == vdata_detail::none || (details == vdata_detail::visible && v.internal))
        return v;
    // Named for messages only when one is written.
    auto where = [&] { return "Vdata " + detail::quoted(v.name) + " of " + f.path(); };
    v.fields.reserve(static_cast<std::size_t>(std::max<int32>(nfields, 0)));
    for (int32 i = 0; i < nfields; ++i) {
        hdfu_vdata_field_info info;
        const int status = hdfu_vdata_field(vs, i, &info);
        if (status != 0 && status != HDFU_CLAIMS_DISAGREE) // a listing still names the field
            throw error("cannot describe field " + std::to_string(i) + " of " + where(), hdf_fail);
        vdata_field_info fi;
        fi.name = info.name;
        fi.number_type = info.number_type;
        fi.order = info.order;
        v.fields.push_back(std::move(fi));
    }
    // Attributes are counted once for the whole Vdata; most have none.
    if (detail::h4_vs_nattrs(vs) > 0) {
        const std::string named = where();
        v.attributes = detail::vdata_attributes(vs, _HDF_VDATA, named);
        for (std::size_t i = 0; i < v.fields.size(); ++i)
            v.fields[i].attributes = detail::vdata_attributes(vs, static_cast<int32>(i), named);
    }
    v.external = detail::external_of(vs);
    return v;
}

// Every Vdata in file order, HDF4's own included.
inline std::vector<vdata_info> vdata_list(const hdf_file &f, vdata_detail details = vdata_detail::all)
{
    std::vector<vdata_info> out;
    out.reserve(detail::h4_h_number(f.id(), DFTAG_VH).value_or(0));
    for (int32 ref = detail::h4_vs_getid(f.id(), -1); ref != hdf_fail; ref = detail::h4_vs_getid(f.id(), ref))
        out.push_back(vdata_at(f, ref, static_cast<int32>(out.size()), details));
    return out;
}

// Every Vdata in file order as vdata_list(f, vdata_detail::visible) reads
// them, except that of HDF4's own only those whose refs `named` holds are
// attached: the others keep their index and ref alone (internal set, name
// and class empty). For a listing that only counts HDF4's Vdata: a file
// keeps hundreds (one for each attribute, dimension scale and chunk
// table), and each attach is a search of the file's directory.
inline std::vector<vdata_info> vdata_list_counted(const hdf_file &f, std::vector<int32> named)
{
    std::vector<int32> refs;
    refs.reserve(detail::h4_h_number(f.id(), DFTAG_VH).value_or(0));
    for (int32 ref = detail::h4_vs_getid(f.id(), -1); ref != hdf_fail; ref = detail::h4_vs_getid(f.id(), ref))
        refs.push_back(ref);
    const std::optional<std::vector<uint16>> users = detail::h4_vs_user_refs(f.id(), refs.size());
    if (!users)
        return vdata_list(f, vdata_detail::visible);
    named.insert(named.end(), users->begin(), users->end());
    std::sort(named.begin(), named.end());
    std::vector<vdata_info> out;
    out.reserve(refs.size());
    for (const int32 ref : refs) {
        const auto index = static_cast<int32>(out.size());
        if (std::binary_search(named.begin(), named.end(), ref)) {
            out.push_back(vdata_at(f, ref, index, vdata_detail::visible));
            continue;
        }
        vdata_info v;
        v.index = index;
        v.ref = ref;
        v.internal = true;
        out.push_back(std::move(v));
    }
    return out;
}

} // namespace hdf_utils

#endif
