// ls: every object of the file. First one line per dataset in file order
// (the library's summary lines, as scripts have long read them), then a
// section per kind: the datasets' storage and dimensions, Vgroups, Vdata,
// images, 8-bit raster images and annotations.
#include <exception>
#include <map>
#include <memory>

#include <hdf_utils/annotations.hpp>
#include <hdf_utils/attribute.hpp>
#include <hdf_utils/catalog.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/images.hpp>
#include <hdf_utils/objects.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/storage.hpp>
#include <hdf_utils/types.hpp>
#include <hdf_utils/vdata.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "json_doc.h"
#include "messages.h"
#include "objects.h"
#include "output.h"
#include "physical.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

// The flags of one parse; run_ls only reads them. Without `json` the listing is text, and
// `internal` changes both what the catalog reads and which entries are shown.
struct ls_options {
    bool all = false;
    bool internal = false;
    bool json = false;
};

// HDF4's own Vgroups and Vdata by class, for the count of what was left out.
template <class List> std::map<std::string, int> internal_classes(const List &list)
{
    // Keys are the class names as the catalog has them, unescaped; hidden_json escapes them before
    // they become JSON keys.
    std::map<std::string, int> out;
    for (const auto &x : list)
        if (x.internal)
            ++out[x.cls];
    return out;
}

// Sums the counts of internal_classes over its classes: {"A": 3, "B": 2} gives 5, an empty map 0.
int total(const std::map<std::string, int> &m)
{
    int n = 0;
    for (const auto &[k, v] : m)
        n += v;
    return n;
}

// Sections are parted by a blank line; the listing itself starts with its
// first line, whatever kind of object comes first.
struct sections {
    bool any; // anything written yet
    void head(const char *title)
    {
        // The separator goes in front of a title and not behind a section, so the listing never
        // ends in a blank line.
        put((any ? std::string("\n") : std::string()) + title + ":\n");
        any = true;
    }
};

