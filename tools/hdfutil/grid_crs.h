// The coordinate reference system of a grid as eos --json and geo --json
// give it: "crs": {"proj", "wkt", "cf"}, or "crs_problem" saying why there
// is none, so that a reader places the grid without HDF-EOS2.
#ifndef HDFUTIL_GRID_CRS_H
#define HDFUTIL_GRID_CRS_H

#include <string>

#include <hdf_utils/eos.hpp>
#include <nlohmann/json.hpp>

namespace hdfutil {

// Adds "crs" (or "crs_problem") to the grid's JSON object `to`.
void add_grid_crs(nlohmann::json &to, const hdf_utils::eos_grid &grid);
// The same for the grid named `grid` of the file at `path`.
void add_grid_crs(nlohmann::json &to, const std::string &path, const std::string &grid);

} // namespace hdfutil

#endif
