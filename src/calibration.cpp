// Physical values: the calibration a dataset's attributes describe, the
// masks its fill value, missing value and valid range make, and reads and
// statistics that apply both block by block.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "byte_order.h"
#include "direct_read.h"
#include "hdf_utils.h"
#include "inquiry.h"
#include "types.h"

namespace {

// Indexed by HDFU_RULE_NONE .. HDFU_RULE_CF.
constexpr const char *rule_names[] = {"none", "slope", "hdf4", "cf"};
constexpr int32 rule_count = 4;

// The attributes each rule takes its scale and offset from.
struct rule_attrs {
    const char *scale;
    const char *offset;
};
constexpr rule_attrs attrs_of[] = {
    {nullptr, nullptr},
    {HDFU_ATTR_SLOPE, HDFU_ATTR_INTERCEPT},
    {HDFU_ATTR_SCALE_FACTOR, HDFU_ATTR_ADD_OFFSET},
    {HDFU_ATTR_SCALE_FACTOR, HDFU_ATTR_ADD_OFFSET},
};

// Stored values are read this many bytes at a time: a block stays in cache
// between HDF4's read and the conversion, and HDF4 needs no conversion
// buffer larger than it.
constexpr std::size_t block_bytes = 1u << 20;
// 8- and 16-bit values, whose conversion is cheap enough that a block's
// trip from L2 to L3 and back shows, go in blocks that stay in L2.
constexpr std::size_t small_block_bytes = 256u << 10;
// Physical outputs of at least this many bytes, as large as the whole
// last-level cache that every core shares, are written with streaming
// stores.
constexpr int64_t streaming_bytes = 32ll << 20;

const char *type_text(int32 number_type)
{
    const char *name = hdf_typename(hdfu::base_of(number_type));
    return name != nullptr ? name : "unknown";
}

int refuse(hdfu_calibration *cal, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int refuse(hdfu_calibration *cal, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(cal->problem, sizeof cal->problem, fmt, args);
    va_end(args);
    return HDFU_BAD_CALIBRATION;
}

// A mask attribute set aside: the calibration stands, and `problem` says
// what was not applied.
void set_aside(hdfu_calibration *cal, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void set_aside(hdfu_calibration *cal, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(cal->problem, sizeof cal->problem, fmt, args);
    va_end(args);
}

// Why two bounds make no range: reversed, or not numbers.
const char *no_range(double lo, double hi)
{
    return std::isnan(lo) || std::isnan(hi) ? "is not a range" : "is reversed";
}

// A numeric attribute of exactly `want` values, as doubles. 0 with
// `present` false when the owner has no such attribute; FAIL when HDF4
// fails; HDFU_BAD_CALIBRATION for text, another count or a type HDF4
// cannot size.
int read_numbers(int32 owner, const char *name, int32 want, double *values, int32 *number_type,
                 bool *present, hdfu_calibration *cal)
{
    *present = false;
    const int32 index = SDfindattr(owner, name);
    if (index == FAIL)
        return 0;
    char found[HDFU_NAME_SIZE];
    int32 nt = 0;
    int32 count = 0;
    if (SDattrinfo(owner, index, found, &nt, &count) == FAIL)
        return FAIL;
    if (hdfu::base_of(nt) == DFNT_CHAR8)
        return refuse(cal, "%s is text (char8), not a number", name);
    if (count != want)
        return refuse(cal, "%s has %d values where %d %s expected", name, static_cast<int>(count),
                      static_cast<int>(want), want == 1 ? "is" : "are");
    const int32 size = DFKNTsize(nt);
    unsigned char raw[2 * sizeof(double)];
    if (size <= 0 || static_cast<std::size_t>(size) * want > sizeof raw)
        return refuse(cal, "%s has number type %d, which is not a number", name, static_cast<int>(nt));
    if (SDreadattr(owner, index, raw) == FAIL)
        return FAIL;
    hdfu::with_element(nt, [&](auto e) {
        using T = decltype(e);
        for (int32 i = 0; i < want; ++i) {
            T v;
            std::memcpy(&v, raw + i * sizeof(T), sizeof v);
            values[i] = static_cast<double>(v);
        }
    });
    *number_type = nt;
    *present = true;
    return 0;
}

// Whether the file's Conventions attribute names CF ("CF-1.6",
// "COARDS, CF-1.0", ...). An absent or unreadable attribute names nothing.
bool file_follows_cf(int32 sd_id)
{
    const int32 index = SDfindattr(sd_id, HDFU_ATTR_CONVENTIONS);
    char name[HDFU_NAME_SIZE];
    int32 nt = 0;
    int32 count = 0;
    if (index == FAIL || SDattrinfo(sd_id, index, name, &nt, &count) == FAIL ||
        hdfu::base_of(nt) != DFNT_CHAR8 || count <= 0)
        return false;
    char *text = static_cast<char *>(std::calloc(static_cast<std::size_t>(count) + 1, 1));
    if (text == nullptr)
        return false;
    bool cf = SDreadattr(sd_id, index, text) != FAIL &&
              (std::strncmp(text, "CF", 2) == 0 || std::strstr(text, " CF") != nullptr ||
               std::strstr(text, ",CF") != nullptr);
    std::free(text);
    return cf;
}

// The scale and offset of `rule`. A rule applies when either of its
// attributes is there; the other then takes 1 (scale) or 0 (offset).
int read_rule(int32 sds_id, int32 rule, hdfu_calibration *cal, bool *applies)
{
    cal->scale = 1.0;
    cal->offset = 0.0;
    *applies = rule == HDFU_RULE_NONE;
    if (rule == HDFU_RULE_NONE)
        return 0;
    int32 nt = 0;
    bool has_scale = false;
    bool has_offset = false;
    int status = read_numbers(sds_id, attrs_of[rule].scale, 1, &cal->scale, &nt, &has_scale, cal);
    if (status == 0)
        status = read_numbers(sds_id, attrs_of[rule].offset, 1, &cal->offset, &nt, &has_offset, cal);
    *applies = has_scale || has_offset;
    return status;
}

// The fill value, missing_value, and valid_range or valid_min/valid_max.
int read_masks(int32 sds_id, int32 data_type, hdfu_calibration *cal)
{
    bool present = false;
    int32 nt = 0;
    int status = read_numbers(sds_id, HDFU_ATTR_FILL_VALUE, 1, &cal->fill, &nt, &present, cal);
    if (status != 0)
        return status;
    if (present && hdfu::base_of(nt) != hdfu::base_of(data_type))
        return refuse(cal, "%s is %s but the data are %s", HDFU_ATTR_FILL_VALUE, type_text(nt),
                      type_text(data_type));
    cal->has_fill = present;
    if ((status = read_numbers(sds_id, HDFU_ATTR_MISSING_VALUE, 1, &cal->missing, &nt, &present, cal)) != 0)
        return status;
    cal->has_missing = present;
    double range[2] = {0, 0};
    if ((status = read_numbers(sds_id, HDFU_ATTR_VALID_RANGE, 2, range, &nt, &present, cal)) != 0)
        return status;
    // A reversed range is no range: MODIS writes valid_range 0, -1 on its
    // int8 bit-flag fields, which taken as bounds would mask every value.
    // Equal bounds are a range of one value (a flag field's 1, 1).
    if (present) {
        if (!(range[0] <= range[1])) {
            set_aside(cal, "%s %g, %g %s: it masks nothing", HDFU_ATTR_VALID_RANGE, range[0], range[1],
                      no_range(range[0], range[1]));
            return 0;
        }
        cal->valid_min = range[0];
        cal->valid_max = range[1];
        cal->has_valid_min = cal->has_valid_max = 1;
        return 0;
    }
    if ((status = read_numbers(sds_id, HDFU_ATTR_VALID_MIN, 1, &cal->valid_min, &nt, &present, cal)) != 0)
        return status;
    cal->has_valid_min = present;
    if ((status = read_numbers(sds_id, HDFU_ATTR_VALID_MAX, 1, &cal->valid_max, &nt, &present, cal)) != 0)
        return status;
    cal->has_valid_max = present;
    if (cal->has_valid_min && cal->has_valid_max && !(cal->valid_min <= cal->valid_max)) {
        set_aside(cal, "%s %g is above %s %g: they mask nothing", HDFU_ATTR_VALID_MIN, cal->valid_min,
                  HDFU_ATTR_VALID_MAX, cal->valid_max);
        cal->has_valid_min = cal->has_valid_max = 0;
    }
    return 0;
}

int choose_rule(int32 sd_id, int32 sds_id, int32 rule, hdfu_calibration *cal)
{
    bool applies = false;
    int status = 0;
    if (rule != HDFU_RULE_AUTO) {
        if ((status = read_rule(sds_id, rule, cal, &applies)) != 0)
            return status;
        if (!applies)
            return refuse(cal, "rule %s needs the %s or %s attribute, and the dataset has neither",
                          rule_names[rule], attrs_of[rule].scale, attrs_of[rule].offset);
        cal->rule = rule;
        return 0;
    }
    for (int32 r : {HDFU_RULE_SLOPE, HDFU_RULE_HDF4}) {
        if ((status = read_rule(sds_id, r, cal, &applies)) != 0)
            return status;
        if (applies) {
            cal->rule = r == HDFU_RULE_HDF4 && file_follows_cf(sd_id) ? HDFU_RULE_CF : r;
            break;
        }
    }
    if (!applies)
        return read_rule(sds_id, cal->rule = HDFU_RULE_NONE, cal, &applies);
    // A zero scale makes every value the offset (MOD04_L2 really writes
    // scale_factor 0 on some datasets): never silently, only when asked.
    const rule_attrs &names = attrs_of[cal->rule];
    if (cal->scale == 0 || !std::isfinite(cal->scale))
        return refuse(cal, "%s is %g, which would make every value the same (force a rule to read it anyway)",
                      names.scale, cal->scale);
    if (!std::isfinite(cal->offset))
        return refuse(cal, "%s is %g, not a finite number (force a rule to read it anyway)", names.offset,
                      cal->offset);
    return 0;
}

// ---- blocks --------------------------------------------------------------

// Calls f(pos, edge, n) for blocks of at most `most` values (at least one
// row of the last dimension, or a piece of one) that cover the slab in
// row-major order. A block holds whole trailing dimensions from dimension k
// on, as many steps of k as fit. Stops with false when f does.
template <class F> bool for_each_block(int32 rank, const int32 *start, const int32 *count, int64_t most, F &&f)
{
    int32 k = rank - 1;
    int64_t inner = 1; // values of one step of dimension k
    while (k > 0 && inner * count[k] <= most)
        inner *= count[k--];
    const int64_t step = most / inner > 1 ? most / inner : 1;
    int32 pos[H4_MAX_VAR_DIMS];
    int32 edge[H4_MAX_VAR_DIMS];
    for (int32 i = 0; i < rank; ++i) {
        pos[i] = start[i];
        edge[i] = i < k ? 1 : count[i];
    }
    for (;;) {
        for (int64_t done = 0; done < count[k]; done += edge[k]) {
            edge[k] = static_cast<int32>(count[k] - done < step ? count[k] - done : step);
            pos[k] = static_cast<int32>(start[k] + done);
            if (!f(pos, edge, static_cast<std::size_t>(edge[k] * inner)))
                return false;
        }
        int32 i = k;
        for (;;) {
            if (i == 0)
                return true;
            --i;
            if (++pos[i] < start[i] + count[i])
                break;
            pos[i] = start[i];
        }
    }
}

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
// -O2 takes (with -fno-trapping-math for this file, so that comparisons may
// be evaluated for every lane); one loop doing it all stays scalar.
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

// How many of the m values v are masked.
template <class T>
__attribute__((always_inline)) inline double count_bad(const masks<T> &mk, const double *__restrict v, std::size_t m)
{
    const lanes one = {1.0, 1.0}, zero = {0.0, 0.0};
    lanes c[2] = {};
    std::size_t i = 0;
    for (; i + lanes_step <= m; i += lanes_step)
        for (std::size_t h = 0; h < 2; ++h) {
            const lanes x = lanes_at(v + i + 2 * h);
            c[h] += ((x == mk.fill) | (x == mk.missing) | !((x >= mk.lo) & (x <= mk.hi))) ? one : zero;
        }
    const lanes t = c[0] + c[1];
    double n = t[0] + t[1];
    for (; i < m; ++i)
        n += mk.bad(v[i]) ? 1.0 : 0.0;
    return n;
}

// Masks, scales and counts the m values of `in`, widened in `v`.
template <class T, class Out>
__attribute__((always_inline)) inline long long mask_scale(const kernel<T> &k, const T *__restrict in,
                                                           const double *__restrict v, std::size_t m,
                                                           Out *__restrict out)
{
    const Out nan = std::numeric_limits<Out>::quiet_NaN();
    const masks<T> mk(k);
    const double pre = k.pre, a = k.a, post = k.post;
    for (std::size_t i = 0; i < m; ++i)
        out[i] = mk.bad(v[i]) ? nan : static_cast<Out>((v[i] - pre) * a + post);
    // Counted in double: exact for any lane block.
    double masked = count_bad(mk, v, m);
    if constexpr (!exact_in_double<T>) {
        // 64-bit integers: the fill value is compared as stored.
        if (k.fill_on)
            for (std::size_t i = 0; i < m; ++i)
                if (in[i] == k.fill && !mk.bad(v[i])) {
                    out[i] = nan;
                    masked += 1.0;
                }
    }
    return static_cast<long long>(masked);
}

template <class T, class Out> long long apply(const kernel<T> &k, const T *in, std::size_t n, Out *out)
{
    long long masked = 0;
    double v[lane_block];
    std::size_t at = 0;
    for (; at + lane_block <= n; at += lane_block) {
        for (std::size_t i = 0; i < lane_block; ++i)
            v[i] = static_cast<double>(in[at + i]);
        masked += mask_scale(k, in + at, v, lane_block, out + at);
    }
    const std::size_t rest = n - at;
    for (std::size_t i = 0; i < rest; ++i)
        v[i] = static_cast<double>(in[at + i]);
    return masked + mask_scale(k, in + at, v, rest, out + at);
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

// Through two 64-bit halves rather than the compiler's own 128-bit
// conversion, whose x87 sequence counts on a 64-bit mantissa that not every
// execution of it has (valgrind's, for one, carries 53 bits and is then off
// by hundreds).
long double wide(int128 v)
{
    const bool negative = v < 0;
    const uint128 u = negative ? uint128{0} - static_cast<uint128>(v) : static_cast<uint128>(v);
    const long double r = static_cast<long double>(static_cast<std::uint64_t>(u >> 64)) * 18446744073709551616.0L +
                          static_cast<long double>(static_cast<std::uint64_t>(u));
    return negative ? -r : r;
}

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

inline bool small_bad(const small_masks &s, int16_t b)
{
    return b < s.lo || b > s.hi || (s.fill_on != 0 && b == s.fill) || (s.missing_on != 0 && b == s.missing);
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

// The m lanes from `at` on, one by one; gives the number masked.
inline long long small_sums_tail(const small_masks &s, const int16_t *x, std::size_t at, std::size_t m,
                                 small_sums &t)
{
    long long masked = 0;
    for (std::size_t i = at; i < m; ++i) {
        const int16_t b = static_cast<int16_t>(static_cast<uint16_t>(x[i]) ^ s.bias);
        if (small_bad(s, b)) {
            ++masked;
            continue;
        }
        ++t.n;
        t.sum += b;
        t.sq += static_cast<unsigned>(b * b);
        t.min = b < t.min ? b : t.min;
        t.max = b > t.max ? b : t.max;
    }
    return masked;
}

template <class Out>
inline long long small_physical_tail(const small_masks &s, const int16_t *x, std::size_t at, std::size_t m,
                                     double pre, double a, double post, Out *out)
{
    const Out nan = std::numeric_limits<Out>::quiet_NaN();
    long long masked = 0;
    for (std::size_t i = at; i < m; ++i) {
        const int16_t b = static_cast<int16_t>(static_cast<uint16_t>(x[i]) ^ s.bias);
        const bool bad = small_bad(s, b);
        masked += bad;
        out[i] = bad ? nan : static_cast<Out>(((static_cast<double>(b) + s.unbias) - pre) * a + post);
    }
    return masked;
}

#if defined(__SSE2__)
// Lane counters are flushed to 64 bits before they can overflow: a 16-bit
// count after 32767 steps, a pair sum of 32-bit lanes after 32767 more.
constexpr std::size_t flush_steps = 32767;

inline __m128i bad_lanes(const small_masks &s, __m128i b)
{
    const __m128i out_lo = _mm_cmpgt_epi16(_mm_set1_epi16(s.lo), b);
    const __m128i out_hi = _mm_cmpgt_epi16(b, _mm_set1_epi16(s.hi));
    const __m128i is_fill = _mm_and_si128(_mm_cmpeq_epi16(b, _mm_set1_epi16(s.fill)), _mm_set1_epi16(s.fill_on));
    const __m128i is_missing =
        _mm_and_si128(_mm_cmpeq_epi16(b, _mm_set1_epi16(s.missing)), _mm_set1_epi16(s.missing_on));
    return _mm_or_si128(_mm_or_si128(out_lo, out_hi), _mm_or_si128(is_fill, is_missing));
}

inline long long sum_epi64(__m128i v)
{
    alignas(16) long long w[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(w), v);
    return w[0] + w[1];
}

inline __m128i widen_add_epu32(__m128i acc, __m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero)));
}

// Gives the number masked.
long long small_sums_add(const small_masks &s, const int16_t *x, std::size_t m, small_sums &t)
{
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(s.bias)), ones = _mm_set1_epi16(1);
    const __m128i top = _mm_set1_epi16(std::numeric_limits<int16_t>::max());
    const __m128i bottom = _mm_set1_epi16(std::numeric_limits<int16_t>::min());
    __m128i lo = top, hi = bottom, sq = _mm_setzero_si128(), sum64 = _mm_setzero_si128();
    long long valid = 0;
    std::size_t i = 0;
    while (i + 8 <= m) {
        __m128i count = _mm_setzero_si128(), sum = _mm_setzero_si128();
        for (std::size_t step = 0; step < flush_steps && i + 8 <= m; ++step, i += 8) {
            const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i)), bias);
            const __m128i ok = _mm_andnot_si128(bad_lanes(s, b), _mm_cmpeq_epi16(b, b));
            const __m128i v = _mm_and_si128(ok, b);
            count = _mm_sub_epi16(count, ok);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(v, ones));
            // A pair of squares is at most 2^31: exact as unsigned 32 bits.
            sq = widen_add_epu32(sq, _mm_madd_epi16(v, v));
            lo = _mm_min_epi16(lo, _mm_or_si128(v, _mm_andnot_si128(ok, top)));
            hi = _mm_max_epi16(hi, _mm_or_si128(v, _mm_andnot_si128(ok, bottom)));
        }
        const __m128i c32 = _mm_madd_epi16(count, ones);
        const __m128i zero = _mm_setzero_si128();
        valid += sum_epi64(widen_add_epu32(zero, c32));
        const __m128i sign = _mm_cmpgt_epi32(zero, sum);
        sum64 = _mm_add_epi64(sum64, _mm_add_epi64(_mm_unpacklo_epi32(sum, sign), _mm_unpackhi_epi32(sum, sign)));
    }
    alignas(16) int16_t l[8], h[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(l), lo);
    _mm_store_si128(reinterpret_cast<__m128i *>(h), hi);
    // Lanes that saw no valid value hold the sentinels, which never win
    // against a valid one and are dropped when none was valid.
    if (valid > 0)
        for (int j = 0; j < 8; ++j) {
            t.min = l[j] < t.min ? l[j] : t.min;
            t.max = h[j] > t.max ? h[j] : t.max;
        }
    t.n += valid;
    t.sum += sum_epi64(sum64);
    alignas(16) unsigned long long q[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(q), sq);
    t.sq += static_cast<uint128>(q[0]) + q[1];
    return static_cast<long long>(i) - valid + small_sums_tail(s, x, i, m, t);
}

