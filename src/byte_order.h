// Stored values brought to the host's byte order in place: HDF4 keeps
// numbers big-endian unless the type is flagged little-endian.
#ifndef HDF_UTILS_BYTE_ORDER_H
#define HDF_UTILS_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hdf_utils.h"

namespace hdfu {

inline constexpr bool host_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Whether values of `number_type` as the file holds them need swapping to
// be the host's.
inline bool stored_swapped(int32 number_type) { return ((number_type & DFNT_LITEND) != 0) == host_big_endian; }

// 16-bit values read as the file holds them, in the host's order.
inline void swap_bytes(uint16_t *v, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + i), _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)));
    }
#endif
    for (; i < n; ++i)
        v[i] = __builtin_bswap16(v[i]);
}

// n values of U's size at `at`, which need not be aligned, reversed in place.
template <class U, U (*reverse)(U)> void swap_unaligned(unsigned char *at, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i, at += sizeof(U)) {
        U v;
        std::memcpy(&v, at, sizeof v);
        v = reverse(v);
        std::memcpy(at, &v, sizeof v);
    }
}

inline uint16_t reverse16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t reverse32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t reverse64(uint64_t v) { return __builtin_bswap64(v); }

// n values of `size` bytes at `p`, which need not be aligned, reversed
// byte by byte; sizes other than 2, 4 and 8 are left as they are.
inline void swap_values(void *p, std::size_t n, std::size_t size)
{
    auto *at = static_cast<unsigned char *>(p);
    if (size == 2 && reinterpret_cast<std::uintptr_t>(at) % alignof(uint16_t) == 0)
        swap_bytes(reinterpret_cast<uint16_t *>(at), n);
    else if (size == 2)
        swap_unaligned<uint16_t, reverse16>(at, n);
    else if (size == 4)
        swap_unaligned<uint32_t, reverse32>(at, n);
    else if (size == 8)
        swap_unaligned<uint64_t, reverse64>(at, n);
}

} // namespace hdfu

#endif
