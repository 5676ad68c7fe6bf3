// png's field: the values of the two drawn dimensions reduced by block
// means, streamed from the library in one read of the field, and the
// stretch found over them.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "png_parts.h"
#include "physical.h"
#include "slab_options.h"

namespace hdfutil::drawing {

namespace {

// The percentiles come from a histogram of this many bins over the exact
// extent of the values, refined (one more look at the values each) while a
// bin is wider than 1/1024 of the stretch found (a quarter of one of the
// colour map's 253 levels): at most this many times.
constexpr int histogram_bins = 1 << 12;
constexpr double bins_per_stretch = 1024;
constexpr int histogram_refinements = 3;

// The picture's values are held after the one read of the field while there
// are at most this many (at most 32 MiB of doubles: the default --max-size of 2048
// squared); a larger picture (a --max-size beyond 2048 on a field that
// large) is read from the file again for each look at its values, with
// png's own memory then bounded by the picture's width.
constexpr std::int64_t held_pixels = std::int64_t{1} << 22;

} // namespace

void scan(const field &g, const std::function<void(int32, const double *)> &each)
{
    const std::size_t rank = g.dims.size();
    std::vector<int32> start(rank), count(rank, 1);
    for (std::size_t i = 0; i < rank; ++i)
        start[i] = g.index[i] >= 0 ? g.index[i] : 0;
    count[std::size_t(g.row_dim)] = g.rows;
    count[std::size_t(g.col_dim)] = g.cols;
    std::vector<double> sum, means(static_cast<std::size_t>(g.out_cols));
    std::vector<std::uint64_t> n; // a block may hold more than 2^32 values
    if (g.factor > 1) {
        sum.assign(means.size(), 0.0);
        n.assign(means.size(), 0);
    }
    std::vector<double> bits; // with --bits: the bit fields of a block's values
    // The two drawn dimensions, every other one a single index, come in the
    // slab's row-major order: a row of the field, then the next.
    int32 out_row = 0;
    std::int64_t row = 0, x = 0;
    const auto take = [&](const double *values, std::size_t got) {
        while (got > 0) {
            const auto m = static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t(got), g.cols - x));
            if (g.bit_count > 0) {
                bits.assign(values, values + m);
                for (double &v : bits)
                    if (std::isfinite(v))
                        v = g.bit_field(v);
            }
            const double *v = g.bit_count > 0 ? bits.data() : values;
            if (g.factor == 1) {
                for (std::size_t i = 0; i < m; ++i)
                    means[std::size_t(x) + i] = std::isfinite(v[i]) ? g.drawn(v[i]) : nan;
            } else {
                // Block by block of the row, each block's sum added to in
                // column order as one value at a time would be.
                for (std::size_t i = 0; i < m;) {
                    const auto c = static_cast<std::size_t>((x + std::int64_t(i)) / g.factor);
                    const std::size_t to = std::min(m, std::size_t(std::int64_t(c + 1) * g.factor - x));
                    double total = sum[c];
                    std::uint64_t k = n[c];
                    for (; i < to; ++i)
                        if (std::isfinite(v[i])) {
                            total += v[i];
                            ++k;
                        }
                    sum[c] = total;
                    n[c] = k;
                }
            }
            values += m;
            got -= m;
            x += std::int64_t(m);
            if (x < g.cols)
                continue;
            x = 0;
            const bool block_done = (row + 1) % g.factor == 0 || row + 1 == g.rows;
            ++row;
            if (!block_done)
                continue;
            if (g.factor > 1) {
                for (std::size_t c = 0; c < means.size(); ++c)
                    means[c] = n[c] > 0 ? g.drawn(sum[c] / double(n[c])) : nan;
                std::fill(sum.begin(), sum.end(), 0.0);
                std::fill(n.begin(), n.end(), std::uint64_t{0});
            }
            each(out_row++, means.data());
        }
    };
    if (g.row_stride == 1 && g.col_stride == 1) {
        g.d->stream_physical(g.cal, start, count, take);
        return;
    }
    // The drawn indices (y, x) of a strided field are dataset indices
    // (y x row_stride, x x col_stride): each drawn row is read in the
    // contiguous pieces it is made of.
    std::vector<double> drawn(static_cast<std::size_t>(g.cols));
    slab s{start, count, std::vector<int32>(rank, 1)};
    s.stride[std::size_t(g.row_dim)] = g.row_stride;
    s.stride[std::size_t(g.col_dim)] = g.col_stride;
    s.start[std::size_t(g.row_dim)] = 0;
    s.start[std::size_t(g.col_dim)] = 0;
    count[std::size_t(g.row_dim)] = 1;
    for (int32 y = 0; y < g.rows; ++y) {
        start[std::size_t(g.row_dim)] = y;
        strided_pieces(s, start, count, [&](const std::vector<int32> &from, const std::vector<int32> &m, std::size_t at) {
            g.d->read_physical(g.cal, from, m, drawn.data() + at, static_cast<std::size_t>(hu::detail::product(m)));
        });
        take(drawn.data(), drawn.size());
    }
}

