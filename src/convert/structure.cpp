// The file's structure: Vgroups as groups (an HDF-EOS swath's or grid's
// parts dissolved into its own), the file's own attributes and annotations
// as global attributes (ODL metadata among them, as text).
#include "convert_internal.h"

#include <hdf_utils/annotations.hpp>

#include <utility>

namespace hdf_utils::convert_detail {

namespace {

// The SD tag of a dataset member names it as well as its NDG.
object_ref member_key(const object_ref &m)
{
    if (m.tag == DFTAG_SD || m.tag == DFTAG_SDG)
        return {DFTAG_NDG, m.ref};
    if (m.tag == DFTAG_RI8 || m.tag == DFTAG_CI8)
        return {DFTAG_RIG, m.ref};
    return m;
}

// A Vgroup's attributes as its group's, text as text; one that cannot be
// read is listed, the group kept.
void put_vgroup_attributes(context &c, const hdf_file &h, const vgroup_info &v, sink::group g)
{
    try {
        for (const attribute &a : vgroup_attributes(h, v.ref))
            put_hdf4_attribute(c, g, sink::no_var, a.name, a.value);
    } catch (const error &x) {
        c.skip("attributes of Vgroup \"" + v.name + "\"", x.what());
    }
}

// With --flat no Vgroup is a group: a Vgroup's attributes become global
// ones prefixed by its name, as a Vdata's variables are.
void put_flat_vgroup_attributes(context &c, const hdf_file &h)
{
    for (const vgroup_info &v : c.cat.vgroups) {
        if (v.internal)
            continue;
        try {
            for (const attribute &a : vgroup_attributes(h, v.ref))
                put_hdf4_attribute(c, 0, sink::no_var, v.name + "_" + a.name, a.value);
        } catch (const error &x) {
            c.skip("attributes of Vgroup \"" + v.name + "\"", x.what());
        }
    }
}

// HDF-EOS2 keeps a swath's fields in two Vgroups, "Data Fields" and
// "Geolocation Fields" (a grid's in "Data Fields"), and its attributes in a
// third. As groups of their own, a field could not name the positions
// beside it in coordinates: CF looks in the field's group and those
// enclosing it only, and the names hold a space. So these parts are
// dissolved into the swath's or grid's group, which holds the fields
// directly; HDF-EOS2 keeps field names unique within a swath or grid, and
// a name met twice anyway is numbered, its original in hdf4_name.
bool dissolved_into(const vgroup_info &parent, const vgroup_info &child)
{
    return (parent.cls == "SWATH" && child.cls == "SWATH Vgroup") ||
           (parent.cls == "GRID" && child.cls == "GRID Vgroup");
}

} // namespace

placement convert_vgroups(context &c, const hdf_file &h)
{
    placement place;
    if (c.options.flat) {
        put_flat_vgroup_attributes(c, h);
        return place;
    }
    std::map<int32, const vgroup_info *> by_ref;
    for (const vgroup_info &v : c.cat.vgroups)
        by_ref.emplace(v.ref, &v);
    // Depth first from each Vgroup that no other holds, on a stack of its
    // own (Vgroups nest arbitrarily deep, and may hold each other); an
    // object held by several Vgroups goes where it is first met.
    std::set<int32> seen;
    struct pending {
        const vgroup_info *v;
        sink::group parent;
        bool dissolved;
    };
    std::vector<pending> stack;
    const std::vector<int32> tops = c.cat.top_vgroups();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        stack.push_back({&c.cat.vgroups[static_cast<std::size_t>(*it)], 0, false});
    while (!stack.empty()) {
        const auto [v, parent, dissolved] = stack.back();
        stack.pop_back();
        if (!seen.insert(v->ref).second)
            continue;
        sink::group g = parent;
        if (!dissolved) {
            const std::string name =
                c.names.take(parent, v->name.empty() ? "vgroup_" + std::to_string(v->ref) : v->name);
            g = c.out.add_group(parent, name);
            c.vgroup_groups.emplace(v->name, g);
            if (!v->cls.empty())
                c.put_text(g, sink::no_var, "hdf4_class", v->cls);
            if (name != v->name)
                c.put_text(g, sink::no_var, "hdf4_name", v->name);
        }
        put_annotations(c, g, sink::no_var, DFTAG_VG, v->ref);
        put_vgroup_attributes(c, h, *v, g);
        ++c.result.converted;
        std::vector<pending> children;
        for (const object_ref &m : v->members) {
            if (m.tag == DFTAG_VG) {
                auto child = by_ref.find(m.ref);
                if (child != by_ref.end() && !child->second->internal && !seen.count(m.ref))
                    children.push_back({child->second, g, !dissolved && dissolved_into(*v, *child->second)});
                continue;
            }
            place.emplace(member_key(m), g);
        }
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return place;
}

void convert_file_attributes(context &c, const sd_file &sd)
{
    for (const attribute &a : sd.attributes())
        put_hdf4_attribute(c, 0, sink::no_var, a.name, a.value);
    for (const annotation &a : c.cat.annotations) {
        const std::string text = a.text.substr(0, a.text.find_last_not_of('\0') + 1);
        if (a.kind == annotation_kind::file_label)
            c.put_text(0, sink::no_var, "hdf4_file_label", text);
        else if (a.kind == annotation_kind::file_description)
            c.put_text(0, sink::no_var, "hdf4_file_description", text);
    }
}

} // namespace hdf_utils::convert_detail
