// png --geo: the latitude and longitude of the drawn area's corners.
#include "png_parts.h"
#include "physical.h"
#include "positions.h"
#include "text.h"
#include "without_eos.h"

#if HDFUTIL_WITH_EOS
#include <hdf_utils/eos.hpp>
#endif

namespace hdfutil::drawing {

std::string position_text(const corner &c)
{
    return std::isfinite(c.lat) && std::isfinite(c.lon) ? number_text(c.lat) + " " + number_text(c.lon) : "unknown";
}

namespace {

json position_json(const corner &c)
{
    return std::isfinite(c.lat) && std::isfinite(c.lon) ? json::array({c.lat, c.lon}) : json(nullptr);
}

} // namespace

#if HDFUTIL_WITH_EOS

// The positions of the values at the drawn area's corners, at the data's
// own resolution (the first and last index of each drawn dimension, the
// further ones at their slice index), whatever the reduction: the corners
// of the picture's corner pixels, not their block means. Found or not,
// nothing is written yet: a field without positions fails before the
// output is opened.
//
// The swath or grid is position_source's (command.h): the one whose
// Vgroup holds the dataset drawn.
geolocation geolocate_corners(const std::string &path, const field &g, const std::string &name,
                              const std::string &where, const std::vector<std::string> &vgroup_paths)
{
    load_eos();
    const std::string none = where + " has no geolocation for --geo: ";
    geolocation out;
    const std::optional<eos_holder> chosen = eos_holder_of(hu::eos_describe(path), name, vgroup_paths);
    if (!chosen)
        throw hu::error(none + "it is no field of an HDF-EOS2 swath or grid (png --geo takes one of those; "
                               "hdfutil eos lists them)",
                        hu::hdf_fail, hu::error::reason::not_found);
    if (chosen->field.problem)
        throw hu::error(none + chosen->kind + " " + shown(chosen->object) + ": " + *chosen->field.problem,
                        hu::hdf_fail, hu::error::reason::not_found);
    out.kind = chosen->kind;
    out.object = chosen->object;
    std::vector<int32> start(g.index), count(g.index.size(), 1);
    for (corner &c : out.corners) {
        start[std::size_t(g.row_dim)] = c.last_row ? g.rows - 1 : 0;
        start[std::size_t(g.col_dim)] = c.last_col ? g.cols - 1 : 0;
        try {
            // Scan by scan as the file says, as geo and dump --geo place them.
            const hu::eos_geolocation at =
                hu::eos_geolocate(path, name, start, count, out.object, hu::eos_scans::from_file());
            c.lat = at.lat.at(0);
            c.lon = at.lon.at(0);
        } catch (const hu::error &e) {
            // Positions that cannot be computed are a field's that is not
            // there (status 1, as geo says); a file that fails stays one.
            const bool missing = e.not_found() || e.why() == hu::error::reason::no_geolocation;
            throw hu::error(none + e.what(), e.status(), missing ? hu::error::reason::not_found : e.why());
        }
    }
    return out;
}

#else

geolocation geolocate_corners(const std::string &, const field &, const std::string &, const std::string &,
                              const std::vector<std::string> &)
{
    refuse_without_eos("png --geo");
}

#endif

// {"swath": NAME, "corners": {"upper_left": [lat, lon], ...}}; null
// without --geo.
json geo_json(const std::optional<geolocation> &geo)
{
    if (!geo)
        return nullptr;
    json corners = json::object();
    for (const corner &c : geo->corners)
        corners[c.name] = position_json(c);
    return {{geo->kind, utf8_escaped(geo->object)}, {"corners", corners}};
}

std::string geo_text(const std::optional<geolocation> &geo)
{
    if (!geo)
        return std::string();
    std::string s = "geolocation " + geo->kind + " " + shown(geo->object) + "\n";
    for (const corner &c : geo->corners)
        s += std::string("corner ") + c.name + " " + position_text(c) + "\n";
    return s;
}

} // namespace hdfutil::drawing
