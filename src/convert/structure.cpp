// The file's structure: Vgroups as groups, the file's own attributes and
// annotations as global attributes (ODL metadata among them, as text).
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
    std::vector<std::pair<const vgroup_info *, sink::group>> stack;
    const std::vector<int32> tops = c.cat.top_vgroups();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        stack.emplace_back(&c.cat.vgroups[static_cast<std::size_t>(*it)], 0);
    while (!stack.empty()) {
        const auto [v, parent] = stack.back();
        stack.pop_back();
        if (!seen.insert(v->ref).second)
            continue;
        const std::string name = c.names.take(parent, v->name.empty() ? "vgroup_" + std::to_string(v->ref) : v->name);
        const sink::group g = c.out.add_group(parent, name);
        c.vgroup_groups.emplace(v->name, g);
        if (!v->cls.empty())
            c.put_text(g, sink::no_var, "hdf4_class", v->cls);
        if (name != v->name)
            c.put_text(g, sink::no_var, "hdf4_name", v->name);
        put_annotations(c, g, sink::no_var, DFTAG_VG, v->ref);
        put_vgroup_attributes(c, h, *v, g);
        ++c.result.converted;
        std::vector<const vgroup_info *> children;
        for (const object_ref &m : v->members) {
            if (m.tag == DFTAG_VG) {
                auto child = by_ref.find(m.ref);
                if (child != by_ref.end() && !child->second->internal && !seen.count(m.ref))
                    children.push_back(child->second);
                continue;
            }
            place.emplace(member_key(m), g);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(*it, g);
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
