// HDF-EOS2 swaths and grids, beside their fields (written by the datasets
// part in their Vgroups' groups): each swath field's latitude and
// longitude at its own resolution, through the dimension maps as geo
// computes them, written once per resolution and named in the field's
// coordinates attribute; each grid's projected x and y (pixel centres) as
// coordinate variables, and its grid mapping.
#include "eos_objects.h"

#include <hdf_utils/eos.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "grid_crs.h"
#include "../eos/pixel_offset.h"

namespace hdf_utils::convert_detail {

namespace {

// The written variable of each dataset by its Vgroup path.
std::map<std::string, const written_variable *> by_path(const context &c)
{
    std::map<std::string, const written_variable *> out;
    for (const dataset_entry &d : c.cat.datasets) {
        auto w = c.written.find(d.ref);
        if (w == c.written.end())
            continue;
        for (const std::string &p : c.cat.paths_of({DFTAG_NDG, d.ref}))
            out.emplace(p, &w->second);
    }
    return out;
}

var_layout rows_layout(const context &c, const std::vector<std::size_t> &sizes, std::size_t element)
{
    var_layout l;
    l.chunks = sizes;
    for (std::size_t &s : l.chunks)
        s = std::max<std::size_t>(s, 1);
    std::size_t row = element;
    for (std::size_t i = 1; i < sizes.size(); ++i)
        row *= std::max<std::size_t>(sizes[i], 1);
    l.chunks[0] = std::clamp<std::size_t>(default_chunk_bytes / row, 1, l.chunks[0]);
    l.deflate = c.options.no_compress ? 0 : std::clamp(c.options.deflate, 0, 9);
    std::size_t bytes = element;
    for (std::size_t s : sizes)
        bytes *= s;
    return fitted(l, bytes);
}

void put_cf(context &c, sink::group g, sink::var v, const std::string &name, const std::string &text)
{
    c.put_text(g, v, name, text);
}

// ---- swaths ---------------------------------------------------------------

// The field dimensions that geolocation follows: those of the geolocation
// fields, and those tied to them by a dimension or index map.
std::set<std::string> geolocated_dimensions(const eos_swath &s)
{
    std::set<std::string> out;
    for (const eos_field &g : s.geo_fields)
        if (g.name == "Latitude" || g.name == "Longitude")
            out.insert(g.dims.begin(), g.dims.end());
    for (const eos_dimension_map &m : s.dimension_maps)
        if (!m.problem && out.count(m.geo))
            out.insert(m.data);
    for (const eos_index_map &m : s.index_maps)
        if (!m.problem && out.count(m.geo))
            out.insert(m.data);
    return out;
}

struct resolution {
    sink::group group;
    std::vector<std::string> dims; // netCDF names of the two geolocated dimensions
    bool operator<(const resolution &o) const { return group != o.group ? group < o.group : dims < o.dims; }
};

// Latitude and longitude of one field's resolution, row by row through
// eos_geolocate on the field, other dimensions at their first index.
// They are stored in the number type of the swath's own Latitude field
// (float32 for MODIS): positions interpolated from float32 ones carry no
// more precision than the source gives, and as float64 they would double
// the output. Only a float64 source, or one of another type, gives float64.
out_type positions_type(const eos_swath &s)
{
    for (const eos_field &g : s.geo_fields)
        if (g.name == "Latitude")
            return detail::base_type(g.number_type) == DFNT_FLOAT32 ? out_type::f32 : out_type::f64;
    return out_type::f64;
}

// The swath's own Longitude and Latitude, where they are at the field's
// resolution (the same two dimensions, sorted in `dims`) and beside it, as
// they are whenever the swath's group holds its fields (and with --flat):
// a coordinates attribute names variables a CF reader finds from the
// field's group. Where they are elsewhere (a field reached first through
// another Vgroup) they are written again beside the field.
std::optional<std::string> stored_positions(const eos_swath &s,
                                            const std::map<std::string, const written_variable *> &paths,
                                            const written_variable &w, const std::vector<std::string> &dims)
{
    auto lat = paths.find(s.name + "/Geolocation Fields/Latitude");
    auto lon = paths.find(s.name + "/Geolocation Fields/Longitude");
    if (lat == paths.end() || lon == paths.end() || lat->second->group != w.group ||
        lon->second->group != w.group)
        return std::nullopt;
    for (const written_variable *g : {lat->second, lon->second}) {
        std::vector<std::string> own = g->dims;
        std::sort(own.begin(), own.end());
        if (own != dims)
            return std::nullopt;
    }
    return lon->second->name + " " + lat->second->name;
}

std::pair<std::string, std::string> write_positions(context &c, const eos_swath &s, const eos_field &f,
                                                    const written_variable &w, const std::vector<std::size_t> &at,
                                                    bool first)
{
    const std::vector<std::string> dims{w.dims[at[0]], w.dims[at[1]]};
    const std::vector<std::size_t> sizes{w.sizes[at[0]], w.sizes[at[1]]};
    const std::string suffix = first ? "" : "_" + dims[0] + "_" + dims[1];
    const out_type type = positions_type(s);
    const bool single = type == out_type::f32;
    var_layout layout = rows_layout(c, sizes, size_of(type));
    // Positions vary smoothly: their high bytes, shuffled together, deflate
    // to a fraction of what the interleaved doubles do.
    layout.shuffle = layout.deflate > 0;
    const std::string lat = c.names.take(w.group, "latitude" + suffix), lon = c.names.take(w.group, "longitude" + suffix);
    const sink::var vlat = c.out.add_variable(w.group, lat, type, dims, layout);
    const sink::var vlon = c.out.add_variable(w.group, lon, type, dims, layout);
    put_cf(c, w.group, vlat, "standard_name", "latitude");
    put_cf(c, w.group, vlat, "units", "degrees_north");
    put_cf(c, w.group, vlon, "standard_name", "longitude");
    put_cf(c, w.group, vlon, "units", "degrees_east");
    const std::size_t chunk = layout.chunks.empty() ? std::max<std::size_t>(sizes[0], 1) : layout.chunks[0];
    const std::size_t rows = std::max<std::size_t>(
        chunk, slab_bytes / 2 / sizeof(double) / std::max<std::size_t>(sizes[1], 1) / chunk * chunk);
    for (std::size_t first_row = 0; first_row < sizes[0]; first_row += rows) {
        const std::size_t n = std::min(rows, sizes[0] - first_row);
        std::vector<int32> start(w.sizes.size(), 0), count(w.sizes.size(), 1);
        start[at[0]] = static_cast<int32>(first_row);
        count[at[0]] = static_cast<int32>(n);
        count[at[1]] = static_cast<int32>(sizes[1]);
        eos_geolocation g = eos_geolocate(c.source, f.name, start, count, s.name, eos_scans::from_file());
        if (at[0] > at[1]) { // the field runs across, then along: rows of the output run along
            std::vector<double> lat_t(g.lat.size()), lon_t(g.lon.size());
            for (std::size_t i = 0; i < sizes[1]; ++i)
                for (std::size_t j = 0; j < n; ++j) {
                    lat_t[j * sizes[1] + i] = g.lat[i * n + j];
                    lon_t[j * sizes[1] + i] = g.lon[i * n + j];
                }
            g.lat.swap(lat_t);
            g.lon.swap(lon_t);
        }
        if (single) {
            const std::vector<float> lat_f(g.lat.begin(), g.lat.end()), lon_f(g.lon.begin(), g.lon.end());
            c.out.write(vlat, {first_row, 0}, {n, sizes[1]}, lat_f.data());
            c.out.write(vlon, {first_row, 0}, {n, sizes[1]}, lon_f.data());
        } else {
            c.out.write(vlat, {first_row, 0}, {n, sizes[1]}, g.lat.data());
            c.out.write(vlon, {first_row, 0}, {n, sizes[1]}, g.lon.data());
        }
    }
    return {lat, lon};
}

void convert_swath(context &c, const eos_swath &s, const std::map<std::string, const written_variable *> &paths)
{
    const std::set<std::string> geo = geolocated_dimensions(s);
    std::map<resolution, std::string> written; // the coordinates text of each
    for (const eos_field &f : s.data_fields) {
        auto it = paths.find(s.name + "/Data Fields/" + f.name);
        if (f.problem || it == paths.end())
            continue;
        const written_variable &w = *it->second;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < f.dims.size() && i < w.dims.size(); ++i)
            if (geo.count(f.dims[i]))
                at.push_back(i);
        if (at.size() != 2)
            continue;
        // CF asks of a coordinate only that its dimensions be the field's,
        // in any order: a field across, then along, shares the positions.
        resolution key{w.group, {w.dims[at[0]], w.dims[at[1]]}};
        std::sort(key.dims.begin(), key.dims.end());
        auto known = written.find(key);
        if (known == written.end())
            if (const std::optional<std::string> own = stored_positions(s, paths, w, key.dims))
                known = written.emplace(key, *own).first;
        if (known == written.end()) {
            try {
                const auto [lat, lon] = write_positions(c, s, f, w, at, written.empty());
                known = written.emplace(key, lon + " " + lat).first;
            } catch (const error &x) {
                c.result.warnings.push_back("field \"" + f.name + "\" of swath \"" + s.name + "\" of " + c.source +
                                            " has no coordinates: " + x.what());
                continue;
            }
        }
        c.put_text(w.group, w.var, "coordinates", known->second);
    }
}

// ---- grids ----------------------------------------------------------------

// HDF-EOS2 keeps a geographic grid's corners in packed DMS (DDDMMMSSS.SS).
double degrees_of_dms(double packed)
{
    const double a = std::fabs(packed);
    const double d = std::floor(a / 1e6), m = std::floor((a - d * 1e6) / 1e3), sec = a - d * 1e6 - m * 1e3;
    return std::copysign(d + m / 60 + sec / 3600, packed);
}

// The GCTP definition as attributes of the grid's group, for a grid
// without a CF grid mapping.
void put_gctp(context &c, sink::group g, const eos_grid &gr)
{
    const eos_projection &p = gr.projection;
    if (p.name)
        c.put_text(g, sink::no_var, "hdf4_projection", *p.name);
    const int32 code = p.code, zone = p.zone, sphere = p.sphere;
    c.put(g, sink::no_var, "hdf4_projection_code", out_type::i32, &code, 1);
    c.put(g, sink::no_var, "hdf4_zone", out_type::i32, &zone, 1);
    c.put(g, sink::no_var, "hdf4_sphere", out_type::i32, &sphere, 1);
    c.put(g, sink::no_var, "hdf4_projection_parameters", out_type::f64, p.parameters.data(), p.parameters.size());
    c.put(g, sink::no_var, "hdf4_upper_left", out_type::f64, gr.upper_left.data(), 2);
    c.put(g, sink::no_var, "hdf4_lower_right", out_type::f64, gr.lower_right.data(), 2);
}

// Each pixel's coordinate is where geolocation puts it: its centre, or the
// corner corner registration names.
void put_axis(context &c, const std::string &dim, std::size_t size, double from, double to, double offset,
              bool geographic, bool x, std::set<std::string> &done)
{
    if (!done.insert(dim).second)
        return;
    const std::string name = c.names.take(0, dim);
    if (name != dim)
        return; // another variable holds the name: it could be no coordinate variable
    // Evenly spaced doubles: shuffled, their few changing bytes deflate
    // to little.
    var_layout layout = rows_layout(c, {size}, sizeof(double));
    layout.shuffle = layout.deflate > 0;
    const sink::var v = c.out.add_variable(0, name, out_type::f64, {dim}, layout);
    const char *standard = geographic ? (x ? "longitude" : "latitude")
                                      : (x ? "projection_x_coordinate" : "projection_y_coordinate");
    c.put_text(0, v, "standard_name", standard);
    c.put_text(0, v, "units", geographic ? (x ? "degrees_east" : "degrees_north") : "m");
    c.put_text(0, v, "axis", x ? "X" : "Y");
    std::vector<double> centres(size);
    for (std::size_t i = 0; i < size; ++i)
        centres[i] = from + (static_cast<double>(i) + offset) * (to - from) / static_cast<double>(size);
    if (size > 0)
        c.out.write(v, {0}, {size}, centres.data());
}

void convert_grid(context &c, const eos_grid &gr, const std::map<std::string, const written_variable *> &paths,
                  std::set<std::string> &axes)
{
    const bool geographic = gr.projection.code == 0;
    auto corner = [&](double v) { return geographic ? degrees_of_dms(v) : v; };
    const grid_crs_result crs = grid_crs(gr);
    auto group = c.vgroup_groups.find(gr.name);
    const sink::group grid_group = group == c.vgroup_groups.end() ? 0 : group->second;
    if (!crs.crs) {
        put_gctp(c, grid_group, gr);
        c.result.warnings.push_back("grid \"" + gr.name + "\" of " + c.source + " has no CF grid mapping (" +
                                    crs.why_not + "): its GCTP projection is kept as hdf4_projection attributes");
    }
    std::map<sink::group, std::string> mappings;
    for (const eos_field &f : gr.data_fields) {
        auto it = paths.find(gr.name + "/Data Fields/" + f.name);
        if (f.problem || it == paths.end())
            continue;
        const written_variable &w = *it->second;
        for (std::size_t i = 0; i < f.dims.size() && i < w.dims.size(); ++i) {
            if (f.dims[i] == "XDim")
                put_axis(c, w.dims[i], w.sizes[i], corner(gr.upper_left[0]), corner(gr.lower_right[0]),
                         eos_detail::pixel_offset(gr.origin, gr.pixel_registration, true), geographic, true, axes);
            else if (f.dims[i] == "YDim")
                put_axis(c, w.dims[i], w.sizes[i], corner(gr.upper_left[1]), corner(gr.lower_right[1]),
                         eos_detail::pixel_offset(gr.origin, gr.pixel_registration, false), geographic, false, axes);
        }
        if (!crs.crs)
            continue;
        auto m = mappings.find(w.group);
        if (m == mappings.end()) {
            const std::string name = c.names.take(w.group, "crs");
            const sink::var v = c.out.add_variable(w.group, name, out_type::i32, {}, {});
            for (const eos_cf_attribute &a : crs.crs->cf) {
                if (a.name == "crs_wkt")
                    continue; // written below for every mapping
                if (a.numbers.empty())
                    c.put_text(w.group, v, a.name, a.text);
                else
                    c.put(w.group, v, a.name, out_type::f64, a.numbers.data(), a.numbers.size());
            }
            c.put_text(w.group, v, "crs_wkt", crs.crs->wkt);
            const int32 zero = 0;
            c.out.write(v, {}, {}, &zero);
            m = mappings.emplace(w.group, name).first;
        }
        c.put_text(w.group, w.var, "grid_mapping", m->second);
    }
}

} // namespace

void convert_eos(context &c, const sd_file &sd)
{
    if (!sd.find_attribute("StructMetadata.0"))
        return;
    eos_description d;
    try {
        d = eos_describe(c.source);
    } catch (const error &x) {
        c.result.warnings.push_back("the HDF-EOS structure of " + c.source + " cannot be read, so its swaths and grids "
                                    "are converted as plain groups: " + x.what());
        return;
    }
    const auto paths = by_path(c);
    for (const eos_swath &s : d.swaths)
        if (!s.problem)
            convert_swath(c, s, paths);
    std::set<std::string> axes;
    for (const eos_grid &g : d.grids)
        if (!g.problem)
            convert_grid(c, g, paths, axes);
}

} // namespace hdf_utils::convert_detail
