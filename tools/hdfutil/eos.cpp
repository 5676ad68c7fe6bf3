// eos: every swath, grid and point of an HDF-EOS2 file, as HDF-EOS2 reads
// them. What cannot be read of one object is named on its line and in a
// warning, and the rest of the file is still listed.
#include <memory>

#include <hdf_utils/types.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "json_doc.h"
#include "messages.h"
#include "output.h"
#include "physical.h"
#include "status.h"
#include "text.h"
#include "without_eos.h"

#if HDFUTIL_WITH_EOS
#include <hdf_utils/eos.hpp>

#include "grid_crs.h"
#endif

namespace hdfutil {

namespace {

// Lists the contents of one HDF-EOS2 file as text or as one JSON document. run_eos gets a
// description tree from hu::eos_describe, passes it to warn_problems, then hands the same tree to
// description_json or description_text. The helpers above those two turn codes, dimensions and
// fields into the pieces they join. Problems travel as optional strings inside the tree, so a
// damaged object is still printed with whatever was read of it. A build without HDF-EOS2 keeps the
// command but replaces run_eos with a refusal.
struct eos_options {
    bool json = false;
};

#if HDFUTIL_WITH_EOS

// Codes outside 0 to 3 give "unknown", so the JSON and text listings can use the result without a
// null check.
const char *origin_name(int32 origin)
{
    switch (origin) {
    case 0: return "upper_left";
    case 1: return "upper_right";
    case 2: return "lower_left";
    case 3: return "lower_right";
    default: return "unknown";
    }
}

const char *registration_name(int32 r) { return r == 0 ? "center" : r == 1 ? "corner" : "unknown"; }

// Names for text and warnings go through shown; the JSON builders use utf8_escaped instead.
std::string named(const std::string &s) { return shown(s); }

// Corners and projection parameters (float64 in the structure metadata)
// as people write them: without an exponent (400000, not 4e+05) and zero
// without a sign, still the shortest text that reads back.
std::string plain(double v) { return typed_value_text(v, DFNT_FLOAT64, notation::fixed); }

// Warnings name the file and the object, one line each.
struct problems {
    // Kept as given; note applies shown to it for each warning.
    std::string path;
    // An empty p prints nothing, so callers pass each optional problem straight in without testing
    // it first.
    void note(const std::string &what, const std::optional<std::string> &p) const
    {
        if (p)
            warn(shown(path) + ": " + what + ": " + *p);
    }
};

// The point flag picks the shape of the object: a point field carries only an order, while swath
// and grid fields carry dims, sizes and fill. The "error" key exists only when the field has a
// problem.
json field_json(const hu::eos_field &f, bool point)
{
    json out = {{"name", utf8_escaped(f.name)}, {"type", hu::type_name(f.number_type)}};
    if (point) {
        // A point field keeps its order in the first size: sizes {3} gives order 3, and an empty
        // list gives 0 rather than a read past the end.
        out["order"] = f.sizes.empty() ? 0 : f.sizes[0];
    } else {
        // Starts as an explicit array because a default json is null, and a field without
        // dimensions would then print null instead of [].
        json dims = json::array();
        for (const std::string &d : f.dims)
            dims.push_back(utf8_escaped(d));
        out["dims"] = dims;
        out["sizes"] = f.sizes;
        // The key stays when there is no fill value, with null in its place, so a reader can tell
        // "no fill" from a fill of 0.
        out["fill"] = f.fill ? number_json(*f.fill) : json();
    }
    if (f.problem)
        out["error"] = utf8_escaped(*f.problem);
    return out;
}

json dimensions_json(const std::vector<hu::eos_dimension> &dims)
{
    json out = json::array();
    for (const hu::eos_dimension &d : dims)
        out.push_back({{"name", utf8_escaped(d.name)}, {"size", d.size}});
    return out;
}

// Swaths and grids rely on the default; only point levels pass true.
json fields_json(const std::vector<hu::eos_field> &fields, bool point = false)
{
    json out = json::array();
    for (const hu::eos_field &f : fields)
        out.push_back(field_json(f, point));
    return out;
}

// Builds one object per swath, grid and point, in the order the description holds them. An "error"
// key is added at the level where the problem was recorded: map, field, level or whole object.
json description_json(const std::string &path, const hu::eos_description &d)
{
    // The three arrays are there from the start, so the push_back calls below have something to
    // append to and a kind the file lacks shows as [].
    json doc = document(path, {{"swaths", json::array()}, {"grids", json::array()},
                               {"points", json::array()}});
    for (const hu::eos_swath &s : d.swaths) {
        json maps = json::array(), index_maps = json::array();
        for (const hu::eos_dimension_map &m : s.dimension_maps) {
            // A braced list whose elements are all pairs starting with a string becomes a JSON
            // object; an element of another form would turn the whole list into an array.
            json e = {{"geo", utf8_escaped(m.geo)}, {"data", utf8_escaped(m.data)}, {"offset", m.offset},
                      {"increment", m.increment}};
            if (m.problem)
                e["error"] = utf8_escaped(*m.problem);
            maps.push_back(e);
        }
        for (const hu::eos_index_map &m : s.index_maps) {
            // The index list is written in full here, whereas the text listing gives only its
            // length.
            json e = {{"geo", utf8_escaped(m.geo)}, {"data", utf8_escaped(m.data)}, {"index", m.index}};
            if (m.problem)
                e["error"] = utf8_escaped(*m.problem);
            index_maps.push_back(e);
        }
        json e = {{"name", utf8_escaped(s.name)},
                  {"dimensions", dimensions_json(s.dimensions)},
                  {"dimension_maps", maps},
                  {"index_maps", index_maps},
                  {"geo_fields", fields_json(s.geo_fields)},
                  {"data_fields", fields_json(s.data_fields)}};
        if (s.problem)
            e["error"] = utf8_escaped(*s.problem);
        doc["swaths"].push_back(e);
    }
    for (const hu::eos_grid &g : d.grids) {
        // The projection is a nested object built by the same pair rule. Its name is null when the
        // description has none, where the text listing says "unknown".
        json e = {{"name", utf8_escaped(g.name)},
                  {"x_size", g.x_size},
                  {"y_size", g.y_size},
                  {"projection",
                   {{"code", g.projection.code},
                    {"name", g.projection.name ? json(*g.projection.name) : json()},
                    {"zone", g.projection.zone},
                    {"sphere", g.projection.sphere},
                    {"parameters", g.projection.parameters}}},
                  {"upper_left", g.upper_left},
                  {"lower_right", g.lower_right},
                  {"origin", origin_name(g.origin)},
                  {"pixel_registration", registration_name(g.pixel_registration)},
                  {"dimensions", dimensions_json(g.dimensions)},
                  {"data_fields", fields_json(g.data_fields)}};
        // Must come before the push_back below, which copies e: anything added to e after that
        // would not reach the document. The text listing has no counterpart to this call.
        add_grid_crs(e, g);
        if (g.problem)
            e["error"] = utf8_escaped(*g.problem);
        doc["grids"].push_back(e);
    }
    for (const hu::eos_point &p : d.points) {
        json levels = json::array();
        for (const hu::eos_level &l : p.levels) {
            json e = {{"name", utf8_escaped(l.name)}, {"records", l.records}, {"fields", fields_json(l.fields, true)}};
            if (l.problem)
                e["error"] = utf8_escaped(*l.problem);
            levels.push_back(e);
        }
        json e = {{"name", utf8_escaped(p.name)}, {"levels", levels}};
        if (p.problem)
            e["error"] = utf8_escaped(*p.problem);
        doc["points"].push_back(e);
    }
    return doc;
}

// Pairs each dimension name with its size: dims {"Y", "X"} and sizes {20, 10} give "[Y 20, X 10]".
// A field without dimensions gives "[]".
std::string dims_text(const hu::eos_field &f)
{
    std::string out;
    // Stops at the shorter list, so a description with fewer sizes than names, or the reverse, is
    // never indexed out of range.
    for (std::size_t i = 0; i < f.dims.size() && i < f.sizes.size(); ++i)
        out += (out.empty() ? "" : ", ") + named(f.dims[i]) + " " + std::to_string(f.sizes[i]);
    return "[" + out + "]";
}

// One line for a swath or grid field, with kind as its label. Fill and error are appended only
// when present.
std::string field_line(const char *kind, const hu::eos_field &f)
{
    std::string line = std::string("  ") + kind + " " + named(f.name) + ": " + hu::type_name(f.number_type) + " " +
                       dims_text(f);
    // The fill is formatted by the field's own number type, unlike corners and projection
    // parameters, which plain treats as float64.
    if (f.fill)
        line += ", fill " + typed_value_text(*f.fill, f.number_type, notation::fixed);
    if (f.problem)
        line += "; error: " + *f.problem;
    // The newline is added after one_line has run, so it ends the record and is not part of the
    // text that call handles.
    return one_line(line) + "\n";
}

// Each object opens with an unindented heading and its parts follow indented. A heading's error
// comes after ": error:", while lines that already hold details use "; error:".
std::string description_text(const hu::eos_description &d)
{
    std::string out;
    for (const hu::eos_swath &s : d.swaths) {
        out += one_line("swath " + named(s.name) + (s.problem ? ": error: " + *s.problem : std::string())) + "\n";
        for (const hu::eos_dimension &dim : s.dimensions)
            out += "  dimension " + named(dim.name) + " " + std::to_string(dim.size) + "\n";
        for (const hu::eos_dimension_map &m : s.dimension_maps)
            out += one_line("  dimension map " + named(m.geo) + " -> " + named(m.data) + ": offset " +
                            std::to_string(m.offset) + ", increment " + std::to_string(m.increment) +
                            (m.problem ? "; error: " + *m.problem : std::string())) +
                   "\n";
        for (const hu::eos_index_map &m : s.index_maps)
            out += one_line("  index map " + named(m.geo) + " -> " + named(m.data) + ": " +
                            std::to_string(m.index.size()) + " entries" +
                            (m.problem ? "; error: " + *m.problem : std::string())) +
                   "\n";
        for (const hu::eos_field &f : s.geo_fields)
            out += field_line("geo field", f);
        for (const hu::eos_field &f : s.data_fields)
            out += field_line("data field", f);
    }
    for (const hu::eos_grid &g : d.grids) {
        out += one_line("grid " + named(g.name) + (g.problem ? ": error: " + *g.problem : std::string())) + "\n";
        out += "  size " + std::to_string(g.x_size) + " x " + std::to_string(g.y_size) + "\n";
        std::string params;
        // The separator is left out while params is still empty, so values 1, 0 and 5 become "1 0
        // 5" with no leading space.
        for (double p : g.projection.parameters)
            params += (params.empty() ? "" : " ") + plain(p);
        out += "  projection " + g.projection.name.value_or("unknown") + " (" + std::to_string(g.projection.code) +
               "), zone " + std::to_string(g.projection.zone) + ", sphere " + std::to_string(g.projection.sphere) +
               ", parameters " + params + "\n";
        out += "  upper left " + plain(g.upper_left[0]) + " " + plain(g.upper_left[1]) + ", lower right " +
               plain(g.lower_right[0]) + " " + plain(g.lower_right[1]) + "\n";
        out += std::string("  origin ") + origin_name(g.origin) + ", pixel registration " +
               registration_name(g.pixel_registration) + "\n";
        for (const hu::eos_dimension &dim : g.dimensions)
            out += "  dimension " + named(dim.name) + " " + std::to_string(dim.size) + "\n";
        for (const hu::eos_field &f : g.data_fields)
            out += field_line("data field", f);
    }
    for (const hu::eos_point &p : d.points) {
        out += one_line("point " + named(p.name) + (p.problem ? ": error: " + *p.problem : std::string())) + "\n";
        for (const hu::eos_level &l : p.levels) {
            out += one_line("  level " + named(l.name) + ": " + std::to_string(l.records) + " records" +
                            (l.problem ? "; error: " + *l.problem : std::string())) +
                   "\n";
            for (const hu::eos_field &f : l.fields)
                out += "    field " + named(f.name) + ": " + hu::type_name(f.number_type) + ", order " +
                       std::to_string(f.sizes.empty() ? 0 : f.sizes[0]) + "\n";
        }
    }
    return out;
}

// Walks the tree apart from the output code, so the warnings are the same for text and JSON. A
// map's or field's problem is reported under the name of its swath or grid.
void warn_problems(const std::string &path, const hu::eos_description &d)
{
    problems w{path};
    for (const hu::eos_swath &s : d.swaths) {
        const std::string at = "swath " + named(s.name);
        w.note(at, s.problem);
        for (const hu::eos_dimension_map &m : s.dimension_maps)
            w.note(at, m.problem);
        for (const hu::eos_index_map &m : s.index_maps)
            w.note(at, m.problem);
        // The list holds pointers so that the two field vectors are visited in place; listing the
        // vectors themselves would copy them.
        for (const auto *fields : {&s.geo_fields, &s.data_fields})
            for (const hu::eos_field &f : *fields)
                w.note(at, f.problem);
    }
    for (const hu::eos_grid &g : d.grids) {
        w.note("grid " + named(g.name), g.problem);
        for (const hu::eos_field &f : g.data_fields)
            w.note("grid " + named(g.name), f.problem);
    }
    for (const hu::eos_point &p : d.points) {
        w.note("point " + named(p.name), p.problem);
        for (const hu::eos_level &l : p.levels)
            w.note("point " + named(p.name), l.problem);
    }
}

// Returns 0 even when the description holds problems: those are warnings, not a failure of the
// command.
int run_eos(const std::string &path, const eos_options &o)
{
    // Comes before eos_describe, the step that needs the HDF-EOS2 component.
    check_file(path);
    const hu::eos_description d = hu::eos_describe(path);
    // Runs before the listing is built, so the warnings are issued ahead of the output.
    warn_problems(path, d);
    if (o.json)
        print_json(description_json(path, d));
    else
        put(description_text(d));
    return 0;
}

#else

// Takes the same parameters as the full version, so eos_command compiles unchanged in both builds.
int run_eos(const std::string &, const eos_options &)
{
    // Nothing is returned after this call, so refuse_without_eos must not come back; running off
    // the end of a function that returns int is undefined.
    refuse_without_eos();
}

#endif

} // namespace

// The inner function declares the options on the subcommand and returns the handler that later
// runs on a file.
command eos_command()
{
    return {"eos", "the swaths, grids and points of an HDF-EOS2 file", [](CLI::App &sub) {
                // CLI11 keeps a reference to o->json and writes it when the command line is
                // parsed, after this function has returned. The options therefore live on the
                // heap, and the returned handler's copy of the pointer keeps them alive; a local
                // struct would leave that reference dangling.
                auto o = std::make_shared<eos_options>();
                sub.add_flag("--json", o->json, "one JSON document: swaths, grids and points");
                // Reads *o when called, not when created, so it must run after parsing to see
                // --json.
                return [o](const std::string &file) { return run_eos(file, *o); };
            }};
}

} // namespace hdfutil
