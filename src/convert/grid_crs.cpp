/*
 * Turns an error thrown while deriving a grid's CRS into a returned reason.
 */
#include "grid_crs.h"

namespace hdf_utils::convert_detail {

grid_crs_result grid_crs(const eos_grid &grid)
{
    try {
        return {eos_grid_crs(grid), {}};
    } catch (const error &x) {
        return {std::nullopt, x.what()};
    }
}

} // namespace hdf_utils::convert_detail
