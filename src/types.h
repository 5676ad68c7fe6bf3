// Shared pieces of the number-type code: the value-text size, and the
// dispatch over stored types.
#ifndef HDF_UTILS_TYPES_H
#define HDF_UTILS_TYPES_H

#include <cstddef>
#include <cstdint>

#include "hdf_utils.h"

namespace hdfu {

// A value text is a fresh zero-filled buffer of this size: at most 39
// characters and the NUL.
inline constexpr std::size_t value_text_size = 40;

// HDF4 flags byte order on some stored codes; the values are the base type.
inline int32 base_of(int32 number_type) { return number_type & ~(DFNT_NATIVE | DFNT_LITEND); }

// The core's dispatch over numeric stored types, for what is added beside
// the original routines (those keep their exact codes): calls f(T{}) with
// the type whose memory holds the values. Codes flagged little-endian or
// native hand their values over in memory order, as their base type does.
// char8 is text and has no physical value.
template <class F> bool with_element(int32 number_type, F &&f)
{
    switch (base_of(number_type)) {
    case DFNT_UCHAR8:
    case DFNT_UINT8: f(std::uint8_t{}); return true;
    case DFNT_INT8: f(std::int8_t{}); return true;
    case DFNT_INT16: f(std::int16_t{}); return true;
    case DFNT_UINT16: f(std::uint16_t{}); return true;
    case DFNT_INT32: f(std::int32_t{}); return true;
    case DFNT_UINT32: f(std::uint32_t{}); return true;
    case DFNT_INT64: f(std::int64_t{}); return true;
    case DFNT_UINT64: f(std::uint64_t{}); return true;
    case DFNT_FLOAT32: f(float{}); return true;
    case DFNT_FLOAT64: f(double{}); return true;
    default: return false;
    }
}

} // namespace hdfu

#endif