// Streaming stores (aligned, around the cache) for outputs far larger than
// it: they save reading every output line in before it is written.
template <bool streaming> inline void put(double *p, __m128d v)
{
    if constexpr (streaming)
        _mm_stream_pd(p, v);
    else
        _mm_storeu_pd(p, v);
}
template <bool streaming> inline void put(float *p, __m128 v)
{
    if constexpr (streaming)
        _mm_stream_ps(p, v);
    else
        _mm_storeu_ps(p, v);
}

template <bool streaming> inline void store_lanes(double *out, __m128d r, __m128i bad)
{
    const __m128d nan = _mm_set1_pd(std::numeric_limits<double>::quiet_NaN());
    const __m128d m = _mm_castsi128_pd(bad);
    put<streaming>(out, _mm_or_pd(_mm_and_pd(m, nan), _mm_andnot_pd(m, r)));
}

// The same arithmetic as the scalar rule, two lanes at a time: widening,
// then subtract, multiply, add, each rounded as the scalar code rounds it.
inline __m128d physical_lanes(__m128i x32, __m128d unbias, __m128d pre, __m128d a, __m128d post)
{
    const __m128d v = _mm_add_pd(_mm_cvtepi32_pd(x32), unbias);
    return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(v, pre), a), post);
}

template <class Out, bool streaming>
long long small_physical(const small_masks &s, const int16_t *x, std::size_t m, double pre, double a, double post,
                         Out *out)
{
    std::size_t i = 0;
    if constexpr (streaming)
        while (i < m && reinterpret_cast<std::uintptr_t>(out + i) % 16 != 0)
            ++i;
    long long masked = small_physical_tail(s, x, 0, i, pre, a, post, out);
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(s.bias)), ones = _mm_set1_epi16(1);
    const __m128d vu = _mm_set1_pd(s.unbias), vpre = _mm_set1_pd(pre), va = _mm_set1_pd(a), vpost = _mm_set1_pd(post);
    while (i + 8 <= m) {
        __m128i count = _mm_setzero_si128();
        for (std::size_t step = 0; step < flush_steps && i + 8 <= m; ++step, i += 8) {
            const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i)), bias);
            const __m128i bad = bad_lanes(s, b);
            count = _mm_sub_epi16(count, bad);
            const __m128i lo32 = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16);
            const __m128i hi32 = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
            const __m128d r0 = physical_lanes(lo32, vu, vpre, va, vpost);
            const __m128d r1 = physical_lanes(_mm_shuffle_epi32(lo32, 0x4e), vu, vpre, va, vpost);
            const __m128d r2 = physical_lanes(hi32, vu, vpre, va, vpost);
            const __m128d r3 = physical_lanes(_mm_shuffle_epi32(hi32, 0x4e), vu, vpre, va, vpost);
            const __m128i bad_lo = _mm_unpacklo_epi16(bad, bad), bad_hi = _mm_unpackhi_epi16(bad, bad);
            if constexpr (std::is_same_v<Out, double>) {
                store_lanes<streaming>(out + i, r0, _mm_unpacklo_epi32(bad_lo, bad_lo));
                store_lanes<streaming>(out + i + 2, r1, _mm_unpackhi_epi32(bad_lo, bad_lo));
                store_lanes<streaming>(out + i + 4, r2, _mm_unpacklo_epi32(bad_hi, bad_hi));
                store_lanes<streaming>(out + i + 6, r3, _mm_unpackhi_epi32(bad_hi, bad_hi));
            } else {
                const __m128 nan = _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
                const __m128 f0 = _mm_movelh_ps(_mm_cvtpd_ps(r0), _mm_cvtpd_ps(r1));
                const __m128 f1 = _mm_movelh_ps(_mm_cvtpd_ps(r2), _mm_cvtpd_ps(r3));
                const __m128 m0 = _mm_castsi128_ps(bad_lo), m1 = _mm_castsi128_ps(bad_hi);
                put<streaming>(out + i, _mm_or_ps(_mm_and_ps(m0, nan), _mm_andnot_ps(m0, f0)));
                put<streaming>(out + i + 4, _mm_or_ps(_mm_and_ps(m1, nan), _mm_andnot_ps(m1, f1)));
            }
        }
        const __m128i zero = _mm_setzero_si128();
        masked += sum_epi64(widen_add_epu32(zero, _mm_madd_epi16(count, ones)));
    }
    return masked + small_physical_tail(s, x, i, m, pre, a, post, out);
}

