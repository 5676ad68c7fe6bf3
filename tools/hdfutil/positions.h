// The slabs and positions dump, geo and png share: --start and --count
// lists, a slab in blocks, and the latitude and longitude of an HDF-EOS2
// field's values.
#ifndef HDFUTIL_POSITIONS_H
#define HDFUTIL_POSITIONS_H

#include <hdf_utils/dataset.hpp>
#include <hdf_utils/sd_file.hpp>

#if HDFUTIL_WITH_EOS
#include <hdf_utils/eos.hpp>
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hdfutil {

namespace hu = hdf_utils;

// The Vgroup paths of a dataset, as ls names them ("GRID/Data Fields/NAME").
std::vector<std::string> dataset_paths(const hu::sd_file &f, const hu::dataset &d);

// The sub-slabs of a slab, in its row-major order, of at most `most`
// values each: whole trailing dimensions from some dimension k on, a run
// of dimension k, one index of each dimension before it (a row longer than
// `most` in pieces of itself). None for a slab without values.
void slab_blocks(const std::vector<int32> &start, const std::vector<int32> &count, std::size_t most,
                 const std::function<void(const std::vector<int32> &, const std::vector<int32> &)> &each);

// Positions are computed at most this many at a time (4 MiB of latitudes
// and longitudes), so that memory stays bounded whatever a field claims.
constexpr std::size_t positions_block = 1u << 18;
// A JSON document is built whole: it holds the positions of at most this
// many values (a slab of 2048 x 2048).
constexpr std::int64_t json_positions_ceiling = std::int64_t(1) << 22;
// Refuses a slab of that many values for one JSON document with positions,
// naming its size; `what` names the field ("dataset \"x\" of FILE").
void check_json_positions(const std::vector<int32> &count, const std::string &what);

// Where the positions of an HDF-EOS2 field's values come from: the field's
// name and the swath or grid that holds it. Fields of one name may sit in
// several swaths or grids (Temperature in two grids): the one whose Vgroup
// holds the dataset is taken, so that SPGrid/Temperature or #N is placed by
// its own grid; the first that has a field of that name otherwise (and no
// object at all when none has: the geolocation then says so). dump --geo,
// geo and png --geo all take their object from here.
// A swath's rows are interpolated scan by scan as the file says, unless
// geo's --scan-rows or --no-scans say otherwise.
struct position_source {
    std::string field, object;
    int scan_rows = scans_from_file; // rows a scan; or scans_from_file, or no_scans
    static constexpr int scans_from_file = -1, no_scans = 0;
};
position_source position_source_of(const std::string &path, const std::string &field,
                                   const std::vector<std::string> &vgroup_paths);

// Latitude and longitude of every value of a slab of an HDF-EOS2 field, in
// the slab's row-major order (dump --geo). Throws a not_found error when
// the field's positions cannot be had, and a usage error when hdfutil was
// built without HDF-EOS2.
struct slab_positions {
    std::vector<double> lat, lon;
};
slab_positions positions_of(const std::string &path, const position_source &source, const std::vector<int32> &start,
                            const std::vector<int32> &count);

#if HDFUTIL_WITH_EOS
// The swath or grid of `d` that holds a field named `field`, by the rule of
// position_source; `in`, when not empty, is the only object looked in.
struct eos_holder {
    const char *kind; // "swath" or "grid"
    std::string object;
    hu::eos_field field;
};
std::optional<eos_holder> eos_holder_of(const hu::eos_description &d, const std::string &field,
                                        const std::vector<std::string> &vgroup_paths, const std::string &in = {});
#endif

} // namespace hdfutil

#endif
