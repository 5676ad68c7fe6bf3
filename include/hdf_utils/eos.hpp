// HDF-EOS2 swaths, grids and points, and the geolocation of their fields:
// the C++ layer of the optional component (link hdf_utils::hdf_utils_eos).
// Not part of the hdf_utils.hpp umbrella, whose programs need HDF4 alone.
#ifndef HDF_UTILS_EOS_HPP
#define HDF_UTILS_EOS_HPP

#include <hdf_utils_eos.h>
#include <hdf_utils/error.hpp>

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

struct eos_dimension {
    std::string name;
    int32 size = 0;
};

// Data index d lies at geolocation index (d - offset) / increment.
struct eos_dimension_map {
    std::string geo, data;
    int32 offset = 0, increment = 0;
    std::optional<std::string> problem; // why geolocation cannot use it
};

struct eos_index_map {
    std::string geo, data;
    std::vector<int32> index; // the data index of each geolocation index
    std::optional<std::string> problem;
};

struct eos_field {
    std::string name;
    std::vector<std::string> dims; // none for a point field
    std::vector<int32> sizes;      // a point field: its order
    int32 number_type = 0;
    std::optional<double> fill;
    std::optional<std::string> problem;
};

struct eos_projection {
    int32 code = -1;
    std::optional<std::string> name; // none for a code HDF-EOS2 does not know
    int32 zone = 0, sphere = 0;
    std::array<double, 13> parameters{};
};

struct eos_swath {
    std::string name;
    std::vector<eos_dimension> dimensions;
    std::vector<eos_dimension_map> dimension_maps;
    std::vector<eos_index_map> index_maps;
    std::vector<eos_field> geo_fields, data_fields;
    std::optional<std::string> problem;
};

struct eos_grid {
    std::string name;
    int32 x_size = 0, y_size = 0;
    eos_projection projection;
    // As HDF-EOS2 keeps them: metres, or packed DMS for GCTP_GEO.
    std::array<double, 2> upper_left{}, lower_right{};
    int32 origin = -1;             // 0 upper left .. 3 lower right
    int32 pixel_registration = -1; // 0 centre, 1 corner
    std::vector<eos_dimension> dimensions;
    std::vector<eos_field> data_fields;
    std::optional<std::string> problem;
};

struct eos_level {
    std::string name;
    int32 records = 0;
    std::vector<eos_field> fields;
    std::optional<std::string> problem;
};

struct eos_point {
    std::string name;
    std::vector<eos_level> levels;
    std::optional<std::string> problem;
};

struct eos_description {
    std::vector<eos_swath> swaths;
    std::vector<eos_grid> grids;
    std::vector<eos_point> points;
};

// A CF grid-mapping attribute: numbers, or text when numbers is empty.
struct eos_cf_attribute {
    std::string name;
    std::vector<double> numbers;
    std::string text;
};

// A grid's coordinate reference system: a PROJ string, WKT2 (2019), and
// the CF grid-mapping attributes (see hdfu_eos_grid_crs).
struct eos_crs {
    std::string proj;
    std::string wkt;
    std::vector<eos_cf_attribute> cf;
};

// How a swath's rows group into scans for geolocation (see
// hdfu_eos_geolocate_scans): none, as the file says, or `rows` a scan.
struct eos_scans {
    int32 rows = HDFU_EOS_NO_SCANS;

    static eos_scans none() { return {HDFU_EOS_NO_SCANS}; }
    static eos_scans from_file() { return {HDFU_EOS_SCANS_FROM_FILE}; }
    static eos_scans of(int32 rows) { return {rows}; }
};

// Latitudes and longitudes of a slab, in its row-major order.
struct eos_geolocation {
    std::vector<int32> start, count;
    std::vector<double> lat, lon;
};

