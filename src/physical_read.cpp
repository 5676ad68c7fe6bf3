// Physical reads: a slab's stored values read block by block, bounded by
// what the request names, and turned into physical values as they arrive.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "byte_order.h"
#include "hdf_utils.h"
#include "inquiry.h"
#include "physical.h"
#include "read_plan.h"

namespace hdfu {

namespace {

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

} // namespace

int read_blocks(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                std::size_t value_size, block_sink use, int64_t *slab_values)
{
    if (cal == nullptr || start == nullptr || edge == nullptr)
        return FAIL;
    int32 rank = 0;
    int32 number_type = 0;
    int32 dims[H4_MAX_VAR_DIMS];
    if (bounded_getinfo(sds_id, nullptr, &rank, dims, &number_type, nullptr) == FAIL)
        return FAIL;
    if (!rank_fits(rank))
        return HDFU_RANK_REFUSED;
    if (number_type != cal->number_type || hdfu_rule_name(cal->rule) == nullptr || rank < 1)
        return FAIL;
    int64_t values = 1;
    for (int32 i = 0; i < rank; ++i) {
        if (start[i] < 0 || edge[i] < 0)
            return FAIL;
        values *= edge[i] > 0 ? 1 : 0;
    }
    if (values == 0)
        return 0; // HDF4 refuses empty edges; there is nothing to read
    if (value_size == 0)
        return FAIL;
    // Only the 8- and 16-bit integers come in 1 and 2 bytes.
    const bool small = value_size <= 2;
    const std::size_t bytes = small ? small_block_bytes : block_bytes;
    const int64_t most = static_cast<int64_t>(bytes / value_size);
    void *buf = std::malloc(bytes);
    if (buf == nullptr)
        return FAIL;
    int64_t slab_bytes = static_cast<int64_t>(value_size);
    for (int32 i = 0; i < rank; ++i)
        slab_bytes *= edge[i];
    if (slab_values != nullptr)
        *slab_values = slab_bytes / static_cast<int64_t>(value_size);
    read_plan plan(sds_id, rank, start, edge, static_cast<int64_t>(value_size), read_plan::asked::blocks);
    const bool done = for_each_block(rank, start, edge, most, [&](int32 *pos, int32 *blk, std::size_t n) {
        const void *values = plan.values(pos, blk, buf);
        return values != nullptr && use(values, n);
    });
    std::free(buf);
    return done ? 0 : FAIL;
}

namespace {

// Masks and scales the n stored values of one block into out; gives the
// number masked. `streaming` writes out around the caches.
template <class K, class T, class Out>
long long physical_block(const K &k, const T *values, std::size_t n, bool streaming, Out *out)
{
    if constexpr (small_int<T>) {
        long long total = 0;
        const small_masks s = small_masks_of(k);
        for (std::size_t at = 0; at < n; at += lane_piece) {
            const std::size_t m = n - at < lane_piece ? n - at : lane_piece;
            int16_t scratch[sizeof(T) == 1 ? lane_piece : 1];
            const int16_t *x = as_lanes(values + at, m, scratch);
            total += small_physical_any(s, x, m, sizeof(T) == 2 && std::is_unsigned_v<T>, streaming, k.pre, k.a,
                                        k.post, out + at);
        }
        return total;
    } else {
        return apply(k, values, n, out);
    }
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
        // An output larger than the last-level cache is written around it.
        const bool streaming = values_in_slab * static_cast<int64_t>(sizeof(Out)) >= streaming_bytes &&
                               reinterpret_cast<std::uintptr_t>(out) % sizeof(Out) == 0;
        total += physical_block(k, values, n, streaming, out);
        out += n;
        return true;
    }, &values_in_slab);
    streamed();
    if (status == 0 && masked != nullptr)
        *masked = total;
    return status;
}

int stream_physical(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                    hdfu_physical_sink use, void *user, long long *masked)
{
    if (use == nullptr)
        return FAIL;
    long long total = 0;
    std::unique_ptr<double[]> block;
    std::size_t room = 0;
    bool stopped = false;
    const int status = stream(sds_id, cal, start, edge, [&](const auto &k, const auto *values, std::size_t n) {
        if (n > room) {
            block.reset(new (std::nothrow) double[n]);
            room = block != nullptr ? n : 0;
            if (block == nullptr)
                return false;
        }
        total += physical_block(k, values, n, false, block.get());
        stopped = use(user, block.get(), n) != 0;
        return !stopped;
    });
    if (status == 0 && masked != nullptr)
        *masked = total;
    return stopped ? FAIL : status;
}

} // namespace

} // namespace hdfu

extern "C" {

int hdfu_sds_read_physical(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                           double *out, long long *masked)
{
    return hdfu::read_physical(sds_id, cal, start, edge, out, masked);
}

int hdfu_sds_stream_physical(int32 sds_id, const hdfu_calibration *cal, const int32 *start, const int32 *edge,
                             hdfu_physical_sink use, void *user, long long *masked)
{
    return hdfu::stream_physical(sds_id, cal, start, edge, use, user, masked);
}

int hdfu_sds_read_physical_float(int32 sds_id, const hdfu_calibration *cal, const int32 *start,
                                 const int32 *edge, float *out, long long *masked)
{
    return hdfu::read_physical(sds_id, cal, start, edge, out, masked);
}

} // extern "C"
