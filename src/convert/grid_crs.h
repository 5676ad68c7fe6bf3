// The coordinate reference system of an HDF-EOS2 grid, as CF grid-mapping
// attributes and WKT.
#ifndef HDF_UTILS_CONVERT_GRID_CRS_H
#define HDF_UTILS_CONVERT_GRID_CRS_H

#include <hdf_utils/eos.hpp>

#include <optional>
#include <string>
#include <vector>

namespace hdf_utils::convert_detail {

struct eos_cf_attribute {
    std::string name;
    std::vector<double> numbers; // empty for a text attribute
    std::string text;
};

struct eos_crs {
    std::string proj; // the PROJ definition
    std::string wkt;
    std::vector<eos_cf_attribute> cf;
};

// The grid's CRS, or the reason there is none: a projection that has no
// CF grid mapping, or no mapping of projections in this build.
struct grid_crs_result {
    std::optional<eos_crs> crs;
    std::string why_not;
};
grid_crs_result grid_crs(const eos_grid &grid);

} // namespace hdf_utils::convert_detail

#endif
