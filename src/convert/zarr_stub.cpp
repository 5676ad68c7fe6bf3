// Zarr output in a build that does not have its writer yet.
#include "sink.h"

#include <stdexcept>

namespace hdf_utils::convert_detail {

std::unique_ptr<sink> open_zarr(const std::string &path)
{
    throw std::runtime_error("cannot write " + path + ": Zarr output is not built in");
}

} // namespace hdf_utils::convert_detail