inline void streamed() { _mm_sfence(); }
#else
inline void streamed() {}

long long small_sums_add(const small_masks &s, const int16_t *x, std::size_t m, small_sums &t)
{
    return small_sums_tail(s, x, 0, m, t);
}

template <class Out, bool streaming>
long long small_physical(const small_masks &s, const int16_t *x, std::size_t m, double pre, double a, double post,
                         Out *out)
{
    return small_physical_tail(s, x, 0, m, pre, a, post, out);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// AVX2 where the processor has it (Debian's baseline is SSE2): the same
// arithmetic four lanes at a time, compiled for AVX2 in these functions
// alone and chosen once at run time. HDF_UTILS_SIMD=baseline keeps to
// SSE2, so that a machine with AVX2 can test both.
#define HDFU_AVX2 __attribute__((target("avx2")))

HDFU_AVX2 inline __m256i bad_lanes_avx2(const small_masks &s, __m256i b)
{
    const __m256i out_lo = _mm256_cmpgt_epi16(_mm256_set1_epi16(s.lo), b);
    const __m256i out_hi = _mm256_cmpgt_epi16(b, _mm256_set1_epi16(s.hi));
    const __m256i is_fill =
        _mm256_and_si256(_mm256_cmpeq_epi16(b, _mm256_set1_epi16(s.fill)), _mm256_set1_epi16(s.fill_on));
    const __m256i is_missing =
        _mm256_and_si256(_mm256_cmpeq_epi16(b, _mm256_set1_epi16(s.missing)), _mm256_set1_epi16(s.missing_on));
    return _mm256_or_si256(_mm256_or_si256(out_lo, out_hi), _mm256_or_si256(is_fill, is_missing));
}

// Four values from the low 64 bits of `raw` (unbiased, as stored), masked
// by the low four lanes of `bad`, stored at out.
template <class Out, bool streaming, bool unsigned16>
HDFU_AVX2 inline void physical4_avx2(__m128i raw, __m128i bad, __m256d pre, __m256d a, __m256d post, Out *out)
{
    const __m128i x32 = unsigned16 ? _mm_cvtepu16_epi32(raw) : _mm_cvtepi16_epi32(raw);
    const __m256d r = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(x32), pre), a), post);
    if constexpr (std::is_same_v<Out, double>) {
        const __m256d m = _mm256_castsi256_pd(_mm256_cvtepi16_epi64(bad));
        const __m256d v = _mm256_blendv_pd(r, _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), m);
        if constexpr (streaming)
            _mm256_stream_pd(out, v);
        else
            _mm256_storeu_pd(out, v);
    } else {
        const __m128 m = _mm_castsi128_ps(_mm_cvtepi16_epi32(bad));
        const __m128 v = _mm_blendv_ps(_mm256_cvtpd_ps(r), _mm_set1_ps(std::numeric_limits<float>::quiet_NaN()), m);
        if constexpr (streaming)
            _mm_stream_ps(out, v);
        else
            _mm_storeu_ps(out, v);
    }
}

