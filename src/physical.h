// Physical values, the pieces their sources share: what turns stored
// values into physical ones and masks them (kernel, masks), the lanes the
// conversion and the statistics run in, the 8- and 16-bit kernels
// (simd_kernels.cpp) and the bounded block reads that feed them all
// (physical_read.cpp).
#ifndef HDF_UTILS_PHYSICAL_H
#define HDF_UTILS_PHYSICAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "hdf_utils.h"
#include "types.h"

namespace hdfu {

// What turns a stored T into a physical value: (stored - pre) x a + post,
// and the masks, in the stored domain.
template <class T> struct kernel {
    bool fill_on, missing_on;
    T fill;
    double missing, lo, hi, pre, a, post;
};

template <class T> kernel<T> kernel_of(const hdfu_calibration &cal)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    kernel<T> k{};
    k.fill_on = cal.has_fill != 0;
    k.fill = static_cast<T>(cal.fill); // read from a value of this very type
    k.missing_on = cal.has_missing != 0;
    k.missing = cal.missing;
    k.lo = cal.has_valid_min ? cal.valid_min : -inf;
    k.hi = cal.has_valid_max ? cal.valid_max : inf;
    k.a = cal.rule == HDFU_RULE_NONE ? 1.0 : cal.scale;
    k.pre = cal.rule == HDFU_RULE_HDF4 ? cal.offset : 0.0;
    k.post = cal.rule == HDFU_RULE_SLOPE || cal.rule == HDFU_RULE_CF ? cal.offset : 0.0;
    return k;
}

// Values are converted a lane block at a time, in three loops that each do
// one simple thing with a constant trip count: widen to double, mask and
// scale, count the masked. That is the shape GCC's cheap vectorisation at
// -O2 takes (with -fno-trapping-math for the sources of physical values, so
// that comparisons may be evaluated for every lane); one loop doing it all
// stays scalar.
constexpr std::size_t lane_block = 256;
// 8- and 16-bit values are handed to their kernels this many at a time (an
// 8-bit piece widened on the stack first).
constexpr std::size_t lane_piece = 4096;

// Whether every value of T is exactly a double, so that the fill value can
// be compared in the double domain.
template <class T> constexpr bool exact_in_double = sizeof(T) < 8 || std::is_floating_point_v<T>;

// The stored-domain masks: fill value, missing value, valid range. A
// disabled mask compares against NaN, which equals nothing; a stored NaN
// fails the range test and is masked like any other invalid value.
template <class T> struct masks {
    double fill, missing, lo, hi;
    explicit masks(const kernel<T> &k)
        : fill(k.fill_on && exact_in_double<T> ? static_cast<double>(k.fill) : std::numeric_limits<double>::quiet_NaN()),
          missing(k.missing_on ? k.missing : std::numeric_limits<double>::quiet_NaN()), lo(k.lo), hi(k.hi)
    {
    }
    bool bad(double x) const { return (x == fill) | (x == missing) | !((x >= lo) & (x <= hi)); }
};

// Two doubles as one vector (GCC's vector extension: portable, and no
// fast-math needed for the comparisons). Sums over a block run in two such
// accumulators, four values a step, so that they are not one serial chain.
typedef double lanes __attribute__((vector_size(2 * sizeof(double))));
constexpr std::size_t lanes_step = 4;

