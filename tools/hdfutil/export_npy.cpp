// The .npy header and dtypes (see export_npy.h).
#include "export_npy.h"

#include <hdf_utils/types.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace hdfutil {

namespace hu = hdf_utils;

namespace {

constexpr bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

bool stored_little(int32 number_type)
{
    if (number_type & DFNT_LITEND)
        return true;
    if (number_type & DFNT_NATIVE)
        return host_little;
    return false; // HDF4's own order is big-endian
}

} // namespace

std::string npy_descr(int32 number_type)
{
    const char *code = nullptr;
    switch (hu::detail::base_type(number_type)) {
    case DFNT_CHAR8: return "|S1";
    case DFNT_UCHAR8:
    case DFNT_UINT8: return "|u1";
    case DFNT_INT8: return "|i1";
    case DFNT_INT16: code = "i2"; break;
    case DFNT_UINT16: code = "u2"; break;
    case DFNT_INT32: code = "i4"; break;
    case DFNT_UINT32: code = "u4"; break;
    case DFNT_INT64: code = "i8"; break;
    case DFNT_UINT64: code = "u8"; break;
    case DFNT_FLOAT32: code = "f4"; break;
    case DFNT_FLOAT64: code = "f8"; break;
    default: return "";
    }
    return std::string(stored_little(number_type) ? "<" : ">") + code;
}

bool stored_swapped(int32 number_type) { return stored_little(number_type) != host_little; }

std::string npy_float64_descr() { return host_little ? "<f8" : ">f8"; }

std::string npy_header(const std::string &descr, const std::vector<int32> &shape)
{
    std::string dims;
    for (int32 n : shape)
        dims += std::to_string(n) + ", ";
    if (shape.size() > 1)
        dims.erase(dims.size() - 2); // (3,) for one dimension, (2, 3) for more
    else if (shape.size() == 1)
        dims.pop_back();
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + dims + "), }";
    // Magic (6), version (2) and length (2), then the dict and its padding
    // to a multiple of 64 bytes, the newline last.
    const std::size_t total = (10 + dict.size() + 1 + 63) / 64 * 64;
    dict.append(total - 10 - dict.size() - 1, ' ');
    dict += '\n';
    std::string head("\x93NUMPY\x01\x00", 8);
    head += static_cast<char>(dict.size() & 0xff);
    head += static_cast<char>(dict.size() >> 8);
    return head + dict;
}

namespace {

// A whole unsigned word reversed byte by byte in shifts, which GCC and clang
// turn into one bswap (and vectorise over a block); reversing each value's
// bytes one at a time took most of a large export's time.
template <class U> U reversed(U v)
{
    U out = 0;
    for (std::size_t k = 0; k < sizeof(U); ++k, v >>= 8)
        out = static_cast<U>(out << 8 | (v & 0xff));
    return out;
}

template <class U> void swap_words(unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i, p += sizeof(U)) {
        U v;
        std::memcpy(&v, p, sizeof v);
        v = reversed(v);
        std::memcpy(p, &v, sizeof v);
    }
}

} // namespace

void swap_each(void *data, std::size_t n, std::size_t size)
{
    auto *p = static_cast<unsigned char *>(data);
    switch (size) {
    case 2: return swap_words<std::uint16_t>(p, n);
    case 4: return swap_words<std::uint32_t>(p, n);
    case 8: return swap_words<std::uint64_t>(p, n);
    default:
        for (std::size_t i = 0; i < n; ++i, p += size)
            std::reverse(p, p + size);
    }
}

} // namespace hdfutil