template <class Out, bool streaming, bool unsigned16>
HDFU_AVX2 long long small_physical_avx2(const small_masks &s, const int16_t *x, std::size_t m, double pre,
                                        double a, double post, Out *out)
{
    std::size_t i = 0;
    if constexpr (streaming)
        while (i < m && reinterpret_cast<std::uintptr_t>(out + i) % (4 * sizeof(Out)) != 0)
            ++i;
    long long masked = small_physical_tail(s, x, 0, i, pre, a, post, out);
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(s.bias));
    const __m256d vpre = _mm256_set1_pd(pre), va = _mm256_set1_pd(a), vpost = _mm256_set1_pd(post);
    while (i + 16 <= m) {
        __m256i count = _mm256_setzero_si256();
        for (std::size_t step = 0; step < flush_steps && i + 16 <= m; ++step, i += 16) {
            const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i));
            const __m256i bad = bad_lanes_avx2(s, _mm256_xor_si256(raw, bias));
            count = _mm256_sub_epi16(count, bad);
            const __m128i raw_lo = _mm256_castsi256_si128(raw), raw_hi = _mm256_extracti128_si256(raw, 1);
            const __m128i bad_lo = _mm256_castsi256_si128(bad), bad_hi = _mm256_extracti128_si256(bad, 1);
            physical4_avx2<Out, streaming, unsigned16>(raw_lo, bad_lo, vpre, va, vpost, out + i);
            physical4_avx2<Out, streaming, unsigned16>(_mm_srli_si128(raw_lo, 8), _mm_srli_si128(bad_lo, 8), vpre,
                                                       va, vpost, out + i + 4);
            physical4_avx2<Out, streaming, unsigned16>(raw_hi, bad_hi, vpre, va, vpost, out + i + 8);
            physical4_avx2<Out, streaming, unsigned16>(_mm_srli_si128(raw_hi, 8), _mm_srli_si128(bad_hi, 8), vpre,
                                                       va, vpost, out + i + 12);
        }
        const __m256i c32 = _mm256_madd_epi16(count, _mm256_set1_epi16(1));
        alignas(32) int32_t c[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(c), c32);
        for (int32_t v : c)
            masked += v;
    }
    return masked + small_physical_tail(s, x, i, m, pre, a, post, out);
}

