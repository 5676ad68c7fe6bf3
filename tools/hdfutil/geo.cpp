// geo: the latitude and longitude of every value of a slab of an HDF-EOS2
// swath or grid field; and the positions dump --geo adds to its values.
#include <memory>
#include <optional>

#include "command.h"
#include "text.h"

#if HDFUTIL_WITH_EOS
#include <hdf_utils/eos.hpp>
#endif

namespace hdfutil {

namespace {

// The slab texts stay unparsed here, since their length can be checked only once the field's rank
// is known, in slab_of. Unset means not given: start 0 and a count up to the end.
struct geo_options {
    std::string field;
    std::string in; // the swath or grid; empty: the first holding the field
    std::optional<std::string> start, count;
    bool json = false;
};

#if HDFUTIL_WITH_EOS

// A field without usable positions is a named thing that is not there.
[[noreturn]] void rethrow(const hu::error &e)
{
    // Only the reason changes; the message and the status pass through as they came.
    if (e.why() == hu::error::reason::no_geolocation)
        throw hu::error(e.what(), e.status(), hu::error::reason::not_found);
    throw e;
}

struct found_field {
    std::string object;   // swath or grid
    std::string kind;     // "swath" or "grid"
    std::vector<int32> sizes;
};

// The swath or grid that holds `field` (or the one named `in`), with the
// field's sizes.
found_field find_field(const std::string &path, const std::string &field, const std::string &in)
{
    const hu::eos_description d = hu::eos_describe(path);
    auto from = [&](const std::string &name, const char *kind, const std::vector<hu::eos_field> &fields)
        -> std::optional<found_field> {
        // Skipped before its fields are looked at, so a problem field of the same name in another
        // object cannot stop a run that names its object with --in.
        if (!in.empty() && name != in)
            return std::nullopt;
        for (const hu::eos_field &f : fields)
            if (f.name == field) {
                // A match with a problem ends the search at once; a usable field of the same name
                // in a later object is reached only through --in.
                if (f.problem)
                    throw hu::error(std::string(kind) + " " + shown(name) + " of " + shown(path) + ": " + *f.problem,
                                    hu::hdf_fail, hu::error::reason::not_found);
                return found_field{name, kind, f.sizes};
            }
        return std::nullopt;
    };
    // The order decides which object wins when several hold the field: swaths before grids, and
    // within a swath data_fields before geo_fields.
    for (const hu::eos_swath &s : d.swaths)
        for (const auto *fields : {&s.data_fields, &s.geo_fields})
            if (auto f = from(s.name, "swath", *fields))
                return *f;
    for (const hu::eos_grid &g : d.grids)
        if (auto f = from(g.name, "grid", g.data_fields))
            return *f;
    throw hu::error("field \"" + field + "\" not found in " +
                        (in.empty() ? std::string("any swath or grid") : "swath or grid \"" + in + "\"") + " of " +
                        shown(path),
                    hu::hdf_fail, hu::error::reason::not_found);
}

// The slab asked for, checked against the field's sizes.
void slab_of(const geo_options &o, const std::vector<int32> &sizes, std::vector<int32> *start,
             std::vector<int32> *count)
{
    const std::size_t rank = sizes.size();
    const std::string of = "field \"" + o.field + "\"";
    std::vector<std::int64_t> s = o.start ? index_list("--start", *o.start) : std::vector<std::int64_t>(rank, 0);
    std::vector<std::int64_t> c;
    if (o.count)
        c = index_list("--count", *o.count);
    // Has to come before the loop, which indexes both lists by dimension. Without --count, c is
    // still empty here and is filled below.
    if (s.size() != rank || (o.count && c.size() != rank))
        throw usage_error(of + " has rank " + std::to_string(rank) + ": --start and --count need " +
                          std::to_string(rank) + " numbers each");
    for (std::size_t i = 0; i < rank; ++i) {
        // Size 10 and start 4 give 6. With start 12 the difference of -2 is raised to 0, and the
        // check below then refuses the start itself.
        if (!o.count)
            c.push_back(std::max<std::int64_t>(0, sizes[i] - s[i]));
        // A start equal to the size passes with count 0, an empty slab. Comparing the count with
        // size minus start, not start plus count with the size, keeps a huge count from
        // overflowing a sum.
        if (s[i] > sizes[i] || c[i] > sizes[i] - s[i])
            throw usage_error("--start " + std::to_string(s[i]) + " --count " + std::to_string(c[i]) +
                              " lies beyond dimension " + std::to_string(i) + " (size " + std::to_string(sizes[i]) +
                              ") of " + of);
        // Neither value exceeds an int32 size any more. The results are appended, so the caller
        // must pass empty vectors.
        start->push_back(static_cast<int32>(s[i]));
        count->push_back(static_cast<int32>(c[i]));
    }
}

// Builds one array level per dimension, the last dimension running fastest. The whole recursion
// shares `at`, which moves on by one per number: count {2, 3} gives two inner arrays, from
// flat[0..2] and flat[3..5]. A dimension of count 0 gives an empty array.
json nested(const std::vector<int32> &count, std::size_t dim, const std::vector<double> &flat, std::size_t &at)
{
    json level = json::array();
    for (int32 i = 0; i < count[dim]; ++i)
        level.push_back(dim + 1 == count.size() ? number_json(flat[at++]) : nested(count, dim + 1, flat, at));
    return level;
}

int run_geo(const std::string &path, const geo_options &o)
{
    check_file(path);
    const found_field f = find_field(path, o.field, o.in);
    std::vector<int32> start, count;
    slab_of(o, f.sizes, &start, &count);
    hu::eos_geolocation g;
    try {
        // Passing f.object ties the positions to the object whose sizes the slab was checked
        // against.
        g = hu::eos_geolocate(path, o.field, start, count, f.object);
    } catch (const hu::error &e) {
        rethrow(e);
    }
    if (o.json) {
        std::size_t a = 0, b = 0;
        print_json({{"file", utf8_escaped(path)},
                    {"field", utf8_escaped(o.field)},
                    {f.kind, utf8_escaped(f.object)},
                    {"start", start},
                    {"count", count},
                    {"lat", nested(count, 0, g.lat, a)},
                    {"lon", nested(count, 0, g.lon, b)}});
        return 0;
    }
    // One line per value: its indices, then latitude and longitude.
    std::vector<int32> idx = start;
    std::string text;
    for (std::size_t e = 0; e < g.lat.size(); ++e) {
        for (int32 i : idx)
            text += std::to_string(i) + " ";
        text += number_text(g.lat[e]) + " " + number_text(g.lon[e]) + "\n";
        // Steps the indices like an odometer: start 0,10 with count 2,2 prints 0 10, 0 11, 1 10, 1
        // 11. An index that reaches its end goes back to its start and carries into the dimension
        // before it. The order must match that of the values in g.
        for (std::size_t d = idx.size(); d-- > 0;) {
            if (++idx[d] < start[d] + count[d])
                break;
            idx[d] = start[d];
        }
        if (text.size() >= out_chunk) {
            put(text);
            text.clear();
        }
    }
    put(text);
    return 0;
}

#else

int run_geo(const std::string &, const geo_options &)
{
    throw usage_error("this hdfutil was built without HDF-EOS2 (install libhdfeos-dev and libgctp-dev and "
                      "build again)");
}

#endif

} // namespace

// Unlike run_geo, this names no swath or grid and checks no sizes first: start and count go to the
// library as the caller gave them.
slab_positions positions_of(const std::string &path, const std::string &field, const std::vector<int32> &start,
                            const std::vector<int32> &count)
{
#if HDFUTIL_WITH_EOS
    try {
        hu::eos_geolocation g = hu::eos_geolocate(path, field, start, count);
        return {std::move(g.lat), std::move(g.lon)};
    } catch (const hu::error &e) {
        rethrow(e);
    }
#else
    (void)path, (void)field, (void)start, (void)count;
    throw usage_error("dump --geo needs an hdfutil built with HDF-EOS2 (install libhdfeos-dev and libgctp-dev "
                      "and build again)");
#endif
}

command geo_command()
{
    return {"geo", "latitude and longitude of every value of an HDF-EOS2 swath or grid field", [](CLI::App &sub) {
                // CLI11 writes into these while parsing, after this function has returned, so they
                // live on the heap and the returned function keeps them alive.
                auto o = std::make_shared<geo_options>();
                auto text = std::make_shared<std::pair<std::string, std::string>>();
                sub.add_option("FIELD", o->field, "swath or grid field, e.g. Water_Vapor_Near_Infrared")->required();
                CLI::Option *start =
                    sub.add_option("--start", text->first, "first index in each dimension, e.g. 0,10");
                CLI::Option *count = sub.add_option("--count", text->second,
                                                    "values in each dimension (default: to the end)");
                sub.add_option("--in", o->in, "the swath or grid that holds FIELD (default: the first that does)");
                sub.add_flag("--json", o->json, "one JSON document: lat and lon as nested arrays shaped like the slab");
                return [o, text, start, count](const std::string &file) {
                    // Asked only at run time, when parsing is done. An option given with an empty
                    // value still counts as given. The option pointers belong to the CLI11 app,
                    // which must still exist here.
                    o->start = start->count() > 0 ? std::optional(text->first) : std::nullopt;
                    o->count = count->count() > 0 ? std::optional(text->second) : std::nullopt;
                    return run_geo(file, *o);
                };
            }};
}

} // namespace hdfutil
