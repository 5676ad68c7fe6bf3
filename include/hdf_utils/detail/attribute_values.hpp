// An attribute of a Vdata or a raster image from what its interface tells
// of it: both read a description first, then the stored bytes.
#ifndef HDF_UTILS_DETAIL_ATTRIBUTE_VALUES_HPP
#define HDF_UTILS_DETAIL_ATTRIBUTE_VALUES_HPP

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/detail/sizes.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/types.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace hdf_utils {

namespace detail {

// The bytes `count` values of `number_type` take, -1 for a negative count
// or one no buffer can hold (0 for a type HDF4 gives no size).
inline std::int64_t attribute_bytes(int32 number_type, int32 count)
{
    return product({count, std::max(hdf_sizeof(base_type(number_type)), 0)});
}

// Attribute `index` of `where`, named `name`, of `count` values of
// `number_type`. `read` writes the attribute's `stored` bytes into the
// buffer it is given and answers whether it could (an interface that
// writes just the values passes attribute_bytes). The buffer holds both
// those bytes and the values the count names, so that a count the stored
// bytes do not cover reads as zeros, not past the buffer; a count no
// buffer can hold is refused before anything is allocated.
template <class Read>
attribute attribute_from(int32 index, const std::string &name, int32 number_type, int32 count,
                         std::int64_t stored, Read &&read, const std::string &where)
{
    const std::int64_t values = attribute_bytes(number_type, count);
    if (values < 0 || stored < 0)
        throw error("cannot describe attribute " + std::to_string(index) + " of " + where, hdf_fail);
    attribute a;
    a.index = index;
    a.name = name;
    a.number_type = number_type;
    a.count = count;
    std::vector<char> buf(static_cast<std::size_t>(std::max(values, stored)));
    if (stored > 0 && !read(static_cast<void *>(buf.data())))
        throw error("cannot read attribute " + detail::quoted(a.name) + " of " + where, hdf_fail);
    a.value = decode(number_type, buf.data(), count);
    return a;
}

} // namespace detail

} // namespace hdf_utils

#endif
