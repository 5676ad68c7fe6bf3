// The kernels of the 8- and 16-bit types: masks, physical values and exact
// sums on 16-bit lanes, in SSE2 (the baseline) and AVX2, the one chosen at
// run time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "physical.h"

namespace hdfu {

namespace {

// Decides on the biased value b, so lo, hi, fill and missing must all be biased the same way as
// the data. The limits are inclusive: a value equal to lo or hi is kept. A fill or missing value
// counts only while its switch is nonzero.
inline bool small_bad(const small_masks &s, int16_t b)
{
    return b < s.lo || b > s.hi || (s.fill_on != 0 && b == s.fill) || (s.missing_on != 0 && b == s.missing);
}

// The m lanes from `at` on, one by one; gives the number masked.
inline long long small_sums_tail(const small_masks &s, const int16_t *x, std::size_t at, std::size_t m,
                                 small_sums &t)
{
    // Adds to t without resetting it, so one small_sums can gather several blocks; the caller has
    // to start it with a min and max that the first valid value replaces.
    long long masked = 0;
    for (std::size_t i = at; i < m; ++i) {
        // The exclusive-or lets signed compares serve unsigned data: with a bias of 0x8000, stored
        // 0 becomes -32768 and 65535 becomes 32767, so the order is kept. With a bias of 0 the
        // value is unchanged. The sums and extremes gathered in t are therefore those of the
        // biased values.
        const int16_t b = static_cast<int16_t>(static_cast<uint16_t>(x[i]) ^ s.bias);
        if (small_bad(s, b)) {
            ++masked;
            continue;
        }
        ++t.n;
        t.sum += b;
        // The product is at most 32768 * 32768 = 2^30, which still fits an int.
        t.sq += static_cast<unsigned>(b * b);
        t.min = b < t.min ? b : t.min;
        t.max = b > t.max ? b : t.max;
    }
    return masked;
}

// Scalar form of the physical rule, used for the ends that the vector loops leave over. Each
// position from `at` to m - 1 is written, NaN where the value is masked, so out stays aligned
// index by index with x. Only the final result is narrowed to Out; the arithmetic is in double.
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
        // Adding unbias comes first, before pre, a and post. For example, with unbias 0, pre 10, a
        // 0.5 and post 1, a stored 30 gives (30 - 10) * 0.5 + 1 = 11.
        out[i] = bad ? nan : static_cast<Out>(((static_cast<double>(b) + s.unbias) - pre) * a + post);
    }
    return masked;
}

#if defined(__SSE2__)
// Lane counters are flushed to 64 bits before they can overflow: a 16-bit
// count after 32767 steps, a pair sum of 32-bit lanes after 32767 more.
constexpr std::size_t flush_steps = 32767;

// Vector form of small_bad: a masked lane comes out as all ones, a kept one as zero. Here fill_on
// and missing_on are used as bit masks, so a switch that is on must be -1 (all bits set); a value
// such as 1 would satisfy small_bad yet give a broken lane mask.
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
    // The store needs 16-byte alignment, hence the alignas.
    alignas(16) long long w[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(w), v);
    return w[0] + w[1];
}

// Interleaving with zero extends each 32-bit lane as unsigned. That suits squares and counts, but
// a negative sum would turn into a large positive number, so sums_lanes widens its sums by another
// way.
inline __m128i widen_add_epu32(__m128i acc, __m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero)));
}

