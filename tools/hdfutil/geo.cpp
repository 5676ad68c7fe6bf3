// geo: the latitude and longitude of every value of a slab of an HDF-EOS2
// swath or grid field; and the positions dump --geo adds to its values.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <hdf_utils/catalog.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/sd_file.hpp>
#include <hdf_utils/vdata.hpp>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "objects.h"
#include "json_doc.h"
#include "output.h"
#include "physical.h"
#include "positions.h"
#include "slab_options.h"
#include "status.h"
#include "text.h"
#include "without_eos.h"

#if HDFUTIL_WITH_EOS
#include <hdf_utils/eos.hpp>

#include "grid_crs.h"
#endif

namespace hdfutil {

namespace {

// Prints the latitude and longitude of each value in a slab of a swath or grid field, as text
// lines or one JSON document. A run first resolves the field's name to the object holding it, then
// fits the requested slab to the field's sizes, and only then asks HDF-EOS2 for positions through
// positions_of. Text output goes block by block, so memory stays bounded, while JSON needs the
// whole slab at once and has a ceiling on its size. The helpers outside the unnamed namespace are
// shared with dump --geo. Without HDF-EOS2 the same functions exist but refuse.
struct geo_options {
    std::string field;
    std::string in; // the swath or grid; empty: the first holding the field
    slab_options slab;
    bool json = false;
    std::optional<int> scan_rows; // none: as the file says
    // Wins over scan_rows in run_geo; the command line lets only one of the two be given.
    bool no_scans = false;
};

#if HDFUTIL_WITH_EOS

// A field without usable positions is a named thing that is not there.
[[noreturn]] void rethrow(const hu::error &e)
{
    // Only the reason changes: message and status pass through, so code that tests not_found()
    // treats both cases alike.
    if (e.why() == hu::error::reason::no_geolocation)
        throw hu::error(e.what(), e.status(), hu::error::reason::not_found);
    throw e;
}

// The field a user named: by its name (the first dataset of that name, as
// dump takes it, says which object holds it), or as #N or VGROUP/.../NAME
// as dump names datasets; then its Vgroup paths.
struct named_field {
    std::string name;
    std::vector<std::string> paths;
    // True when the name was resolved as #N or a path, which picks out one dataset; find_field
    // then insists that the holder it finds is the one containing that dataset.
    bool by_selector = false;
};

// Tries the plain name first and the selector forms second, so a dataset whose own name looks like
// a selector is still found by that name.
named_field field_named(const std::string &path, const std::string &given, const std::string &in)
{
    hu::sd_file f = open_sd(path);
    if (f.contains(given)) {
        // A plain name two datasets hold takes the first, as every command
        // has it, and says so; with --in the user has chosen the object.
        if (in.empty())
            resolve_named(f, given);
        return {given, dataset_paths(f, f.select(given)), false};
    }
    try {
        const hu::dataset d = hu::select_dataset(f, given);
        return {d.info().name, dataset_paths(f, d), true};
    } catch (const hu::error &e) {
        // Only "not found" falls through to the lookup by field name; any other failure, such as a
        // read error, must still reach the user.
        if (!e.not_found())
            throw;
        // With no paths, eos_holder_of cannot prefer one holder over another and takes the first
        // object that has the field.
        return {given, {}, false}; // a field HDF-EOS2 knows by a name no dataset has
    }
}

// The swath or grid that holds the field (or the one named `in`), with the
// field's sizes.
eos_holder find_field(const std::string &path, const std::string &field, const std::string &in)
{
    const named_field named = field_named(path, field, in);
    const hu::eos_description d = hu::eos_describe(path);
    std::optional<eos_holder> h = eos_holder_of(d, named.name, named.paths, in);
    if (!h)
        throw hu::error("field \"" + field + "\" not found in " +
                            (in.empty() ? std::string("any swath or grid") : "swath or grid \"" + in + "\"") + " of " +
                            shown(path),
                        hu::hdf_fail, hu::error::reason::not_found);
    // A field of the same name in another object is not enough for a selector. If #N lies under
    // A/Data Fields/X and --in names B, which also has an X, the lookup succeeds with B, and this
    // test refuses it rather than give positions for a different dataset.
    if (named.by_selector && !std::any_of(named.paths.begin(), named.paths.end(), [&](const std::string &p) {
            return p.rfind(h->object + "/", 0) == 0;
        }))
        throw usage_error("field \"" + field + "\" of " + shown(path) + " lies in " +
                          (named.paths.empty() ? std::string("no swath or grid") : shown(named.paths.front())) +
                          ", not in " + h->kind + " " + shown(h->object) + " that --in names");
    // Must come before the slab is worked out, since run_geo relies on the sizes of the field
    // returned here.
    if (h->field.problem)
        throw hu::error(std::string(h->kind) + " " + shown(h->object) + " of " + shown(path) + ": " + *h->field.problem,
                        hu::hdf_fail, hu::error::reason::not_found);
    return *h;
}

int run_geo(const std::string &path, const geo_options &o)
{
    check_file(path);
    const eos_holder f = find_field(path, o.field, o.in);
    const slab want = o.slab.request(f.field.sizes, "field \"" + o.field + "\"");
    const std::vector<int32> &start = want.start, &count = want.count;
    // The scan choice in order of precedence: --no-scans, then the N of --scan-rows, then what the
    // file says.
    const position_source source{f.field.name, f.object,
                                 o.no_scans ? position_source::no_scans
                                            : o.scan_rows.value_or(position_source::scans_from_file)};
    if (o.json) {
        // Checked before any position is computed, because the arrays and the document built from
        // them are held in memory whole.
        check_json_positions(count, "field \"" + o.field + "\" of " + shown(path));
        const slab_positions g = positions_of(path, source, start, count);
        json doc = document(path, {{"field", utf8_escaped(o.field)},
                                   {f.kind, utf8_escaped(f.object)},
                                   {"start", start},
                                   {"count", count},
                                   {"lat", nested_numbers(count, g.lat)},
                                   {"lon", nested_numbers(count, g.lon)}});
        // Only grids have a projection to describe; a swath's document carries no crs member.
        if (std::string(f.kind) == "grid")
            add_grid_crs(doc, path, f.object);
        print_json(doc);
        return 0;
    }
    // One line per value: its indices, then latitude and longitude; an
    // empty slab is no lines (as dump has it), yet checked as any other.
    if (std::find(count.begin(), count.end(), 0) != count.end()) {
        // The result is dropped on purpose: slab_blocks makes no call for an empty slab, so
        // without this one a field that has no usable positions would pass as a success.
        positions_of(path, source, start, count);
        return 0;
    }
    std::string text;
    slab_blocks(start, count, positions_block, [&](const std::vector<int32> &at, const std::vector<int32> &n) {
        const slab_positions g = positions_of(path, source, at, n);
        // Indices are those of the whole field, not of the block, so printed lines run on from one
        // block to the next.
        std::vector<int32> idx = at;
        for (std::size_t e = 0; e < g.lat.size(); ++e) {
            for (int32 i : idx)
                text += std::to_string(i) + " ";
            text += number_text(g.lat[e]) + " " + number_text(g.lon[e]) + "\n";
            // The return value is not needed here, as the number of positions already ends the
            // loop.
            next_index(idx, at, n, idx.size());
            if (text.size() >= out_chunk) {
                put(text);
                text.clear();
            }
        }
    });
    put(text);
    return 0;
}

#else

int run_geo(const std::string &, const geo_options &)
{
    refuse_without_eos();
}

#endif

} // namespace

// Builds a catalog of the file on each call, then looks the dataset up by tag and reference
// number, the pair by which Vgroups refer to their members.
std::vector<std::string> dataset_paths(const hu::sd_file &f, const hu::dataset &d)
{
    const hu::hdf_file h = open_hdf(f);
    const hu::catalog c(f, h);
    return c.paths_of({DFTAG_NDG, SDidtoref(d.id())});
}

// Cuts the slab into blocks of at most `most` values, in row-major order. Trailing dimensions are
// kept whole while they fit, dimension k is cut into steps, and those before it advance one index
// at a time. With count {3, 10} and most 25, a row of 10 fits, so step is 25 / 10 = 2 and the
// blocks are {2, 10} and {1, 10}. With count {2, 100} and most 30, each row is cut into 30, 30, 30
// and 10.
void slab_blocks(const std::vector<int32> &start, const std::vector<int32> &count, std::size_t most,
                 const std::function<void(const std::vector<int32> &, const std::vector<int32> &)> &each)
{
    const std::size_t rank = count.size();
    if (rank == 0 || std::find(count.begin(), count.end(), 0) != count.end())
        return;
    // A limit of zero counts as one, so that each step moves forward and the loop ends.
    const std::int64_t block = std::max<std::int64_t>(1, static_cast<std::int64_t>(most));
    std::size_t k = rank - 1;
    std::int64_t inner = 1; // values of one step of dimension k
    // Stops at dimension 0 even if everything fits, so that there is always a dimension left to
    // step along.
    while (k > 0 && inner * count[k] <= block)
        inner *= count[k--];
    const std::int64_t step = std::max<std::int64_t>(1, block / inner);
    std::vector<int32> pos = start, edge = count;
    std::fill(edge.begin(), edge.begin() + static_cast<std::ptrdiff_t>(k), 1);
    for (;;) {
        for (std::int64_t done = 0; done < count[k]; done += edge[k]) {
            // The last step is cut to what remains; the loop then advances by this same edge.
            edge[k] = static_cast<int32>(std::min<std::int64_t>(step, count[k] - done));
            pos[k] = static_cast<int32>(start[k] + done);
            each(pos, edge);
        }
        // The next index of the dimensions before k.
        if (!next_index(pos, start, count, k))
            return;
    }
}

void check_json_positions(const std::vector<int32> &count, const std::string &what)
{
    std::int64_t values = 1;
    bool over = false;
    // After an overflow the product is meaningless, so the short circuit stops multiplying and the
    // message gives a bound instead of a number.
    for (int32 c : count)
        over = over || __builtin_mul_overflow(values, std::int64_t(c), &values);
    if (over || values > json_positions_ceiling)
        throw usage_error("a slab of " + (over ? std::string("more than 2^63") : std::to_string(values)) +
                          " values of " + what + " is more than one JSON document takes with positions (" +
                          std::to_string(json_positions_ceiling) +
                          " values): ask for less with --start and --count, or leave out --json (lines are "
                          "written in bounded blocks)");
}

#if HDFUTIL_WITH_EOS

// Gathers each object that has the field, narrowed to `in` if given, then prefers the one whose
// name leads a Vgroup path of the dataset. Swaths are gathered before grids, which settles the
// fallback to the first. Returns nothing if no object has the field.
std::optional<eos_holder> eos_holder_of(const hu::eos_description &d, const std::string &field,
                                        const std::vector<std::string> &vgroup_paths, const std::string &in)
{
    std::vector<eos_holder> holders;
    auto add = [&](const std::string &object, const char *kind, const std::vector<hu::eos_field> &fields) {
        if (!in.empty() && object != in)
            return;
        for (const hu::eos_field &f : fields)
            if (f.name == field) {
                holders.push_back({kind, object, f});
                return;
            }
    };
    for (const hu::eos_swath &s : d.swaths) {
        add(s.name, "swath", s.data_fields);
        add(s.name, "swath", s.geo_fields);
    }
    for (const hu::eos_grid &g : d.grids)
        add(g.name, "grid", g.data_fields);
    if (holders.empty())
        return std::nullopt;
    // The slash belongs to the comparison: without it an object named Swath1 would also claim
    // paths under Swath10.
    for (const eos_holder &h : holders)
        if (std::any_of(vgroup_paths.begin(), vgroup_paths.end(),
                        [&](const std::string &p) { return p.rfind(h.object + "/", 0) == 0; }))
            return h;
    return holders.front();
}

#endif

position_source position_source_of(const std::string &path, const std::string &field,
                                   const std::vector<std::string> &vgroup_paths)
{
#if HDFUTIL_WITH_EOS
    std::optional<eos_holder> h = eos_holder_of(hu::eos_describe(path), field, vgroup_paths);
    // An empty object name means no swath or grid was found to hold the field; scan handling keeps
    // the structure's default.
    return {field, h ? h->object : std::string()};
#else
    (void)path, (void)vgroup_paths;
    return {field, std::string()};
#endif
}

// Both geo and dump --geo get positions here, so a field without geolocation is reported as not
// found in either.
slab_positions positions_of(const std::string &path, const position_source &source, const std::vector<int32> &start,
                            const std::vector<int32> &count)
{
#if HDFUTIL_WITH_EOS
    try {
        hu::eos_geolocation g =
            hu::eos_geolocate(path, source.field, start, count, source.object, hu::eos_scans::of(source.scan_rows));
        return {std::move(g.lat), std::move(g.lon)};
    } catch (const hu::error &e) {
        rethrow(e);
    }
#else
    (void)path, (void)source, (void)start, (void)count;
    refuse_without_eos("dump --geo");
#endif
}

command geo_command()
{
    return {"geo", "latitude and longitude of every value of an HDF-EOS2 swath or grid field", [](CLI::App &sub) {
                // Shared because the parser writes into these options after this function has
                // returned, and the returned callback reads them later still.
                auto o = std::make_shared<geo_options>();
                sub.add_option("FIELD", o->field,
                               "swath or grid field, e.g. Water_Vapor_Near_Infrared, or its dataset as #N or "
                               "VGROUP/.../NAME")
                    ->required();
                o->slab.bind(sub, true);
                sub.add_option("--in", o->in, "the swath or grid that holds FIELD (default: the one whose Vgroup holds its dataset)");
                sub.add_flag("--json", o->json, "one JSON document: lat and lon as nested arrays shaped like the slab");
                auto rows = sub.add_option("--scan-rows", o->scan_rows,
                                           "a swath field's rows come in scans of N rows each: interpolate within "
                                           "each scan only (default: as the file's Number_of_Instrument_Scans says)");
                rows->type_name("N");
                sub.add_flag("--no-scans", o->no_scans,
                             "interpolate a swath field's rows across scans, through the dimension maps alone")
                    ->excludes(rows);
                return [o](const std::string &file) {
                    // Tested before run_geo, so a bad N is refused without opening the file.
                    if (o->scan_rows && *o->scan_rows <= 0)
                        throw hu::error("--scan-rows " + std::to_string(*o->scan_rows) +
                                            ": a scan holds a positive number of rows (--no-scans interpolates "
                                            "across scans)",
                                        hu::hdf_fail, hu::error::reason::not_found);
                    return run_geo(file, *o);
                };
            }};
}

} // namespace hdfutil