namespace {

bool is_single(double v)
{
    return double(static_cast<float>(v)) == v || std::isnan(v);
}

// The same double, bit for bit (-0 is not 0: an extent's end may be
// printed); every NaN drawn is the one `nan`.
bool same(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

} // namespace

std::int64_t drawn_rows::code_at(std::size_t k) const
{
    const auto *at = reinterpret_cast<const unsigned char *>(values_.get()) + k * std::size_t(codes_.size);
    std::uint32_t u = 0;
    switch (codes_.size) {
    case 1: u = *at; break;
    case 2: {
        std::uint16_t h;
        std::memcpy(&h, at, sizeof h);
        u = h;
        break;
    }
    default: std::memcpy(&u, at, sizeof u);
    }
    const int bits = 8 * codes_.size;
    const std::int64_t wide = std::int64_t(u);
    return codes_.is_signed && (u >> (bits - 1)) != 0 ? wide - (std::int64_t{1} << bits) : wide;
}

double drawn_rows::decoded(std::int64_t code) const
{
    if (codes_.masked && code == *codes_.masked)
        return nan;
    // The library's own expression, so that the double is the one it gives.
    const double p = (double(code) - codes_.pre) * codes_.scale + codes_.post;
    return std::isfinite(p) ? g_.drawn(p) : nan;
}

double drawn_rows::held(std::int64_t code) const
{
    return drawn_of_.empty() ? decoded(code) : drawn_of_[std::size_t(code - codes_.least)];
}

// Holds u as its code when one gives it back exactly; false for the first
// value none does.
bool drawn_rows::keep_code(double u) const
{
    std::int64_t code = 0;
    if (std::isnan(u)) {
        if (!codes_.masked)
            return false;
        code = *codes_.masked;
    } else {
        const double p = g_.log ? std::pow(10.0, u) : u;
        const double x = std::nearbyint((p - codes_.post) / codes_.scale + codes_.pre);
        if (!(x >= double(codes_.least) && x <= double(codes_.most)))
            return false;
        code = std::int64_t(x);
        if (!same(held(code), u))
            return false;
    }
    auto *at = reinterpret_cast<unsigned char *>(values_.get()) + kept_ * std::size_t(codes_.size);
    const auto bits = static_cast<std::uint32_t>(code); // two's complement, cut below
    switch (codes_.size) {
    case 1: *at = static_cast<unsigned char>(bits); break;
    case 2: {
        const auto h = static_cast<std::uint16_t>(bits);
        std::memcpy(at, &h, sizeof h);
        break;
    }
    default: std::memcpy(at, &bits, sizeof bits);
    }
    return true;
}

// Every held code as what it stands for, in place, last first: value k's
// float or double covers codes k and after, all read by then.
void drawn_rows::widen_codes(bool to_single) const
{
    auto *bytes = reinterpret_cast<unsigned char *>(values_.get());
    for (std::size_t k = kept_; k-- > 0;) {
        const double v = held(code_at(k));
        if (to_single) {
            const auto f = static_cast<float>(v);
            std::memcpy(bytes + k * sizeof(float), &f, sizeof f);
        } else {
            values_[k] = v;
        }
    }
    form_ = to_single ? form::single : form::wide;
}

void drawn_rows::widen_singles() const
{
    // Last first: double k covers floats 2k and 2k + 1, both read by then.
    const auto *bytes = reinterpret_cast<const unsigned char *>(values_.get());
    for (std::size_t k = kept_; k-- > 0;) {
        float was;
        std::memcpy(&was, bytes + k * sizeof(float), sizeof was);
        values_[k] = was;
    }
    form_ = form::wide;
}

void drawn_rows::keep(const double *u, std::size_t n) const
{
    auto *bytes = reinterpret_cast<unsigned char *>(values_.get());
    for (std::size_t i = 0; i < n; ++i, ++kept_) {
        if (form_ == form::code) {
            if (keep_code(u[i]))
                continue;
            bool single = is_single(u[i]);
            for (std::size_t k = 0; single && k < kept_; ++k)
                single = is_single(held(code_at(k)));
            widen_codes(single);
        }
        if (form_ == form::single) {
            if (is_single(u[i])) {
                const auto f = static_cast<float>(u[i]);
                std::memcpy(bytes + kept_ * sizeof(float), &f, sizeof f);
                continue;
            }
            widen_singles();
        }
        values_[kept_] = u[i];
    }
}

const double *drawn_rows::row(int32 r, std::vector<double> &widened) const
{
    const auto width = static_cast<std::size_t>(g_.out_cols);
    const std::size_t at = std::size_t(r) * width;
    if (form_ == form::wide)
        return values_.get() + at;
    widened.resize(width);
    if (form_ == form::code) {
        for (std::size_t c = 0; c < width; ++c)
            widened[c] = held(code_at(at + c));
        return widened.data();
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(values_.get());
    for (std::size_t c = 0; c < width; ++c) {
        float f;
        std::memcpy(&f, bytes + (at + c) * sizeof(float), sizeof f);
        widened[c] = f;
    }
    return widened.data();
}

// How the values of `g` are held as codes; size 0 when they are not (a
// reduced picture's block means, bit fields, a type other than an integer
// of at most 32 bits).
drawn_rows::code_rule drawn_rows::code_rule_of(const field &g)
{
    code_rule r;
    if (g.factor != 1 || g.bit_count > 0)
        return r;
    hu::visit_element(g.cal.number_type, [&](auto e) {
        using T = typename decltype(e)::type;
        if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
            r.least = std::numeric_limits<T>::min();
            r.most = std::numeric_limits<T>::max();
            r.size = int(sizeof(T));
            r.is_signed = std::is_signed_v<T>;
        }
    });
    const hdfu_calibration &c = g.cal.c;
    r.scale = c.rule == HDFU_RULE_NONE ? 1.0 : c.scale;
    r.pre = c.rule == HDFU_RULE_HDF4 ? c.offset : 0.0;
    r.post = c.rule == HDFU_RULE_SLOPE || c.rule == HDFU_RULE_CF ? c.offset : 0.0;
    // A value not drawn is held as a code the masks refuse: the fill value,
    // the missing value, or one just outside the valid range.
    const auto code = [&](bool has, double v) {
        if (has && std::isfinite(v) && v == std::floor(v) && v >= double(r.least) && v <= double(r.most) && !r.masked)
            r.masked = std::int64_t(v);
    };
    code(c.has_fill != 0, c.fill);
    code(c.has_missing != 0, c.missing);
    code(c.has_valid_min != 0, std::ceil(c.valid_min) - 1);
    code(c.has_valid_max != 0, std::floor(c.valid_max) + 1);
    return r;
}

void drawn_rows::each(const std::function<void(int32, const double *)> &use, bool last) const
{
    const auto width = static_cast<std::size_t>(g_.out_cols);
    if (read_ && held_) {
        std::vector<double> widened;
        for (int32 r = 0; r < g_.out_rows; ++r)
            use(r, row(r, widened));
        return;
    }
    const bool hold = !last && !read_ && std::int64_t{g_.out_rows} * g_.out_cols <= held_pixels;
    if (hold) {
        values_.reset(new double[std::size_t(g_.out_rows) * width]);
        codes_ = code_rule_of(g_);
        form_ = codes_.size > 0 ? form::code : form::single;
        drawn_of_.clear();
        if (g_.log && codes_.size > 0 && codes_.size <= 2) {
            drawn_of_.resize(std::size_t(codes_.most - codes_.least + 1));
            for (std::int64_t c = codes_.least; c <= codes_.most; ++c)
                drawn_of_[std::size_t(c - codes_.least)] = decoded(c);
        }
    }
    scan(g_, [&](int32 r, const double *u) {
        if (hold)
            keep(u, width);
        use(r, u);
    });
    read_ = true;
    held_ = hold;
}

namespace {

// The default stretch: from the 2nd to the 98th percentile of the values
// drawn.
constexpr double stretch_low = 2, stretch_high = 98;

struct extent {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    std::uint64_t n = 0;
};

extent extent_of(const field &g, const drawn_rows &rows)
{
    extent e;
    rows.each([&](int32, const double *u) {
        for (int32 c = 0; c < g.out_cols; ++c)
            if (!std::isnan(u[c])) {
                e.min = std::min(e.min, u[c]);
                e.max = std::max(e.max, u[c]);
                ++e.n;
            }
    });
    return e;
}

// Counts of the values in [lo, hi] by bin, with those below and above,
// the least and greatest value of each bin and of all inside.
struct histogram {
    static constexpr double inf = std::numeric_limits<double>::infinity();
    double lo, hi;
    std::vector<std::uint32_t> bins;
    std::vector<double> least, greatest;
    std::uint64_t below = 0, above = 0;
    double inside_min = inf, inside_max = -inf;