// Gives the number masked.
long long sums_lanes(const small_masks &s, const int16_t *x, std::size_t m, small_sums &t)
{
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(s.bias)), ones = _mm_set1_epi16(1);
    const __m128i top = _mm_set1_epi16(std::numeric_limits<int16_t>::max());
    const __m128i bottom = _mm_set1_epi16(std::numeric_limits<int16_t>::min());
    // The minimum starts at the highest value and the maximum at the lowest, so the first valid
    // value in a lane replaces both.
    __m128i lo = top, hi = bottom, sq = _mm_setzero_si128(), sum64 = _mm_setzero_si128();
    long long valid = 0;
    std::size_t i = 0;
    while (i + 8 <= m) {
        __m128i count = _mm_setzero_si128(), sum = _mm_setzero_si128();
        // A round covers at most 32767 * 8 = 262136 values. The 32-bit sums hold that too: a pair
        // adds at most 65536 in magnitude per step, and 65536 * 32767 = 2147418112 is still below
        // 2^31.
        for (std::size_t step = 0; step < flush_steps && i + 8 <= m; ++step, i += 8) {
            const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i)), bias);
            // Comparing b with itself gives all ones, from which the bad lanes are cleared; ok is
            // thus the exact complement of the mask.
            const __m128i ok = _mm_andnot_si128(bad_lanes(s, b), _mm_cmpeq_epi16(b, b));
            const __m128i v = _mm_and_si128(ok, b);
            // A valid lane of ok is -1, so subtracting it counts one up. The masked lanes of v are
            // zero and add nothing to the sum or the squares.
            count = _mm_sub_epi16(count, ok);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(v, ones));
            // A pair of squares is at most 2^31: exact as unsigned 32 bits.
            sq = widen_add_epu32(sq, _mm_madd_epi16(v, v));
            // Since v is zero where masked, the or puts 32767 there for the minimum, and the next
            // line -32768 for the maximum. Without this the zeros would count as data.
            lo = _mm_min_epi16(lo, _mm_or_si128(v, _mm_andnot_si128(ok, top)));
            hi = _mm_max_epi16(hi, _mm_or_si128(v, _mm_andnot_si128(ok, bottom)));
        }
        // Pairs of counts are added into 32 bits, at most 65534 each, before they are widened to
        // 64.
        const __m128i c32 = _mm_madd_epi16(count, ones);
        const __m128i zero = _mm_setzero_si128();
        valid += sum_epi64(widen_add_epu32(zero, c32));
        // The sums are signed, so the upper half of each widened lane must repeat the sign: all
        // ones for a negative sum, zero otherwise.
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
            // The lane extremes are merged with what t already holds from earlier calls or blocks.
            t.min = l[j] < t.min ? l[j] : t.min;
            t.max = h[j] > t.max ? h[j] : t.max;
        }
    t.n += valid;
    t.sum += sum_epi64(sum64);
    alignas(16) unsigned long long q[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(q), sq);
    // The two halves are added in 128 bits, so their total cannot wrap at 64.
    t.sq += static_cast<uint128>(q[0]) + q[1];
    // At this point i is the number of values the vector loop took, so i - valid is its masked
    // count. The tail adds its own valid values to t and returns only its masked ones.
    return static_cast<long long>(i) - valid + small_sums_tail(s, x, i, m, t);
}

// Streaming stores (aligned, around the cache) for outputs far larger than
// it: they save reading every output line in before it is written.
template <bool streaming> inline void put(double *p, __m128d v)
{
    // The streaming store faults on an address that is not a multiple of 16; small_physical aligns
    // out before it uses this form.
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

// The lanes of `bad` must already be 64 bits wide, all ones or all zero, because the choice
// between NaN and r is made bit by bit.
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
    // _mm_cvtepi32_pd converts only the two low lanes of x32; the caller shuffles the upper two
    // down for a second call.
    const __m128d v = _mm_add_pd(_mm_cvtepi32_pd(x32), unbias);
    return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(v, pre), a), post);
}

