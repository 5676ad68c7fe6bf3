#include "grid_crs.h"

namespace hdf_utils::convert_detail {

grid_crs_result grid_crs(const eos_grid &grid)
{
    (void)grid;
    return {std::nullopt, "this build maps no GCTP projection to a CF grid mapping"};
}

} // namespace hdf_utils::convert_detail