// `details` is indexed by dataset index and needs a slot for each dataset of the catalog.
// `written` tells whether summary or attribute lines came before, in which case the first title
// needs a blank line above it.
void text_sections(const hu::catalog &c, const ls_options &o,
                   const std::vector<std::optional<dataset_details>> &details, bool written)
{
    sections out{written};
    if (!c.datasets.empty()) {
        out.head("datasets");
        for (const auto &d : c.datasets) {
            // The slot is empty when a dataset was refused before its details were complete; its
            // refusal is already on standard error, so the section just passes over it.
            const auto &x = details[static_cast<std::size_t>(d.index)];
            if (!x)
                continue;
            put("  #" + std::to_string(d.index) + " " + shown(d.name) + ": " + details_text(*x) +
                place_text(c, {DFTAG_NDG, d.ref}, hu::object_kind::dataset, d.name) + "\n");
        }
    }
    // The title waits for the first entry that is really shown. A test for an empty list would not
    // do here: a file whose Vgroups are all internal would get a title with nothing under it.
    bool head = false;
    for (const auto &v : c.vgroups) {
        if (v.internal && !o.internal)
            continue;
        if (!head)
            out.head("vgroups");
        head = true;
        std::string line = "  #" + std::to_string(v.index) + " " + shown(v.name) + " (class " + shown(v.cls) +
                           (v.internal ? ", internal" : "") + "): " + std::to_string(v.members.size()) +
                           (v.members.size() == 1 ? " member" : " members");
        // The first member follows a colon and the others a comma, so two members read "2 members:
        // A, B", while a Vgroup without members ends at "0 members".
        for (std::size_t i = 0; i < v.members.size(); ++i)
            line += (i ? ", " : ": ") + member_text(c, v.members[i]);
        if (!v.internal)
            line += place_text(c, {DFTAG_VG, v.ref}, hu::object_kind::vgroup, v.name);
        put(line + "\n");
    }
    // Reset for the Vdata, which hide their internal entries in the same way.
    head = false;
    for (const auto &v : c.vdata) {
        if (v.internal && !o.internal)
            continue;
        if (!head)
            out.head("vdata");
        head = true;
        std::string line = "  #" + std::to_string(v.index) + " " + shown(v.name) + " (class " + shown(v.cls) +
                           (v.internal ? ", internal" : "") + "): " + std::to_string(v.records) +
                           (v.records == 1 ? " record" : " records");
        if (!v.fields.empty())
            line += "; fields " + vdata_fields_text(v);
        if (v.external)
            line += "; records in external file " + shown(v.external->name);
        if (!v.internal)
            line += place_text(c, {DFTAG_VH, v.ref}, hu::object_kind::vdata, v.name);
        put(line + "\n");
        // A copy, since the catalog is const and the fields' attributes are to be added. They come
        // after the Vdata's own, renamed by field: attribute "units" of field "temp" becomes
        // "temp.units", which keeps apart equal names on different fields.
        std::vector<hu::attribute> attrs = v.attributes;
        // `a` is taken by value on purpose: the new name must not reach the catalog's own entry.
        for (const auto &fd : v.fields)
            for (hu::attribute a : fd.attributes) {
                a.name = fd.name + "." + a.name;
                attrs.push_back(std::move(a));
            }
        put_attribute_lines(attrs, "      ");
    }
    if (!c.images.empty()) {
        out.head("images");
        for (const auto &im : c.images) {
            std::string line = "  #" + std::to_string(im.index) + " " + shown(im.name) + ": " +
                               std::to_string(im.width) + "x" + std::to_string(im.height) + ", " +
                               std::to_string(im.components) + (im.components == 1 ? " component " : " components ") +
                               hu::type_name(im.number_type) + ", " + hu::interlace_name(im.interlace) +
                               " interlace, " + compression_text(im.compression);
            for (const auto &p : im.palettes)
                line += "; palette " + std::to_string(p.entries) + " x " + std::to_string(p.components) + " " +
                        hu::type_name(p.number_type);
            put(line + place_text(c, {DFTAG_RIG, im.ref}, hu::object_kind::image, im.name) + "\n");
            put_attribute_lines(im.attributes, "      ");
        }
    }
    if (!c.rasters.empty()) {
        out.head("8-bit raster images");
        for (const auto &r : c.rasters) {
            // These images are identified by index and reference number; having no name to show,
            // they pass an empty one to place_text.
            std::string line = "  #" + std::to_string(r.index) + " ref " + std::to_string(r.ref) + ": " +
                               std::to_string(r.width) + "x" + std::to_string(r.height) + ", " +
                               (r.compression == "none" ? std::string("not compressed") : r.compression);
            line += r.palette ? "; palette " + std::to_string(r.palette->entries) + " x " +
                                    std::to_string(r.palette->components) + " " + hu::type_name(r.palette->number_type)
                              : std::string("; no palette");
            put(line + place_text(c, {DFTAG_RI8, r.ref}, hu::object_kind::raster8, "") + "\n");
        }
    }
    if (!c.annotations.empty()) {
        out.head("annotations");
        for (const auto &a : c.annotations) {
            std::string line = "  " + hu::annotation_kind_name(a.kind) + " #" + std::to_string(a.index);
            // Only labels and descriptions of objects have a tag and reference to resolve; for the
            // other kinds the line goes straight to the text.
            if (a.kind == hu::annotation_kind::object_label || a.kind == hu::annotation_kind::object_description)
                line += " of " + member_text(c, {a.object_tag, a.object_ref});
            put(line + ": " + annotation_line(a.text) + "\n");
        }
    }
    if (!o.internal) {
        // Counted from the same lists the sections skipped entries of, so the numbers match what
        // was left out. With nothing hidden there is no line at all, and the blank line before it
        // appears only when something was written above.
        const int vg = total(internal_classes(c.vgroups)), vd = total(internal_classes(c.vdata));
        if (vg + vd > 0)
            put(std::string(out.any ? "\n" : "") + "not shown: " + std::to_string(vg) + (vg == 1 ? " Vgroup and " : " Vgroups and ") +
                std::to_string(vd) + " Vdata HDF4 keeps for itself (--internal lists them)\n");
    }
}

// The totals and the counts by class of HDF4's own objects. The JSON document carries them with
// --internal too, when those objects are also listed in full.
json hidden_json(const hu::catalog &c)
{
    auto classes = [](const std::map<std::string, int> &m) {
        json j = json::object();
        for (const auto &[k, v] : m)
            j[utf8_escaped(k)] = v;
        return j;
    };
    const auto vg = internal_classes(c.vgroups), vd = internal_classes(c.vdata);
    return {{"vgroups", total(vg)}, {"vgroup_classes", classes(vg)}, {"vdata", total(vd)},
            {"vdata_classes", classes(vd)}};
}

