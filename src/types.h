// Shared pieces of the number-type code: the value-text size, and the
// core's use of the one dispatch over stored types (hdf_utils/types.hpp).
#ifndef HDF_UTILS_TYPES_H
#define HDF_UTILS_TYPES_H

#include <cstddef>
#include <cstdint>

#include "hdf_utils.h"
#include "hdf_utils/types.hpp"

namespace hdfu {

// A value text is a fresh zero-filled buffer of this size: at most 39
// characters and the NUL.
inline constexpr std::size_t value_text_size = 40;

// HDF4 flags byte order on some stored codes; the values are the base type.
inline int32 base_of(int32 number_type) { return hdf_utils::detail::base_type(number_type); }

// The core's view of the one dispatch over stored types, for what is added
// beside the original routines (those keep their exact codes): calls f(T{})
// with the type whose memory holds the values. char8 is text and has no
// physical value, so it dispatches to nothing here.
template <class F> bool with_element(int32 number_type, F &&f)
{
    if (base_of(number_type) == DFNT_CHAR8)
        return false;
    return hdf_utils::visit_element(number_type, [&](auto e) { f(typename decltype(e)::type{}); });
}

} // namespace hdfu

#endif
