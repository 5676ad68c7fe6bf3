// tree: the Vgroup hierarchy, each Vgroup with what it holds, then the
// objects that no Vgroup holds.
#include <memory>
#include <set>

#include <hdf_utils/catalog.hpp>
#include <hdf_utils/objects.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/vdata.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "json_doc.h"
#include "objects.h"
#include "output.h"
#include "text.h"

namespace hdfutil {

namespace {

// Prints one file's Vgroup hierarchy as indented text or nested JSON, then the objects the catalog
// reports as ungrouped. run_tree builds one catalog, takes the starting Vgroups from roots and
// hands each to vgroup_node or vgroup_lines, which recurse in the same way and filter members
// through shown_member. Both walks use on_path, the refs of the Vgroups from the root down to the
// current one; a call inserts its own ref and erases it before returning, so the set is empty
// again between roots.
struct tree_options {
    bool internal = false;
    bool json = false;
};

// Whether a member is shown: HDF4's own Vgroups and Vdata only on request.
bool shown_member(const hu::catalog &c, const hu::object_ref &m, bool internal)
{
    if (internal)
        return true;
    auto n = c.find(m);
    // A reference the catalog cannot resolve counts as shown, so it still appears in the listing
    // instead of vanishing.
    if (!n)
        return true;
    if (n->kind == hu::object_kind::vgroup)
        return !c.vgroups[static_cast<std::size_t>(n->index)].internal;
    if (n->kind == hu::object_kind::vdata)
        return !c.vdata[static_cast<std::size_t>(n->index)].internal;
    return true;
}

// A Vgroup met again below itself (a cycle a damaged file can hold) is
// named but not entered again.
json vgroup_node(const hu::catalog &c, const hu::vgroup_info &v, bool internal, std::set<int32> &on_path)
{
    json node = {{"kind", "vgroup"}, {"tag", DFTAG_VG}, {"index", v.index}, {"ref", v.ref}, {"name", utf8_escaped(v.name)},
                 {"class", utf8_escaped(v.cls)}, {"internal", v.internal}};
    json members = json::array();
    on_path.insert(v.ref);
    for (const auto &m : v.members) {
        if (!shown_member(c, m, internal))
            continue;
        // This short form stays for other objects and for a repeated Vgroup; a Vgroup that is
        // entered replaces it with its full node.
        json mj = member_json(c, m);
        auto n = c.find(m);
        if (n && n->kind == hu::object_kind::vgroup) {
            const hu::vgroup_info &child = c.vgroups[static_cast<std::size_t>(n->index)];
            // Only the current path is checked, not every Vgroup seen so far: one held by two
            // parents is expanded under both, while A holding B holding A stops at the second A.
            if (on_path.count(child.ref))
                mj["cycle"] = true;
            else
                mj = vgroup_node(c, child, internal, on_path);
        }
        members.push_back(mj);
    }
    on_path.erase(v.ref);
    node["members"] = members;
    return node;
}

// Depth travels in indent alone: a root is written at column 0, its members after two spaces,
// their members after four.
void vgroup_lines(const hu::catalog &c, const hu::vgroup_info &v, bool internal, std::set<int32> &on_path,
                  const std::string &indent)
{
    put(indent + shown(v.name) + " (vgroup #" + std::to_string(v.index) + ", class " + shown(v.cls) +
        (v.internal ? ", internal" : "") + ")\n");
    on_path.insert(v.ref);
    for (const auto &m : v.members) {
        if (!shown_member(c, m, internal))
            continue;
        auto n = c.find(m);
        if (n && n->kind == hu::object_kind::vgroup) {
            const hu::vgroup_info &child = c.vgroups[static_cast<std::size_t>(n->index)];
            if (on_path.count(child.ref))
                put(indent + "  " + member_text(c, m) + " (holds itself; not entered again)\n");
            else
                vgroup_lines(c, child, internal, on_path, indent + "  ");
        } else {
            put(indent + "  " + member_text(c, m) + "\n");
        }
    }
    on_path.erase(v.ref);
}

// The result points into c.vgroups, so it is valid only while the catalog lives.
std::vector<const hu::vgroup_info *> roots(const hu::catalog &c, bool internal)
{
    std::vector<const hu::vgroup_info *> out;
    if (!internal) {
        for (int32 i : c.top_vgroups())
            out.push_back(&c.vgroups[static_cast<std::size_t>(i)]);
        return out;
    }
    // With HDF4's own Vgroups shown, a root is one no Vgroup at all holds.
    std::set<int32> held;
    for (const auto &v : c.vgroups)
        for (const auto &m : v.members)
            if (m.tag == DFTAG_VG)
                held.insert(m.ref);
    // Needs the complete set of held refs, since a holder may come later in the vector than the
    // Vgroup it holds.
    for (const auto &v : c.vgroups)
        if (!held.count(v.ref))
            out.push_back(&v);
    return out;
}

int run_tree(const std::string &path, const tree_options &o)
{
    // One open of the file: the other interfaces read through the SD
    // interface's file and end before it.
    hu::sd_file f = open_sd(path);
    const hu::hdf_file h = open_hdf(f);
    const hu::catalog c(f, h, false);
    std::set<int32> on_path;
    if (o.json) {
        json top = json::array();
        for (const auto *v : roots(c, o.internal))
            top.push_back(vgroup_node(c, *v, o.internal, on_path));
        json loose = json::array();
        // The internal option is not applied here: whatever ungrouped returns is listed.
        for (const auto &u : c.ungrouped())
            loose.push_back(member_json(c, u));
        // Printed only after both lists are complete, so an exception during the walk leaves no
        // half document.
        print_json(document(path, {{"vgroups", top}, {"ungrouped", loose}}));
        return 0;
    }
    for (const auto *v : roots(c, o.internal))
        vgroup_lines(c, *v, o.internal, on_path, "");
    const std::vector<hu::object_ref> loose = c.ungrouped();
    if (!loose.empty()) {
        put("in no Vgroup:\n");
        for (const auto &u : loose)
            put("  " + member_text(c, u) + "\n");
    }
    return 0;
}

} // namespace

command tree_command()
{
    return {"tree", "the Vgroup hierarchy and what each Vgroup holds", [](CLI::App &sub) {
                // Parsing fills the options after this lambda has returned; the runner's shared
                // ownership keeps them alive until it has run.
                auto o = std::make_shared<tree_options>();
                sub.add_flag("--internal", o->internal, "also the Vgroups and Vdata HDF4 keeps for itself");
                sub.add_flag("--json", o->json, "one JSON document, Vgroups nested");
                return [o](const std::string &file) { return run_tree(file, *o); };
            }};
}

} // namespace hdfutil
