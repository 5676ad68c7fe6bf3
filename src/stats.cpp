// Statistics of physical values: count, masked, extremes, mean and
// standard deviation of a slab, from the stored values block by block.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "hdf_utils.h"
#include "physical.h"

namespace hdfu {

namespace {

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

int stats_of(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge, hdfu_stats *stats)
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

} // namespace

} // namespace hdfu

extern "C" {

int hdfu_sds_stats(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                   hdfu_stats *stats)
{
    return hdfu::stats_of(sds_id, cal, start, edge, stats);
}

} // extern "C"
