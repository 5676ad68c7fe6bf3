// annot: the labels and descriptions of the file, or of one object.
#include <memory>

#include <hdf_utils/annotations.hpp>
#include <hdf_utils/catalog.hpp>
#include <hdf_utils/error.hpp>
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

// Prints HDF annotations as text or as one JSON document, for a whole file or for a single object.
// The parsed options end up in run_annot, which opens the file and builds a catalog. Without an
// object it prints the catalog's full annotation list. With one, find_object first turns the name
// into a tag and ref, and only annotations matching that pair are printed.
struct annot_options {
    std::string object; // empty: every annotation of the file
    // Set from whether OBJECT was given, not from its text; run_annot branches on this flag alone.
    bool of_object = false;
    std::string kind;   // dataset, vdata, vgroup, image; empty: the first kind that has it
    bool json = false;
};

// The object a name picks: datasets and Vdata through the library's one
// resolution (NAME, #N, VGROUP/.../NAME); Vgroups and images by name or #N.
std::optional<hu::object_ref> find_object(const hu::sd_file &f, const hu::hdf_file &h, const hu::catalog &c,
                                          const annot_options &o)
{
    auto wants = [&](const char *k) { return o.kind.empty() || o.kind == k; };
    auto not_found = [](const hu::error &e) { return e.not_found(); };
    if (wants("dataset")) {
        try {
            const int32 i = hu::resolve_dataset(f, o.object);
            // The resolved index is used directly as a position in the catalog's list, so both
            // must number the datasets alike.
            return hu::object_ref{DFTAG_NDG, c.datasets[static_cast<std::size_t>(i)].ref};
        } catch (const hu::error &e) {
            // Only a not-found error lets the search go on to the next kind; any other is
            // rethrown, so a later match cannot hide it.
            if (!not_found(e))
                throw;
        }
    }
    if (wants("vdata")) {
        try {
            return hu::object_ref{DFTAG_VH, hu::resolve_vdata(h, o.object)};
        } catch (const hu::error &e) {
            if (!not_found(e))
                throw;
        }
    }
    // Reached only when no dataset or Vdata matched: a name shared by a Vdata and a Vgroup gives
    // the Vdata unless --kind vgroup skips the earlier lookups.
    if (const hu::vgroup_info *v = wants("vgroup") ? hu::named_entry(c.vgroups, o.object) : nullptr)
        return hu::object_ref{DFTAG_VG, v->ref};
    if (const hu::image_info *im = wants("image") ? hu::named_entry(c.images, o.object) : nullptr)
        return hu::object_ref{DFTAG_RIG, im->ref};
    return std::nullopt;
}

int run_annot(const std::string &path, const annot_options &o)
{
    // One open of the file: the other interfaces read through the SD
    // interface's file and end before it.
    hu::sd_file f = open_sd(path);
    const hu::hdf_file h = open_hdf(f);
    const hu::catalog c(f, h, false);
    if (!o.of_object) {
        if (o.json) {
            print_json(document(path, {{"annotations", annotations_json(c, c.annotations)}}));
            return 0;
        }
        for (const auto &a : c.annotations) {
            std::string line = hu::annotation_kind_name(a.kind) + " #" + std::to_string(a.index);
            // Only the two object kinds get an " of ..." part; annotations of the file itself have
            // no object to name.
            if (a.kind == hu::annotation_kind::object_label || a.kind == hu::annotation_kind::object_description)
                line += " of " + member_text(c, {a.object_tag, a.object_ref});
            put(line + ": " + bytes_text(without_nul_padding(a.text), text_lines::keep) + "\n");
        }
        return 0;
    }
    const std::optional<hu::object_ref> obj = find_object(f, h, c, o);
    // With --kind image and the name x the message starts: image "x" not found; without --kind it
    // starts: object "x" not found.
    if (!obj)
        throw hu::error((o.kind.empty() ? std::string("object ") : o.kind + " ") + "\"" + o.object +
                            "\" not found in " + path,
                        hu::hdf_fail, hu::error::reason::not_found);
    // May be empty: the text form then prints nothing, the JSON form two empty arrays, and both
    // return 0.
    const std::vector<hu::annotation> mine = hu::annotations_of(c.annotations, obj->tag, obj->ref);
    if (o.json) {
        json labels = json::array(), descriptions = json::array();
        for (const auto &a : mine)
            (a.kind == hu::annotation_kind::object_label ? labels : descriptions).push_back(annotation_json(c, a));
        print_json(document(path, {{"object", member_json(c, *obj)}, {"labels", labels},
                                   {"descriptions", descriptions}}));
        return 0;
    }
    // Two passes put every label before the first description, whatever their order in the list.
    for (const auto &a : mine)
        if (a.kind == hu::annotation_kind::object_label)
            put("label: " + bytes_text(without_nul_padding(a.text), text_lines::keep) + "\n");
    for (const auto &a : mine)
        if (a.kind == hu::annotation_kind::object_description)
            put("description: " + bytes_text(without_nul_padding(a.text), text_lines::keep) + "\n");
    return 0;
}

} // namespace

command annot_command()
{
    return {"annot", "labels and descriptions of the file's objects, or of one object", [](CLI::App &sub) {
                // Shared, because CLI11 writes into these fields during parsing, after this setup
                // function has returned, and the runner reads them later still.
                auto o = std::make_shared<annot_options>();
                CLI::Option *object = sub.add_option(
                    "OBJECT", o->object, "dataset or Vdata (NAME, #N or VGROUP/.../NAME), Vgroup or image");
                sub.add_option("--kind", o->kind, "what OBJECT names: dataset, vdata, vgroup or image")
                    ->check(CLI::IsMember({"dataset", "vdata", "vgroup", "image"}));
                sub.add_flag("--json", o->json, "one JSON document");
                return [o, object](const std::string &file) {
                    // Counted when the runner is called, since nothing has been parsed yet during
                    // setup.
                    o->of_object = object->count() > 0;
                    return run_annot(file, *o);
                };
            }};
}

} // namespace hdfutil
