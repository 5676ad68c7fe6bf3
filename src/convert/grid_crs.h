// The coordinate reference system of an HDF-EOS2 grid, as CF grid-mapping
// attributes and WKT.
#ifndef HDF_UTILS_CONVERT_GRID_CRS_H
#define HDF_UTILS_CONVERT_GRID_CRS_H

#include <hdf_utils/eos.hpp>

#include <optional>
#include <string>

namespace hdf_utils::convert_detail {

// The grid's CRS, or the reason there is none (a GCTP projection PROJ has
// no mapping for, a sphere its zone cannot be given on).
struct grid_crs_result {
    std::optional<eos_crs> crs;
    std::string why_not;
};
grid_crs_result grid_crs(const eos_grid &grid);

} // namespace hdf_utils::convert_detail

#endif