namespace detail {

inline std::optional<std::string> problem_of(const char *p)
{
    return p ? std::optional<std::string>(p) : std::nullopt;
}

inline std::vector<eos_dimension> dimensions_of(const hdfu_eos_dimension *d, int32 n)
{
    std::vector<eos_dimension> out;
    for (int32 i = 0; i < n; ++i)
        out.push_back({d[i].name, d[i].size});
    return out;
}

inline std::vector<eos_field> fields_of(const hdfu_eos_field *f, int32 n)
{
    std::vector<eos_field> out;
    for (int32 i = 0; i < n; ++i) {
        eos_field e;
        e.name = f[i].name;
        for (int32 k = 0; f[i].dims && k < f[i].rank; ++k)
            e.dims.emplace_back(f[i].dims[k]);
        e.sizes.assign(f[i].sizes, f[i].sizes + f[i].rank);
        e.number_type = f[i].number_type;
        if (f[i].has_fill)
            e.fill = f[i].fill;
        e.problem = problem_of(f[i].problem);
        out.push_back(std::move(e));
    }
    return out;
}

inline error eos_error(int status, const std::string &why)
{
    error::reason r = status == HDFU_EOS_NOT_FOUND          ? error::reason::not_found
                      : status == HDF_BAD_REQUEST           ? error::reason::bad_request
                      : status == HDFU_EOS_NO_GEOLOCATION   ? error::reason::no_geolocation
                                                            : error::reason::call_failed;
    return error(why, status, r);
}

} // namespace detail

// Every swath, grid and point of the file as HDF-EOS2 reads it; what it
// cannot read of one object is that object's problem, and the rest is
// still there. A file HDF4 cannot open throws cannot_open.
inline eos_description eos_describe(const std::string &path)
{
    hdfu_eos_file *raw = nullptr;
    char why[512] = "";
    int status = hdfu_eos_describe(path.c_str(), &raw, why, sizeof why);
    if (status != 0)
        throw error(why, status, status == HDF_CALL_FAILED ? error::reason::cannot_open : error::reason::bad_request);
    std::unique_ptr<hdfu_eos_file, void (*)(hdfu_eos_file *)> file(raw, hdfu_eos_free);
    eos_description d;
    for (int32 i = 0; i < file->nswaths; ++i) {
        const hdfu_eos_swath &s = file->swaths[i];
        eos_swath e;
        e.name = s.name;
        e.dimensions = detail::dimensions_of(s.dims, s.ndims);
        for (int32 k = 0; k < s.nmaps; ++k)
            e.dimension_maps.push_back({s.maps[k].geo, s.maps[k].data, s.maps[k].offset, s.maps[k].increment,
                                        detail::problem_of(s.maps[k].problem)});
        for (int32 k = 0; k < s.nindex_maps; ++k) {
            const hdfu_eos_index_map &m = s.index_maps[k];
            e.index_maps.push_back({m.geo, m.data,
                                    m.index ? std::vector<int32>(m.index, m.index + m.count) : std::vector<int32>(),
                                    detail::problem_of(m.problem)});
        }
        e.geo_fields = detail::fields_of(s.geo_fields, s.ngeo_fields);
        e.data_fields = detail::fields_of(s.data_fields, s.ndata_fields);
        e.problem = detail::problem_of(s.problem);
        d.swaths.push_back(std::move(e));
    }
    for (int32 i = 0; i < file->ngrids; ++i) {
        const hdfu_eos_grid &g = file->grids[i];
        eos_grid e;
        e.name = g.name;
        e.x_size = g.x_size;
        e.y_size = g.y_size;
        e.projection.code = g.projection;
        if (g.projection_name)
            e.projection.name = g.projection_name;
        e.projection.zone = g.zone;
        e.projection.sphere = g.sphere;
        for (std::size_t k = 0; k < e.projection.parameters.size(); ++k)
            e.projection.parameters[k] = g.parameters[k];
        e.upper_left = {g.upper_left[0], g.upper_left[1]};
        e.lower_right = {g.lower_right[0], g.lower_right[1]};
        e.origin = g.origin;
        e.pixel_registration = g.pixel_registration;
        e.dimensions = detail::dimensions_of(g.dims, g.ndims);
        e.data_fields = detail::fields_of(g.fields, g.nfields);
        e.problem = detail::problem_of(g.problem);
        d.grids.push_back(std::move(e));
    }
    for (int32 i = 0; i < file->npoints; ++i) {
        const hdfu_eos_point &p = file->points[i];
        eos_point e;
        e.name = p.name;
        for (int32 k = 0; k < p.nlevels; ++k) {
            const hdfu_eos_level &l = p.levels[k];
            e.levels.push_back({l.name, l.records, detail::fields_of(l.fields, l.nfields), detail::problem_of(l.problem)});
        }
        e.problem = detail::problem_of(p.problem);
        d.points.push_back(std::move(e));
    }
    return d;
}