// What the listing asks HDF4 of one dataset, asked while the catalog has
// it selected: as far as it got before a refusal or a failure.
struct dataset_seen {
    // Set first, so a dataset refused or failed at a later step still gets its summary line in the
    // text listing.
    std::optional<hu::dataset_info> info;
    // Filled for --json only; the text listing never reads it.
    json calibration;
    std::optional<std::vector<hu::attribute>> attributes; // with -a
    std::optional<dataset_details> details;
    std::optional<std::string> refusal;
    // Marks the dataset at which an error other than a refusal came up. At most one entry has it,
    // and that is the last one, as nothing is asked after it.
    bool failed = false;
};

// Fills `x` one member at a time, so whatever was read before a throw stays there for run_ls to
// show. `dims` is shared by all datasets of the run.
void see(dataset_seen &x, const hu::dataset &d, const hdfu_sds_info &raw, int got, const ls_options &o,
         hu::dimension_cache &dims)
{
    try {
        x.info = d.described(raw, got);
        if (o.json)
            x.calibration = calibration_or_problem_json(d);
        // The text shows attributes before the details section, so they are read first and survive
        // a failure in the details. The JSON reads them last; the order decides which error is met
        // first when several steps would fail.
        if (!o.json && o.all)
            x.attributes = d.attributes(*x.info);
        x.details = details_of(d, *x.info, &dims);
        if (o.json && o.all)
            x.attributes = d.attributes(*x.info);
    } catch (const hu::error &e) {
        // A bad_request concerns this dataset alone and becomes its refusal. Any other error goes
        // on to the caller's handler, which stops looking at further datasets.
        if (e.why() != hu::error::reason::bad_request)
            throw;
        x.refusal = e.what();
    }
}