    histogram(double from, double to)
        : lo(from), hi(to), bins(histogram_bins, 0), least(histogram_bins, inf), greatest(histogram_bins, -inf)
    {
    }
    void reset(double from, double to)
    {
        lo = from;
        hi = to;
        std::fill(bins.begin(), bins.end(), 0u);
        std::fill(least.begin(), least.end(), inf);
        std::fill(greatest.begin(), greatest.end(), -inf);
        below = above = 0;
        inside_min = inf;
        inside_max = -inf;
    }
    double width() const { return (hi - lo) / histogram_bins; }
    double edge(std::size_t b) const { return b >= bins.size() ? hi : lo + (hi - lo) * double(b) / histogram_bins; }

    void add(double v)
    {
        if (v < lo) {
            ++below;
            return;
        }
        if (v > hi) {
            ++above;
            return;
        }
        auto b = hi > lo ? static_cast<std::size_t>((v - lo) / (hi - lo) * histogram_bins) : 0;
        b = std::min(b, bins.size() - 1);
        ++bins[b];
        least[b] = std::min(least[b], v);
        greatest[b] = std::max(greatest[b], v);
        inside_min = std::min(inside_min, v);
        inside_max = std::max(inside_max, v);
    }

    // The bin of the value of 0-based rank k and that value, placed evenly
    // between the least and greatest value of its bin: exact when they are
    // one value (as in a field of few distinct values), else off by at most
    // one bin's width.
    std::pair<std::size_t, double> at(std::uint64_t k) const
    {
        if (k < below)
            return {0, lo};
        std::uint64_t seen = below;
        for (std::size_t b = 0; b < bins.size(); ++b) {
            if (k < seen + bins[b]) {
                if (bins[b] == 1 || least[b] == greatest[b])
                    return {b, least[b]};
                const double in = double(k - seen) / double(bins[b] - 1);
                return {b, least[b] + in * (greatest[b] - least[b])};
            }
            seen += bins[b];
        }
        return {bins.size() - 1, hi};
    }
};

// The value at percentile p of n values as numpy's default (linear)
// interpolation defines it, from the histogram.
double percentile(const histogram &h, std::uint64_t n, double p)
{
    const double q = p / 100.0 * double(n - 1);
    const auto k = static_cast<std::uint64_t>(std::floor(q));
    const double low = h.at(k).second;
    const double high = h.at(std::min(k + 1, n - 1)).second;
    return low + (q - double(k)) * (high - low);
}

} // namespace

stretch percentile_stretch(const field &g, const drawn_rows &rows, const colormap &map)
{
    stretch s;
    const extent e = extent_of(g, rows);
    if (e.n == 0)
        return s;
    s.any = true;
    if (e.min == e.max) {
        s.lo = s.hi = e.min;
        s.how = "constant";
        return s;
    }
    histogram h(e.min, e.max);
    const double ranks[2] = {stretch_low / 100.0 * double(e.n - 1), stretch_high / 100.0 * double(e.n - 1)};
    for (int pass = 0;; ++pass) {
        rows.each([&](int32, const double *u) {
            for (int32 c = 0; c < g.out_cols; ++c)
                if (!std::isnan(u[c]))
                    h.add(u[c]);
        });
        s.lo = percentile(h, e.n, stretch_low);
        s.hi = percentile(h, e.n, stretch_high);
        const double enough = (s.hi - s.lo) / bins_per_stretch;
        if (pass == histogram_refinements || h.width() <= enough || h.inside_min == h.inside_max)
            break;
        // Narrow to the bins that hold the ranks the two percentiles use.
        const std::size_t from = h.at(static_cast<std::uint64_t>(ranks[0])).first;
        const std::size_t to = h.at(std::min<std::uint64_t>(static_cast<std::uint64_t>(ranks[1]) + 1, e.n - 1)).first;
        const double lo = h.edge(from), hi = h.edge(to + 1);
        if (!(hi - lo < h.hi - h.lo))
            break;
        h.reset(lo, hi);
    }
    s.how = "percentile " + number_text(stretch_low) + " " + number_text(stretch_high);
    if (s.lo == s.hi) {
        // Most values are one value: the whole extent keeps the others apart.
        s.lo = e.min;
        s.hi = e.max;
        s.how = "whole range (the 2nd and 98th percentiles coincide)";
    }
    if (map.diverging && !g.log && s.lo < 0 && s.hi > 0) {
        const double m = std::max(-s.lo, s.hi);
        s.lo = -m;
        s.hi = m;
        s.how += ", centred on zero";
    }
    return s;
}

// The palette index of what is drawn of a block: the stretch cut into
// map_levels equal levels, the top value in the last. Scaled before the
// division, so that a value at a level's lower edge (128 of 0 .. 253) is
// in that level, not one below it by a rounding of 128 / 253.
std::uint8_t level_of(double u, const stretch &s)
{
    if (std::isnan(u))
        return palette_transparent;
    const double k = s.hi > s.lo ? (u - s.lo) * map_levels / (s.hi - s.lo) : map_levels / 2;
    const int level = k >= map_levels ? map_levels - 1 : k > 0 ? int(k) : 0; // NaN (inf / inf) too
    return static_cast<std::uint8_t>(palette_first_level + level);
}

} // namespace hdfutil::drawing
