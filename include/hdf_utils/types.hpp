// Number types: the C++ element type of each HDF code, and the one dispatch over them.
#ifndef HDF_UTILS_TYPES_HPP
#define HDF_UTILS_TYPES_HPP

#include <hdf_utils.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace hdf_utils {

namespace detail {

// HDF4 flags byte order on some stored types; the element is the base type.
inline int32 base_type(int32 number_type)
{
    return number_type & ~(DFNT_NATIVE | DFNT_LITEND);
}

} // namespace detail

// The HDF number type that holds a C++ element type.
template <class T> struct number_type_of;
template <> struct number_type_of<char> { static constexpr int32 value = DFNT_CHAR8; };
template <> struct number_type_of<std::int8_t> { static constexpr int32 value = DFNT_INT8; };
template <> struct number_type_of<std::uint8_t> { static constexpr int32 value = DFNT_UINT8; };
template <> struct number_type_of<std::int16_t> { static constexpr int32 value = DFNT_INT16; };
template <> struct number_type_of<std::uint16_t> { static constexpr int32 value = DFNT_UINT16; };
template <> struct number_type_of<std::int32_t> { static constexpr int32 value = DFNT_INT32; };
template <> struct number_type_of<std::uint32_t> { static constexpr int32 value = DFNT_UINT32; };
template <> struct number_type_of<std::int64_t> { static constexpr int32 value = DFNT_INT64; };
template <> struct number_type_of<std::uint64_t> { static constexpr int32 value = DFNT_UINT64; };
template <> struct number_type_of<float> { static constexpr int32 value = DFNT_FLOAT32; };
template <> struct number_type_of<double> { static constexpr int32 value = DFNT_FLOAT64; };

// Whether values stored as `number_type` may be moved through a T buffer.
// The two 8-bit character codes also travel as the byte types they are.
template <class T> bool holds(int32 number_type)
{
    int32 nt = detail::base_type(number_type);
    if (nt == number_type_of<T>::value)
        return true;
    if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, char>)
        return nt == DFNT_UCHAR8 || nt == DFNT_CHAR8 || nt == DFNT_UINT8;
    return false;
}

// The C++ element type of a number type, handed to visitors.
template <class T> struct element {
    using type = T;
};

// The one dispatch over number types: calls f(element<T>{}) with the type
// whose buffers hold values of `number_type` and returns true, or returns
// false without calling f for a code that names no such type. Codes
// flagged little-endian or native (HDF4 hands their values over in memory
// order) dispatch as their base type; the 8-bit codes travel as bytes:
// char8 as char, uchar8 and uint8 as uint8_t.
template <class F> bool visit_element(int32 number_type, F &&f)
{
    switch (detail::base_type(number_type)) {
    case DFNT_CHAR8: f(element<char>{}); return true;
    case DFNT_UCHAR8:
    case DFNT_UINT8: f(element<std::uint8_t>{}); return true;
    case DFNT_INT8: f(element<std::int8_t>{}); return true;
    case DFNT_INT16: f(element<std::int16_t>{}); return true;
    case DFNT_UINT16: f(element<std::uint16_t>{}); return true;
    case DFNT_INT32: f(element<std::int32_t>{}); return true;
    case DFNT_UINT32: f(element<std::uint32_t>{}); return true;
    case DFNT_INT64: f(element<std::int64_t>{}); return true;
    case DFNT_UINT64: f(element<std::uint64_t>{}); return true;
    case DFNT_FLOAT32: f(element<float>{}); return true;
    case DFNT_FLOAT64: f(element<double>{}); return true;
    default: return false;
    }
}

// How values of a number type lie in a file. HDF4 writes every type
// big-endian unless its code is flagged little-endian; a code flagged
// native holds the bytes of the machine that wrote it, which the file does
// not record; one-byte types have no order.
enum class byte_order { none, big, little, native };

inline byte_order stored_byte_order(int32 number_type)
{
    const bool native = (number_type & DFNT_NATIVE) != 0, little = (number_type & DFNT_LITEND) != 0;
    if (native)
        return byte_order::native;
    const int32 size = hdf_sizeof(detail::base_type(number_type));
    if (size == 1)
        return byte_order::none;
    return little ? byte_order::little : byte_order::big;
}

// The name of a number type. hdf_typename calls the byte-order-flagged
// codes "unknown"; they hold their base type's values, so they are named
// after it with the flag, e.g. "int8 (little-endian)".
inline std::string type_name(int32 number_type)
{
    const std::string unknown = "unknown";
    const char *name = hdf_typename(number_type);
    if (name != nullptr && name != unknown)
        return name;
    const int32 base = detail::base_type(number_type);
    const char *base_name = base != number_type ? hdf_typename(base) : nullptr;
    if (base_name == nullptr || base_name == unknown)
        return unknown;
    const bool native = (number_type & DFNT_NATIVE) != 0, little = (number_type & DFNT_LITEND) != 0;
    if (native == little) // both flags at once name no type
        return unknown;
    return std::string(base_name) + (native ? " (native)" : " (little-endian)");
}

} // namespace hdf_utils

#endif