inline lanes lanes_at(const double *p)
{
    lanes x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// ---- 8- and 16-bit integers ------------------------------------------------

// Their masks are exact integer comparisons and their moments exact integer
// sums, so these types skip the widening to double that every other type
// needs: statistics never leave the integers, and physical reads widen each
// value once, straight into the output. Values travel in 16-bit lanes,
// "biased": a uint16 as x ^ 0x8000, so that signed lane comparisons order
// it; 8-bit values are widened to int16 first, unbiased.
// __int128 is GCC's and Clang's: exact sums of squares need more than 64 bits.
__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

template <class T> constexpr bool small_int = std::is_integral_v<T> && sizeof(T) <= 2;

struct small_masks {
    int16_t lo, hi;                  // the valid range, biased and within T
    int16_t fill, missing;           // biased
    int16_t fill_on, missing_on;     // 0 or -1 (all bits), for lane masks
    uint16_t bias;                   // 0x8000 for uint16, else 0
    double unbias;                   // 32768 for uint16: biased + unbias is the value
};

template <class T> int16_t biased(int64_t x)
{
    return sizeof(T) == 2 && std::is_unsigned_v<T> ? static_cast<int16_t>(static_cast<uint16_t>(x) ^ 0x8000u)
                                                   : static_cast<int16_t>(x);
}

// The same masks as masks<T>: for an integer x, x >= lo exactly when
// x >= ceil(lo), a missing_value that is no integer of T equals nothing,
// and a NaN bound admits nothing.
template <class T> small_masks small_masks_of(const kernel<T> &k)
{
    const double tmin = static_cast<double>(std::numeric_limits<T>::min());
    const double tmax = static_cast<double>(std::numeric_limits<T>::max());
    small_masks s{};
    s.bias = sizeof(T) == 2 && std::is_unsigned_v<T> ? 0x8000u : 0u;
    s.unbias = s.bias != 0 ? 32768.0 : 0.0;
    const double lo = k.lo < tmin ? tmin : std::ceil(k.lo);
    const double hi = k.hi > tmax ? tmax : std::floor(k.hi);
    if (!(k.lo <= tmax) || !(k.hi >= tmin) || !(lo <= hi)) {
        // No value of T is valid: a range no lane passes.
        s.lo = std::numeric_limits<int16_t>::max();
        s.hi = std::numeric_limits<int16_t>::min();
    } else {
        s.lo = biased<T>(static_cast<int64_t>(lo));
        s.hi = biased<T>(static_cast<int64_t>(hi));
    }
    if (k.fill_on) {
        s.fill = biased<T>(static_cast<int64_t>(k.fill));
        s.fill_on = -1;
    }
    if (k.missing_on && k.missing == std::floor(k.missing) && k.missing >= tmin && k.missing <= tmax) {
        s.missing = biased<T>(static_cast<int64_t>(k.missing));
        s.missing_on = -1;
    }
    return s;
}

// Exact moments of the valid values in the biased domain.
struct small_sums {
    long long n = 0;
    int128 sum = 0;
    uint128 sq = 0;
    int min = std::numeric_limits<int>::max(), max = std::numeric_limits<int>::min();
};

// Values of a block in 16-bit lanes, as stored (bias not yet applied).
template <class T> const int16_t *as_lanes(const T *in, std::size_t n, int16_t *scratch)
{
    if constexpr (sizeof(T) == 2) {
        (void)n;
        (void)scratch;
        return reinterpret_cast<const int16_t *>(in);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            scratch[i] = static_cast<int16_t>(in[i]);
        return scratch;
    }
}

// The physical values of the m 16-bit lanes x (8-bit values widened; a
// uint16's when `unsigned16`) at out, written around the cache when
// `streaming` (then call streamed() once the output is complete); gives the
// number masked.
long long small_physical_any(const small_masks &s, const int16_t *x, std::size_t m, bool unsigned16, bool streaming,
                             double pre, double a, double post, double *out);
long long small_physical_any(const small_masks &s, const int16_t *x, std::size_t m, bool unsigned16, bool streaming,
                             double pre, double a, double post, float *out);
// Adds the valid values of the m lanes x to t; gives the number masked.
long long small_sums_add(const small_masks &s, const int16_t *x, std::size_t m, small_sums &t);
// Orders the streaming stores before whatever follows.
void streamed();

// ---- blocks ----------------------------------------------------------------

// One block of stored values handed on, in memory order, byte order
// already the host's: false stops the read. Refers to a callable that
// outlives it.
class block_sink {
public:
    block_sink() = default;
    template <class F>
    explicit block_sink(F &f)
        : call_([](void *self, const void *values, std::size_t n) { return (*static_cast<F *>(self))(values, n); }),
          self_(&f)
    {
    }
    bool operator()(const void *values, std::size_t n) const { return call_(self_, values, n); }

private:
    bool (*call_)(void *, const void *, std::size_t) = nullptr;
    void *self_ = nullptr;
};

// Checks the request against the dataset and `cal` and hands each block of
// stored values of `value_size` bytes, read, to `use`. 0, FAIL, or
// HDFU_RANK_REFUSED; a value size of 0 (a type with no physical values)
// reads nothing and fails once the request is checked. *slab_values, when
// given, is the number of values the slab holds.
int read_blocks(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                std::size_t value_size, block_sink use, int64_t *slab_values = nullptr);

// read_blocks for the type of `cal`: use(kernel, values, n) with the
// values as T.
template <class Use>
int stream(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge, Use &&use,
           int64_t *slab_values = nullptr)
{
    int status = FAIL;
    const bool typed = cal != nullptr && with_element(cal->number_type, [&](auto e) {
        using T = decltype(e);
        auto typed_use = [&](const void *values, std::size_t n) {
            return use(kernel_of<T>(*cal), static_cast<const T *>(values), n);
        };
        status = read_blocks(sds_id, cal, start, edge, sizeof(T), block_sink(typed_use), slab_values);
    });
    return typed ? status : read_blocks(sds_id, cal, start, edge, 0, block_sink(), slab_values);
}

} // namespace hdfu

#endif