// A dataset the C++ layer refuses to describe (a damaged file's rank beyond
// what HDF4 supports) is named on standard error and the listing goes on;
// the run then ends with the usage status.
//
// Each dataset is selected and described once, while the catalog lists it.
// What is said of the datasets waits until the catalog is whole and the
// file's attributes are read, in the order it would have come in had each
// been asked for in turn: a failure at one dataset ends the listing after
// what the ones before it had to show.
int run_ls(const std::string &path, const ls_options &o)
{
    // One open of the file: the Vgroup, Vdata, image and annotation
    // interfaces read through the SD interface's file and its tables, and
    // end before it.
    hu::sd_file f = open_sd(path);
    // Declared after `f`, so it is destroyed before it; the catalog below, declared later still,
    // goes first of all.
    const hu::hdf_file h = open_hdf(f);
    std::vector<dataset_seen> seen;
    std::exception_ptr failure;
    hu::dimension_cache dims;
    // The text without --internal shows HDF4's own Vdata as a count only.
    using internal_vdata = hu::catalog::internal_vdata;
    // --internal wins over --json. The JSON without it still needs the names, because hidden_json
    // counts by class, while the text needs no more than the total.
    const internal_vdata internal = o.internal ? internal_vdata::detailed
                                    : o.json   ? internal_vdata::named
                                               : internal_vdata::counted;
    // Runs while the catalog is being built. No exception leaves it: the first one is kept in
    // `failure` and later calls return at once, so the catalog is completed and `seen` may end up
    // shorter than c.datasets. Each call adds one entry before anything can fail, which is what
    // lets seen[k] be paired with c.datasets[k] below.
    const hu::catalog c(f, h, internal, [&](const hu::dataset &d, const hdfu_sds_info &raw, int got) {
        if (failure)
            return;
        seen.emplace_back();
        try {
            see(seen.back(), d, raw, got, o, dims);
        } catch (...) {
            seen.back().failed = true;
            failure = std::current_exception();
        }
    });
    int status = 0;
    // Names the problem and lets the loop continue. The status is only ever raised here, so one
    // refused dataset is enough to make the whole run return exit_usage.
    auto refused = [&](const std::string &why) {
        say_error(why);
        status = exit_usage;
    };
    if (o.json) {
        json doc = document(path);
        if (o.all) {
            json attrs = json::array();
            for (const auto &a : f.attributes())
                attrs.push_back(attribute_json(a));
            doc["attributes"] = attrs;
        }
        json sets = json::array();
        for (std::size_t k = 0; k < seen.size(); ++k) {
            const dataset_seen &x = seen[k];
            const hu::dataset_entry &e = c.datasets[k];
            const auto i = static_cast<int32>(k);
            // Leaves the loop rather than throwing on the spot; the refusals of earlier datasets
            // have been reported by then, and the error itself is thrown again right after.
            if (x.failed)
                break;
            if (x.refusal) {
                refused(*x.refusal);
                // A refused dataset keeps its place in the array with an "error" member instead of
                // its description, so element i is still the dataset of index i.
                sets.push_back({{"index", i}, {"name", utf8_escaped(e.name)}, {"error", utf8_escaped(*x.refusal)}});
                continue;
            }
            // With neither a failure nor a refusal, see() ran to its end, so `info` and `details`
            // are set, and `attributes` too with -a. The dereferences below rest on that.
            const hu::dataset_info &info = *x.info;
            json entry = {{"index", i},
                          {"name", utf8_escaped(info.name)},
                          {"type", hu::type_name(info.number_type)},
                          {"type_code", info.number_type},
                          {"rank", info.rank},
                          {"dims", info.dims},
                          {"calibration", x.calibration},
                          {"ref", e.ref}};
            add_details_json(entry, *x.details);
            add_place_json(entry, c, {DFTAG_NDG, e.ref}, hu::object_kind::dataset, e.name);
            if (o.all) {
                json attrs = json::array();
                for (const auto &a : *x.attributes)
                    attrs.push_back(attribute_json(a));
                entry["attributes"] = attrs;
            }
            sets.push_back(entry);
        }
        // Nothing has been printed to standard output yet, so the error replaces the document,
        // even when all earlier datasets were fine.
        if (failure)
            std::rethrow_exception(failure);
        doc["datasets"] = sets;
        json vgroups = json::array(), vdata = json::array(), images = json::array(), rasters = json::array();
        for (const auto &v : c.vgroups)
            if (o.internal || !v.internal)
                vgroups.push_back(vgroup_json(c, v));
        for (const auto &v : c.vdata)
            if (o.internal || !v.internal)
                vdata.push_back(vdata_json(c, v));
        for (const auto &im : c.images)
            images.push_back(image_json(c, im));
        for (const auto &r : c.rasters)
            rasters.push_back(raster8_json(c, r));
        doc["vgroups"] = vgroups;
        doc["vdata"] = vdata;
        doc["images"] = images;
        doc["raster8"] = rasters;
        doc["annotations"] = annotations_json(c, c.annotations);
        json ungrouped = json::array();
        for (const auto &u : c.ungrouped())
            ungrouped.push_back(member_json(c, u));
        doc["ungrouped"] = ungrouped;
        doc["internal"] = hidden_json(c);
        print_json(doc);
        return status;
    }
    // Becomes true with the first line of output, and tells text_sections whether its first title
    // needs a blank line above. An attribute that yields an empty line does not count.
    bool written = false;
    auto put_attributes = [&written](const std::vector<hu::attribute> &attrs) {
        // The column width comes from this one list, so names line up within the file's attributes
        // or within one dataset's, not across them.
        const std::size_t width = name_column(attrs);
        for (const auto &a : attrs) {
            const std::string line = attribute_line(a, width);
            written = written || !line.empty();
            put(line);
        }
    };
    if (o.all)
        put_attributes(f.attributes());
    // Sized by the catalog and not by `seen`, as text_sections looks up a slot for each dataset of
    // the catalog.
    std::vector<std::optional<dataset_details>> details(c.datasets.size());
    for (std::size_t k = 0; k < seen.size(); ++k) {
        dataset_seen &x = seen[k];
        // There is no test of `failed` here: the failed entry is the last, and its summary and
        // attributes are still shown if they were read before the error.
        if (x.info) {
            put(summary_line(*x.info));
            written = true;
        }
        if (x.attributes)
            put_attributes(*x.attributes);
        if (x.refusal)
            refused(*x.refusal);
        details[k] = std::move(x.details);
    }
    // Thrown only after the lines above are put, so the output keeps what was learned up to the
    // failure; none of the sections follow.
    if (failure)
        std::rethrow_exception(failure);
    text_sections(c, o, details, written);
    return status;
}

} // namespace

// The options live on the heap because CLI11 writes to them during the parse, after the binding
// function has returned, and the returned function reads them later still. That function shares
// ownership, and each binding makes a new set, so a second parse starts from the defaults.
command ls_command()
{
    return {"ls", "every object: datasets, Vgroups, Vdata, images, annotations", [](CLI::App &sub) {
                auto o = std::make_shared<ls_options>();
                sub.add_flag("-a,--all", o->all,
                             "file attribute lines first, and each dataset's attribute lines");
                sub.add_flag("--internal", o->internal,
                             "also the Vgroups and Vdata HDF4 keeps for itself (attribute, dimension "
                             "and variable bookkeeping)");
                sub.add_flag("--json", o->json, "one JSON document");
                return [o](const std::string &file) { return run_ls(file, *o); };
            }};
}

} // namespace hdfutil
