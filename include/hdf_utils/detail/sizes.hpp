// Checked sizes: how many values, or bytes, a buffer read from a file's own
// counts would take, refused before anything is allocated.
#ifndef HDF_UTILS_DETAIL_SIZES_HPP
#define HDF_UTILS_DETAIL_SIZES_HPP

#include <hdf_utils.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hdf_utils {

namespace detail {

// The number of values of a slab, or -1 when a count is negative or the
// product passes what a buffer of T can ever hold.
template <class T = char> std::int64_t product(const std::vector<int32> &v)
{
    constexpr std::int64_t limit =
        static_cast<std::int64_t>(std::min<std::uint64_t>(PTRDIFF_MAX, INT64_MAX) / sizeof(T));
    std::int64_t n = 1;
    for (int32 x : v) {
        if (x < 0)
            return -1;
        if (x != 0 && n > limit / x)
            return -1;
        n *= x;
    }
    return n;
}

} // namespace detail

} // namespace hdf_utils

#endif