// Runs in three parts: scalar values until out is aligned (streaming only), blocks of eight, and a
// scalar tail. Each part returns or counts its masked values, and the result is their total.
template <class Out, bool streaming>
long long small_physical(const small_masks &s, const int16_t *x, std::size_t m, double pre, double a, double post,
                         Out *out)
{
    std::size_t i = 0;
    // At most one double or three floats are stepped over when out is aligned to its element size.
    // Loads from x are unaligned throughout, so only out decides where the blocks begin.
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
            // Pairing each value with itself puts it in the upper half of a 32-bit lane, and the
            // arithmetic shift brings it down with its sign: -2 goes from 0xFFFEFFFE to
            // 0xFFFFFFFE.
            const __m128i lo32 = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16);
            const __m128i hi32 = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
            const __m128d r0 = physical_lanes(lo32, vu, vpre, va, vpost);
            // The shuffle 0x4e swaps the two 64-bit halves, bringing values 2 and 3 to where the
            // conversion reads them.
            const __m128d r1 = physical_lanes(_mm_shuffle_epi32(lo32, 0x4e), vu, vpre, va, vpost);
            const __m128d r2 = physical_lanes(hi32, vu, vpre, va, vpost);
            const __m128d r3 = physical_lanes(_mm_shuffle_epi32(hi32, 0x4e), vu, vpre, va, vpost);
            // Doubling a mask lane widens it: 0xFFFF becomes 0xFFFFFFFF and zero stays zero. This
            // fits float lanes; doubles need the same doubling once more.
            const __m128i bad_lo = _mm_unpacklo_epi16(bad, bad), bad_hi = _mm_unpackhi_epi16(bad, bad);
            if constexpr (std::is_same_v<Out, double>) {
                store_lanes<streaming>(out + i, r0, _mm_unpacklo_epi32(bad_lo, bad_lo));
                store_lanes<streaming>(out + i + 2, r1, _mm_unpackhi_epi32(bad_lo, bad_lo));
                store_lanes<streaming>(out + i + 4, r2, _mm_unpacklo_epi32(bad_hi, bad_hi));
                store_lanes<streaming>(out + i + 6, r3, _mm_unpackhi_epi32(bad_hi, bad_hi));
            } else {
                const __m128 nan = _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
                // Each conversion leaves two floats in the low half of its result, and the move
                // joins two such halves in the order of the input.
                const __m128 f0 = _mm_movelh_ps(_mm_cvtpd_ps(r0), _mm_cvtpd_ps(r1));
                const __m128 f1 = _mm_movelh_ps(_mm_cvtpd_ps(r2), _mm_cvtpd_ps(r3));
                const __m128 m0 = _mm_castsi128_ps(bad_lo), m1 = _mm_castsi128_ps(bad_hi);
                put<streaming>(out + i, _mm_or_ps(_mm_and_ps(m0, nan), _mm_andnot_ps(m0, f0)));
                put<streaming>(out + i + 4, _mm_or_ps(_mm_and_ps(m1, nan), _mm_andnot_ps(m1, f1)));
            }
        }
        const __m128i zero = _mm_setzero_si128();
        // Flushed once per round, before a 16-bit count can pass 32767.
        masked += sum_epi64(widen_add_epu32(zero, _mm_madd_epi16(count, ones)));
    }
    return masked + small_physical_tail(s, x, i, m, pre, a, post, out);
}

#else
long long sums_lanes(const small_masks &s, const int16_t *x, std::size_t m, small_sums &t)
{
    // Without SSE2 the scalar loop takes the whole range from index 0.
    return small_sums_tail(s, x, 0, m, t);
}

template <class Out, bool streaming>
long long small_physical(const small_masks &s, const int16_t *x, std::size_t m, double pre, double a, double post,
                         Out *out)
{
    // The streaming choice has no effect here; the parameter keeps the signature the same for
    // physical_any.
    return small_physical_tail(s, x, 0, m, pre, a, post, out);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// AVX2 where the processor has it (Debian's baseline is SSE2): the same
// arithmetic four lanes at a time, compiled for AVX2 in these functions
// alone and chosen once at run time. HDF_UTILS_SIMD=baseline keeps to
// SSE2, so that a machine with AVX2 can test both.
#define HDFU_AVX2 __attribute__((target("avx2")))

// Same rule as bad_lanes on sixteen lanes, with the same need for switches of 0 or -1.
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
    // Widening the stored bits directly makes unbias unnecessary: 0xFFFF becomes 65535 when
    // unsigned16 is set and -1 when it is not. The flag must therefore agree with the bias and
    // unbias in small_masks, or this path and the SSE2 one would give different results.
    const __m128i x32 = unsigned16 ? _mm_cvtepu16_epi32(raw) : _mm_cvtepi16_epi32(raw);
    const __m256d r = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(x32), pre), a), post);
    if constexpr (std::is_same_v<Out, double>) {
        // Sign extension stretches a mask of -1 over the full 64 bits; the blend looks only at the
        // top bit of each lane and takes NaN where it is set.
        const __m256d m = _mm256_castsi256_pd(_mm256_cvtepi16_epi64(bad));
        const __m256d v = _mm256_blendv_pd(r, _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), m);
        // Four doubles need 32-byte alignment for this store, while the four floats below need 16.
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
    // Steps to a multiple of four elements, 32 bytes for double and 16 for float. Every later
    // store advances by four elements, so the alignment holds through the loop.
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
            // Only the mask test sees biased values; the conversion below works from raw.
            const __m256i bad = bad_lanes_avx2(s, _mm256_xor_si256(raw, bias));
            count = _mm256_sub_epi16(count, bad);
            const __m128i raw_lo = _mm256_castsi256_si128(raw), raw_hi = _mm256_extracti128_si256(raw, 1);
            const __m128i bad_lo = _mm256_castsi256_si128(bad), bad_hi = _mm256_extracti128_si256(bad, 1);
            physical4_avx2<Out, streaming, unsigned16>(raw_lo, bad_lo, vpre, va, vpost, out + i);
            // Shifting by 8 bytes moves the upper four 16-bit lanes down, data and mask alike,
            // since physical4_avx2 reads only the low 64 bits.
            physical4_avx2<Out, streaming, unsigned16>(_mm_srli_si128(raw_lo, 8), _mm_srli_si128(bad_lo, 8), vpre,
                                                       va, vpost, out + i + 4);
            physical4_avx2<Out, streaming, unsigned16>(raw_hi, bad_hi, vpre, va, vpost, out + i + 8);
            physical4_avx2<Out, streaming, unsigned16>(_mm_srli_si128(raw_hi, 8), _mm_srli_si128(bad_hi, 8), vpre,
                                                       va, vpost, out + i + 12);
        }
        const __m256i c32 = _mm256_madd_epi16(count, _mm256_set1_epi16(1));
        // Each of the eight pair counts is at most 65534; they are added up in the 64-bit total.
        alignas(32) int32_t c[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(c), c32);
        for (int32_t v : c)
            masked += v;
    }
    // Fewer than sixteen values are left for the scalar rule.
    return masked + small_physical_tail(s, x, i, m, pre, a, post, out);
}