bool avx2_chosen()
{
    static const bool chosen = [] {
        const char *simd = std::getenv("HDF_UTILS_SIMD");
        return __builtin_cpu_supports("avx2") && !(simd != nullptr && std::strcmp(simd, "baseline") == 0);
    }();
    return chosen;
}
#else
constexpr bool avx2_chosen() { return false; }
#endif

// The physical values of m 16-bit lanes (8-bit values widened) at out.
template <class Out, bool streaming, class T>
long long small_physical_any(const small_masks &s, const int16_t *x, std::size_t m, double pre, double a,
                             double post, Out *out)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx2_chosen())
        return small_physical_avx2<Out, streaming, sizeof(T) == 2 && std::is_unsigned_v<T>>(s, x, m, pre, a, post,
                                                                                            out);
#endif
    return small_physical<Out, streaming>(s, x, m, pre, a, post, out);
}

// Checks the request and hands each block of stored values, read, to
// use(kernel, values, n). 0, FAIL, or HDFU_RANK_REFUSED.
template <class Use>
int stream(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge, Use &&use,
           int64_t *slab_values = nullptr)
{
    if (cal == nullptr || start == nullptr || edge == nullptr)
        return FAIL;
    int32 rank = 0;
    int32 number_type = 0;
    int32 dims[H4_MAX_VAR_DIMS];
    if (hdfu::bounded_getinfo(sds_id, nullptr, &rank, dims, &number_type, nullptr) == FAIL)
        return FAIL;
    if (!hdfu::rank_fits(rank))
        return HDFU_RANK_REFUSED;
    if (number_type != cal->number_type || cal->rule < 0 || cal->rule >= rule_count || rank < 1)
        return FAIL;
    int64_t values = 1;
    for (int32 i = 0; i < rank; ++i) {
        if (start[i] < 0 || edge[i] < 0)
            return FAIL;
        values *= edge[i] > 0 ? 1 : 0;
    }
    if (values == 0)
        return 0; // HDF4 refuses empty edges; there is nothing to read
    int status = FAIL;
    hdfu::with_element(number_type, [&](auto e) {
        using T = decltype(e);
        const kernel<T> k = kernel_of<T>(*cal);
        const std::size_t bytes = small_int<T> ? small_block_bytes : block_bytes;
        const int64_t most = static_cast<int64_t>(bytes / sizeof(T));
        T *buf = static_cast<T *>(std::malloc(bytes));
        if (buf == nullptr)
            return;
        // Small slabs keep to HDF4's read: the inquiries that make the
        // direct read sound cost more than they save there.
        int64_t slab_bytes = static_cast<int64_t>(sizeof(T));
        for (int32 i = 0; i < rank; ++i)
            slab_bytes *= edge[i];
        if (slab_values != nullptr)
            *slab_values = slab_bytes / static_cast<int64_t>(sizeof(T));
        std::unique_ptr<hdfu::direct_values> direct;
        if (small_int<T> && slab_bytes >= static_cast<int64_t>(small_block_bytes))
            direct = std::make_unique<hdfu::direct_values>(sds_id, rank, dims, static_cast<int32>(sizeof(T)));
        const bool swap = sizeof(T) == 2 && hdfu::stored_swapped(number_type);
        const bool done = for_each_block(rank, start, edge, most, [&](int32 *pos, int32 *blk, std::size_t n) {
            int64_t first = 0;
            if (direct && direct->ok() && direct->contiguous(pos, blk, &first)) {
                if (!direct->read(first, n, buf))
                    return false;
                if constexpr (sizeof(T) == 2)
                    if (swap)
                        hdfu::swap_bytes(reinterpret_cast<uint16_t *>(buf), n);
            } else if (SDreaddata(sds_id, pos, nullptr, blk, buf) == FAIL) {
                return false;
            }
            return use(k, static_cast<const T *>(buf), n);
        });
        std::free(buf);
        status = done ? 0 : FAIL;
    });
    return status;
}