// The coordinate reference system of the grid's projection. Throws
// bad_request naming the projection when PROJ has no mapping for it, and
// call_failed when PROJ refuses the definition.
inline eos_crs eos_grid_crs(const eos_grid &grid)
{
    hdfu_eos_crs *raw = nullptr;
    char why[512] = "";
    const eos_projection &p = grid.projection;
    int status = hdfu_eos_grid_crs(p.code, p.zone, p.sphere, p.parameters.data(), &raw, why, sizeof why);
    if (status != 0)
        throw detail::eos_error(status, "grid " + detail::quoted(grid.name) + ": " + why);
    std::unique_ptr<hdfu_eos_crs, void (*)(hdfu_eos_crs *)> crs(raw, hdfu_eos_crs_free);
    eos_crs out{crs->proj, crs->wkt, {}};
    for (int32 i = 0; i < crs->ncf; ++i) {
        const hdfu_eos_cf_attribute &a = crs->cf[i];
        out.cf.push_back({a.name, std::vector<double>(a.numbers, a.numbers + a.count),
                          a.count == 0 && a.text ? a.text : ""});
    }
    return out;
}

// Latitude and longitude of every value of a slab of `field` (see
// hdfu_eos_geolocate), in the swath or grid `object`, or the first that
// holds the field when `object` is empty; a swath's rows interpolated
// scan by scan as `scans` says (hdfu_eos_geolocate_scans). Throws
// not_found, bad_request (a slab beyond the field, scans of a grid),
// no_geolocation (also rows a scan that do not fit), or call_failed.
inline eos_geolocation eos_geolocate(const std::string &path, const std::string &field,
                                     const std::vector<int32> &start, const std::vector<int32> &count,
                                     const std::string &object = std::string(), eos_scans scans = eos_scans::none())
{
    if (start.size() != count.size() || start.empty())
        throw error("geolocation of " + detail::quoted(field) + " needs one start and one count per dimension",
                    HDF_BAD_REQUEST, error::reason::bad_request);
    std::size_t n = 1;
    for (int32 c : count) {
        const std::size_t k = c > 0 ? static_cast<std::size_t>(c) : 0;
        if (k != 0 && n > std::numeric_limits<std::size_t>::max() / 2 / sizeof(double) / k)
            throw error("geolocation of " + detail::quoted(field) + ": a slab of more values than memory can hold",
                        HDF_BAD_REQUEST, error::reason::bad_request);
        n *= k;
    }
    eos_geolocation g{start, count, std::vector<double>(n), std::vector<double>(n)};
    // A slab without values is still checked against the field; the C
    // routine takes no null result even then.
    double none[2];
    char why[512] = "";
    int status = hdfu_eos_geolocate_scans(path.c_str(), object.empty() ? nullptr : object.c_str(), field.c_str(),
                                          static_cast<int32>(start.size()), start.data(), count.data(), scans.rows,
                                          n ? g.lat.data() : &none[0], n ? g.lon.data() : &none[1], why,
                                          sizeof why);
    if (status != 0)
        throw detail::eos_error(status, why);
    return g;
}

} // namespace hdf_utils

#endif