bool avx2_chosen()
{
    // Evaluated at the first call and kept for the life of the process, so a later change of the
    // environment variable has no effect. Initialization of a local static is thread-safe in C++.
    static const bool chosen = [] {
        const char *simd = std::getenv("HDF_UTILS_SIMD");
        // Only the exact text "baseline" turns AVX2 off; with any other value, or none, the
        // processor's answer decides.
        return __builtin_cpu_supports("avx2") && !(simd != nullptr && std::strcmp(simd, "baseline") == 0);
    }();
    return chosen;
}
#else
constexpr bool avx2_chosen() { return false; }
#endif

// The kernel chosen at run time, with the choices each is compiled for.
template <class Out>
long long physical_any(const small_masks &s, const int16_t *x, std::size_t m, bool unsigned16, bool streaming,
                       double pre, double a, double post, Out *out)
{
#if defined(__x86_64__) || defined(__i386__)
    // The run-time flags become template arguments here, so the inner loops carry no test of them.
    if (avx2_chosen()) {
        if (unsigned16)
            return streaming ? small_physical_avx2<Out, true, true>(s, x, m, pre, a, post, out)
                             : small_physical_avx2<Out, false, true>(s, x, m, pre, a, post, out);
        return streaming ? small_physical_avx2<Out, true, false>(s, x, m, pre, a, post, out)
                         : small_physical_avx2<Out, false, false>(s, x, m, pre, a, post, out);
    }
#endif
    // The SSE2 and scalar kernels need no unsigned16, as they work from the biased value and add
    // unbias back.
    return streaming ? small_physical<Out, true>(s, x, m, pre, a, post, out)
                     : small_physical<Out, false>(s, x, m, pre, a, post, out);
}

} // namespace

// Returns the number of masked values, which are NaN in out. After streaming calls, streamed() has
// to run before another thread is told that the output is ready.
long long small_physical_any(const small_masks &s, const int16_t *x, std::size_t m, bool unsigned16, bool streaming,
                             double pre, double a, double post, double *out)
{
    return physical_any(s, x, m, unsigned16, streaming, pre, a, post, out);
}

long long small_physical_any(const small_masks &s, const int16_t *x, std::size_t m, bool unsigned16, bool streaming,
                             double pre, double a, double post, float *out)
{
    return physical_any(s, x, m, unsigned16, streaming, pre, a, post, out);
}

long long small_sums_add(const small_masks &s, const int16_t *x, std::size_t m, small_sums &t)
{
    // No run-time choice is made for the sums: they use the SSE2 lanes, or the scalar loop where
    // SSE2 is not compiled in.
    return sums_lanes(s, x, m, t);
}

void streamed()
{
#if defined(__SSE2__)
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows it, such as a flag that announces the data.
    _mm_sfence();
#endif
}

} // namespace hdfu