template <class Out>
int read_physical(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                  Out *out, long long *masked)
{
    if (out == nullptr)
        return FAIL;
    long long total = 0;
    int64_t values_in_slab = 0;
    const int status = stream(sds_id, cal, start, edge, [&](const auto &k, const auto *values, std::size_t n) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
        // An output larger than the last-level cache is written around it.
        const bool streaming = values_in_slab * static_cast<int64_t>(sizeof(Out)) >= streaming_bytes &&
                               reinterpret_cast<std::uintptr_t>(out) % sizeof(Out) == 0;
        if constexpr (small_int<T>) {
            const small_masks s = small_masks_of(k);
            for (std::size_t at = 0; at < n; at += lane_piece) {
                const std::size_t m = n - at < lane_piece ? n - at : lane_piece;
                int16_t scratch[sizeof(T) == 1 ? lane_piece : 1];
                const int16_t *x = as_lanes(values + at, m, scratch);
                total += streaming ? small_physical_any<Out, true, T>(s, x, m, k.pre, k.a, k.post, out + at)
                                   : small_physical_any<Out, false, T>(s, x, m, k.pre, k.a, k.post, out + at);
            }
        } else {
            total += apply(k, values, n, out);
        }
        out += n;
        return true;
    }, &values_in_slab);
    streamed();
    if (status == 0 && masked != nullptr)
        *masked = total;
    return status;
}

