// The objects of an HDF file beside the SD datasets: Vgroups with their
// members, and Vdata with their fields, records, class and attributes.
#ifndef HDF_UTILS_OBJECTS_HPP
#define HDF_UTILS_OBJECTS_HPP

#include <hdf_utils/attribute.hpp>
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

inline std::string vgroup_text(int32 vg, bool cls)
{
    uint16 len = 0;
    if ((cls ? Vgetclassnamelen(vg, &len) : Vgetnamelen(vg, &len)) == hdf_fail)
        return std::string();
    std::string s(static_cast<std::size_t>(len) + 1, '\0');
    if ((cls ? Vgetclass(vg, s.data()) : Vgetname(vg, s.data())) == hdf_fail)
        return std::string();
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
}

// The Vgroup of `ref`, attached for reading; throws with `path` named.
inline int32 attach_vgroup(int32 file, int32 ref, const std::string &path)
{
    const int32 vg = Vattach(file, ref, "r");
    if (vg == hdf_fail)
        throw error("cannot attach Vgroup ref " + std::to_string(ref) + " of " + path, hdf_fail);
    return vg;
}

} // namespace detail

// One Vgroup by ref: name, class, members.
inline vgroup_info vgroup_at(const hdf_file &f, int32 ref, int32 index = -1)
{
    detail::owned_id<Vdetach> vg(detail::attach_vgroup(f.id(), ref, f.path()));
    vgroup_info v;
    v.index = index;
    v.ref = ref;
    v.name = detail::vgroup_text(vg, false);
    v.cls = detail::vgroup_text(vg, true);
    v.internal = Vgisinternal(vg) == TRUE;
    const int32 n = Vntagrefs(vg);
    if (n > 0) {
        std::vector<int32> tags(static_cast<std::size_t>(n)), refs(tags.size());
        const int32 got = Vgettagrefs(vg, tags.data(), refs.data(), n);
        if (got == hdf_fail)
            throw error("cannot list the members of Vgroup " + detail::quoted(v.name) + " of " + f.path(),
                        hdf_fail);
        for (int32 i = 0; i < got; ++i)
            v.members.push_back({tags[static_cast<std::size_t>(i)], refs[static_cast<std::size_t>(i)]});
    }
    return v;
}

// Every Vgroup of the file in file order, HDF4's own included (see internal).
inline std::vector<vgroup_info> vgroups(const hdf_file &f)
{
    std::vector<vgroup_info> out;
    // Sized once: a file may hold thousands, each moved at every regrowth.
    out.reserve(static_cast<std::size_t>(std::max<int32>(Hnumber(f.id(), DFTAG_VG), 0)));
    for (int32 ref = Vgetid(f.id(), -1); ref != hdf_fail; ref = Vgetid(f.id(), ref))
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
    char name[HDFU_NAME_SIZE] = "";
    int32 nt = 0, count = 0, size = 0;
    if (VSattrinfo(vs, field, index, name, &nt, &count, &size) == hdf_fail)
        throw error("cannot describe attribute " + std::to_string(index) + " of " + where, hdf_fail);
    attribute a;
    a.index = index;
    a.name = name;
    a.number_type = nt;
    a.count = count;
    std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 0) + 8);
    if (size > 0 && VSgetattr(vs, field, index, buf.data()) == hdf_fail)
        throw error("cannot read attribute " + detail::quoted(a.name) + " of " + where, hdf_fail);
    a.value = decode(nt, buf.data(), count);
    return a;
}

inline std::vector<attribute> vdata_attributes(int32 vs, int32 field, const std::string &where)
{
    std::vector<attribute> out;
    const intn n = VSfnattrs(vs, field);
    for (intn i = 0; i < n; ++i)
        out.push_back(vdata_attribute(vs, field, i, where));
    return out;
}

inline std::optional<external_file> external_of(int32 vs)
{
    char name[4097] = ""; // the system's bound on a path
    int32 offset = 0, length = 0;
    // HDF4 answers with the name's length for an external element, and
    // FAIL (or 0) for one stored in the file.
    if (VSgetexternalinfo(vs, sizeof name - 1, name, &offset, &length) <= 0)
        return std::nullopt;
    return external_file{name, offset, length};
}

} // namespace detail

// How much of a Vdata to read: name, class, records and whether it is
// internal always (enough to hide or count it); fields, attributes and the
// external file for none, for those not internal, or for all.
enum class vdata_detail { none, visible, all };

// One Vdata by ref.
inline vdata_info vdata_at(const hdf_file &f, int32 ref, int32 index = -1,
                           vdata_detail details = vdata_detail::all)
{
    detail::owned_id<VSdetach> vs(VSattach(f.id(), ref, "r"));
    if (vs == hdf_fail)
        throw error("cannot attach Vdata ref " + std::to_string(ref) + " of " + f.path(), hdf_fail);
    vdata_info v;
    v.index = index;
    v.ref = ref;
    char text[VSNAMELENMAX + 1] = "";
    if (VSgetname(vs, text) != hdf_fail)
        v.name = text;
    text[0] = '\0';
    if (VSgetclass(vs, text) != hdf_fail)
        v.cls = text;
    v.internal = VSisinternal(v.cls.c_str()) == TRUE;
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
    if (VSnattrs(vs) > 0) {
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
    out.reserve(static_cast<std::size_t>(std::max<int32>(Hnumber(f.id(), DFTAG_VH), 0)));
    for (int32 ref = VSgetid(f.id(), -1); ref != hdf_fail; ref = VSgetid(f.id(), ref))
        out.push_back(vdata_at(f, ref, static_cast<int32>(out.size()), details));
    return out;
}

} // namespace hdf_utils

#endif
