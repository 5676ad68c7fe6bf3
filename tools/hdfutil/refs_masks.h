// What CF readers are given to mask: the stored values outside a dataset's
// valid range, found by reading it (hdfutil refs).
//
// xarray's default decoding masks a value equal to _FillValue or to one of
// missing_value's, and applies no valid range. So that it masks what the
// library masks, for every type, the stored values outside the valid range
// that the dataset holds are listed in missing_value as well (with the
// dataset's own missing value; the original is kept as hdf4_missing_value).
#ifndef HDFUTIL_REFS_MASKS_H
#define HDFUTIL_REFS_MASKS_H

#include <hdf_utils/byte_ranges.hpp>
#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/storage.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace hdfutil {

namespace hu = hdf_utils;

// Distinct values listed at most: xarray compares every value with each.
constexpr std::size_t max_range_masks = 1024;

// The stored values outside the valid range of `cal` that are neither the
// fill value nor the missing value, ascending, as JSON numbers; nullopt
// when there are more than max_range_masks.
std::optional<std::vector<std::string>> range_masks(const hdf_utils::dataset &d, const hdf_utils::data_location &loc,
                                                   const hdf_utils::chunk_grid &g, const hdf_utils::calibration &cal);

} // namespace hdfutil

#endif