// Count, extremes, mean and sum of squared deviations of the valid stored
// values, merged lane block by lane block (each block's own mean first, so
// that large offsets lose no precision to a running sum of squares). The
// physical values are an affine map of the stored ones, so their moments
// follow from these at the end; no physical value is written.
struct moments {
    long long n = 0;
    double min = 0, max = 0, mean = 0, m2 = 0;

    static constexpr std::size_t width = lanes_step;

    // Adds the m widened values v (m a multiple of `width`), with ok[i] 1
    // for a valid value and 0 else; gives the number of valid ones.
    __attribute__((always_inline)) long long add(const double *__restrict v, const double *__restrict ok,
                                                 std::size_t m)
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const lanes none = {inf, inf};
        lanes ln[2] = {}, lsum[2] = {}, llo[2] = {none, none}, lhi[2] = {-none, -none};
        for (std::size_t i = 0; i < m; i += width)
            for (std::size_t h = 0; h < 2; ++h) {
                const lanes x = lanes_at(v + i + 2 * h), w = lanes_at(ok + i + 2 * h);
                ln[h] += w;
                lsum[h] += w * x;
                const lanes up = w != 0 ? x : none, down = w != 0 ? x : -none;
                llo[h] = up < llo[h] ? up : llo[h];
                lhi[h] = down > lhi[h] ? down : lhi[h];
            }
        const lanes tn = ln[0] + ln[1], tsum = lsum[0] + lsum[1];
        const double bn = tn[0] + tn[1], sum = tsum[0] + tsum[1];
        double lo = inf, hi = -inf;
        for (std::size_t h = 0; h < 2; ++h)
            for (std::size_t j = 0; j < 2; ++j) {
                lo = llo[h][j] < lo ? llo[h][j] : lo;
                hi = lhi[h][j] > hi ? lhi[h][j] : hi;
            }
        if (bn == 0)
            return 0;
        const double bmean = sum / bn;
        lanes lm2[2] = {};
        for (std::size_t i = 0; i < m; i += width)
            for (std::size_t h = 0; h < 2; ++h) {
                const lanes d = lanes_at(ok + i + 2 * h) * (lanes_at(v + i + 2 * h) - bmean);
                lm2[h] += d * d;
            }
        const lanes tm2 = lm2[0] + lm2[1];
        const double bm2 = tm2[0] + tm2[1];
        if (n == 0) {
            min = lo;
            max = hi;
        } else {
            min = lo < min ? lo : min;
            max = hi > max ? hi : max;
        }
        const double na = static_cast<double>(n);
        n += static_cast<long long>(bn);
        const double delta = bmean - mean;
        mean += delta * bn / static_cast<double>(n);
        m2 += bm2 + delta * delta * na * bn / static_cast<double>(n);
        return static_cast<long long>(bn);
    }
};

