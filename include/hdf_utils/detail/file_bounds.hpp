// The bound on a length that a file claims for something it stores: no
// stored object is longer than the file that holds it.
#ifndef HDF_UTILS_DETAIL_FILE_BOUNDS_HPP
#define HDF_UTILS_DETAIL_FILE_BOUNDS_HPP

#include <hdf_utils/error.hpp>

#include <cstdint>
#include <limits>
#include <string>

#include <sys/stat.h>

namespace hdf_utils {

namespace detail {

// The size of the file at `path`; the most an int32 length can claim when
// it cannot be found.
inline std::int64_t file_size_of(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size)
                                          : std::numeric_limits<int32>::max();
}

// `what` (an object of the file, named) claiming `bytes` that the file
// cannot hold: its DD table or its description is damaged.
inline error claims_past_file(const std::string &what, std::int64_t bytes, std::int64_t file_size)
{
    return error(what + " claims " + std::to_string(bytes) + " bytes, more than the file holds (" +
                     std::to_string(file_size) + " bytes)",
                 hdf_fail, error::reason::damaged);
}

} // namespace detail

} // namespace hdf_utils

#endif