// Adds m stored values to `mo` (m at most a lane block); gives the number
// masked.
template <class T>
__attribute__((always_inline)) inline long long add_stored(const kernel<T> &k, const T *__restrict in,
                                                           std::size_t m, moments &mo)
{
    const masks<T> mk(k);
    double v[lane_block], ok[lane_block];
    for (std::size_t i = 0; i < m; ++i)
        v[i] = static_cast<double>(in[i]);
    for (std::size_t i = 0; i < m; ++i)
        ok[i] = mk.bad(v[i]) ? 0.0 : 1.0;
    if constexpr (!exact_in_double<T>)
        if (k.fill_on)
            for (std::size_t i = 0; i < m; ++i)
                ok[i] = in[i] == k.fill ? 0.0 : ok[i];
    // Padded to whole lanes with values that count for nothing.
    std::size_t padded = m;
    for (; padded % moments::width != 0; ++padded) {
        v[padded] = 0;
        ok[padded] = 0;
    }
    return static_cast<long long>(m) - mo.add(v, ok, padded);
}

template <class T> long long add_stored_block(const kernel<T> &k, const T *in, std::size_t n, moments &mo)
{
    long long masked = 0;
    std::size_t at = 0;
    for (; at + lane_block <= n; at += lane_block)
        masked += add_stored(k, in + at, lane_block, mo);
    return masked + add_stored(k, in + at, n - at, mo);
}

} // namespace

extern "C" {

const char *hdfu_rule_name(int32 rule)
{
    return rule >= 0 && rule < rule_count ? rule_names[rule] : nullptr;
}

int hdfu_sds_calibration(int32 sd_id, int32 sds_id, int32 rule, hdfu_calibration *cal)
{
    if (cal == nullptr)
        return FAIL;
    std::memset(cal, 0, sizeof *cal);
    cal->scale = 1.0;
    if (rule != HDFU_RULE_AUTO && hdfu_rule_name(rule) == nullptr)
        return FAIL;
    int32 rank = 0;
    if (hdfu::bounded_getinfo(sds_id, nullptr, &rank, nullptr, &cal->number_type, nullptr) == FAIL)
        return FAIL;
    if (hdfu::base_of(cal->number_type) == DFNT_CHAR8)
        return refuse(cal, "the data are char8 text, which has no physical values");
    if (!hdfu::with_element(cal->number_type, [](auto) {}))
        return refuse(cal, "number type %d has no physical values", static_cast<int>(cal->number_type));
    int status = choose_rule(sd_id, sds_id, rule, cal);
    if (status != 0)
        return status;
    // The stored values have no calibrated type: rule none, forced, reads
    // none of the calibration attributes, only the masks.
    if (rule != HDFU_RULE_NONE) {
        bool present = false;
        int32 nt = 0;
        double calibrated = 0;
        if ((status = read_numbers(sds_id, HDFU_ATTR_CALIBRATED_NT, 1, &calibrated, &nt, &present, cal)) != 0)
            return status;
        cal->calibrated_nt = present ? static_cast<int32>(calibrated) : 0;
    }
    return read_masks(sds_id, cal->number_type, cal);
}

int hdfu_sds_read_physical(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                           double *out, long long *masked)
{
    return read_physical(sds_id, cal, start, edge, out, masked);
}

int hdfu_sds_read_physical_float(int32 sds_id, const hdfu_calibration *cal, const int32 *start,
                                 const int32 *edge, float *out, long long *masked)
{
    return read_physical(sds_id, cal, start, edge, out, masked);
}

int hdfu_sds_stats(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                   hdfu_stats *stats)
{
    if (stats == nullptr)
        return FAIL;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    *stats = hdfu_stats{0, 0, 0, nan, nan, nan, nan};
    moments m;
    long long count = 0;
    long long masked = 0;
    small_sums sums;
    bool exact = false;
    double unbias = 0;
    double pre = 0, a = 1, post = 0;
    const int status = stream(sds_id, cal, start, edge, [&](const auto &k, const auto *values, std::size_t n) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
        pre = k.pre;
        a = k.a;
        post = k.post;
        if constexpr (small_int<T>) {
            const small_masks s = small_masks_of(k);
            exact = true;
            unbias = s.unbias;
            for (std::size_t at = 0; at < n; at += lane_piece) {
                const std::size_t piece = n - at < lane_piece ? n - at : lane_piece;
                int16_t scratch[sizeof(T) == 1 ? lane_piece : 1];
                masked += small_sums_add(s, as_lanes(values + at, piece, scratch), piece, sums);
            }
        } else {
            masked += add_stored_block(k, values, n, m);
        }
        count += static_cast<long long>(n);
        return true;
    });
    if (status != 0)
        return status;
    stats->count = count;
    stats->masked = masked;
    stats->valid = count - masked;
    if (exact && sums.n > 0) {
        // Exact sums, rounded once: mean = S / n, and the population
        // variance (n Q - S^2) / n^2, whose numerator is exact in 128 bits.
        const long double n = static_cast<long double>(sums.n);
        const int128 spread = static_cast<int128>(sums.sq) * sums.n - sums.sum * sums.sum;
        m.n = sums.n;
        m.min = sums.min + unbias;
        m.max = sums.max + unbias;
        m.mean = static_cast<double>(wide(sums.sum) / n + unbias);
        m.m2 = static_cast<double>(wide(spread) / n);
    }
    if (m.n > 0) {
        const double lo = (m.min - pre) * a + post, hi = (m.max - pre) * a + post;
        stats->min = lo < hi ? lo : hi;
        stats->max = lo < hi ? hi : lo;
        stats->mean = (m.mean - pre) * a + post;
        stats->std = std::fabs(a) * std::sqrt(m.m2 / static_cast<double>(m.n));
    }
    return 0;
}

} // extern "C"
