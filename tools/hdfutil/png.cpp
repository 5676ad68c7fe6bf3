// png: a picture of a dataset's physical values, masked values
// transparent, stretched onto a colour map and reduced by block averages
// to a bounded size; streamed, so memory holds one slab of values and one
// row of the picture whatever the dataset's size.
#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#include "command.h"
#include "parsers.h"
#include "picture.h"
#include "text.h"

#if HDFUTIL_WITH_EOS
#include <hdf_utils/eos.hpp>
#endif

namespace hdfutil {

namespace {

// The default stretch: from the 2nd to the 98th percentile of the values
// drawn.
constexpr double stretch_low = 2, stretch_high = 98;
// Values are read in slabs of at most this many (32 KiB of doubles), whole
// rows where they fit: with the histogram (80 KiB) and zlib's state (128
// KiB), png's own memory stays near 0.3 MiB whatever the field's size; the
// rest of its peak is the code of the libraries it runs, HDF4's among them.
constexpr std::int64_t slab_values = 1 << 12;
// The percentiles come from a histogram of this many bins over the exact
// extent of the values, refined (one more pass each) while a bin is wider
// than 1/1024 of the stretch found (a quarter of one of the colour map's
// 253 levels): at most this many times.
constexpr int histogram_bins = 1 << 12;
constexpr double bins_per_stretch = 1024;
constexpr int histogram_refinements = 3;
constexpr int default_max_size = 2048, largest_max_size = 32768;

struct png_options {
    std::string dataset;
    std::string image;
    std::string output;
    std::optional<std::string> slice;
    std::string rule;
    std::optional<std::string> range;
    bool log = false;
    std::string colormap = "viridis";
    bool colorbar = false;
    bool geo = false;
    int max_size = default_max_size;
    bool json = false;
    // The options that only a dataset's picture takes, to refuse with --image.
    std::vector<CLI::Option *> dataset_only;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- the field as drawn -----------------------------------------------------

// Two dimensions of the dataset (rows, then columns, in the dataset's
// order), every other one fixed at its slice index, reduced by averaging
// the valid values of each block of factor x factor.
struct field {
    const hu::dataset *d = nullptr;
    hu::calibration cal;
    std::vector<int32> dims;
    std::vector<int32> index; // the slice index of each further dimension; -1 for the drawn two
    int row_dim = 0, col_dim = 1;
    int32 rows = 0, cols = 0, factor = 1, out_rows = 0, out_cols = 0;
    bool log = false;

    // What is drawn of a block's mean: the mean, or its log10 on a log
    // scale (NaN, transparent, where it is not positive).
    double drawn(double mean) const
    {
        if (!log)
            return mean;
        return mean > 0 ? std::log10(mean) : nan;
    }
};

// Calls each(r, means) for every row r of the picture in order: means[c]
// is what is drawn of block (r, c), NaN where the block has no valid value.
// Non-finite physical values count as masked.
template <class F> void scan(const field &g, F &&each)
{
    const std::size_t rank = g.dims.size();
    std::vector<int32> start(rank), count(rank, 1);
    for (std::size_t i = 0; i < rank; ++i)
        start[i] = g.index[i] >= 0 ? g.index[i] : 0;
    // Whole rows per read where a row fits, whole block rows where those
    // do; else one row in pieces.
    std::int64_t rows_per_read = 1, cols_per_read = std::min<std::int64_t>(g.cols, slab_values);
    if (g.cols <= slab_values) {
        rows_per_read = std::max<std::int64_t>(1, slab_values / g.cols);
        if (rows_per_read >= g.factor)
            rows_per_read -= rows_per_read % g.factor;
        rows_per_read = std::min<std::int64_t>(rows_per_read, g.rows);
    }
    std::vector<double> buf(static_cast<std::size_t>(rows_per_read * cols_per_read));
    std::vector<double> sum, means(static_cast<std::size_t>(g.out_cols));
    std::vector<std::uint64_t> n; // a block may hold more than 2^32 values
    if (g.factor > 1) {
        sum.assign(means.size(), 0.0);
        n.assign(means.size(), 0);
    }
    int32 out_row = 0;
    for (std::int64_t y = 0; y < g.rows; y += rows_per_read) {
        const auto ny = static_cast<int32>(std::min<std::int64_t>(rows_per_read, g.rows - y));
        for (std::int64_t x = 0; x < g.cols; x += cols_per_read) {
            const auto nx = static_cast<int32>(std::min<std::int64_t>(cols_per_read, g.cols - x));
            start[g.row_dim] = static_cast<int32>(y);
            count[g.row_dim] = ny;
            start[g.col_dim] = static_cast<int32>(x);
            count[g.col_dim] = nx;
            g.d->read_physical(g.cal, start, count, buf.data(), buf.size());
            for (int32 j = 0; j < ny; ++j) {
                const double *v = buf.data() + std::size_t(j) * nx;
                if (g.factor == 1) {
                    for (int32 i = 0; i < nx; ++i)
                        means[x + i] = std::isfinite(v[i]) ? g.drawn(v[i]) : nan;
                } else {
                    for (int32 i = 0; i < nx; ++i)
                        if (std::isfinite(v[i])) {
                            const std::size_t c = static_cast<std::size_t>((x + i) / g.factor);
                            sum[c] += v[i];
                            ++n[c];
                        }
                }
                const std::int64_t row = y + j;
                const bool block_done = (row + 1) % g.factor == 0 || row + 1 == g.rows;
                if (x + nx < g.cols || !block_done)
                    continue;
                if (g.factor > 1) {
                    for (std::size_t c = 0; c < means.size(); ++c)
                        means[c] = n[c] > 0 ? g.drawn(sum[c] / double(n[c])) : nan;
                    std::fill(sum.begin(), sum.end(), 0.0);
                    std::fill(n.begin(), n.end(), std::uint64_t{0});
                }
                each(out_row++, means.data());
            }
        }
    }
}

// ---- the stretch ------------------------------------------------------------

struct extent {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    std::uint64_t n = 0;
};

extent extent_of(const field &g)
{
    extent e;
    scan(g, [&](int32, const double *u) {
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

struct stretch {
    bool any = false;  // a valid value to draw
    double lo = 0, hi = 0; // in what is drawn (log10 of the values on a log scale)
    std::string how;
};

stretch percentile_stretch(const field &g, const colormap &map)
{
    stretch s;
    const extent e = extent_of(g);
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
        scan(g, [&](int32, const double *u) {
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

// The palette index of what is drawn of a block.
std::uint8_t level_of(double u, const stretch &s)
{
    if (std::isnan(u))
        return palette_transparent;
    const double t = s.hi > s.lo ? (u - s.lo) / (s.hi - s.lo) : 0.5;
    const double k = std::floor(std::clamp(t, 0.0, 1.0) * map_levels);
    return static_cast<std::uint8_t>(palette_first_level + std::min<int>(int(k), map_levels - 1));
}

// ---- the colour bar ---------------------------------------------------------

// Below the field: a strip of the colour map from its low to its high end
// on white, the end values under its two ends, in black.
struct colorbar {
    std::string low, high;
    int scale = 1;
    static constexpr int margin = 4, bar = 10, gap = 3;

    int height() const { return (margin + bar + gap + glyph_height + margin) * scale; }
    int text_width(const std::string &s) const { return int(s.size()) * (glyph_width + 1) * scale; }
    int least_width(int at_scale) const
    {
        return 2 * margin * at_scale + (int(low.size() + high.size()) + 2) * (glyph_width + 1) * at_scale;
    }

    std::vector<std::vector<std::uint8_t>> rows(int width) const
    {
        std::vector<std::vector<std::uint8_t>> out(std::size_t(height()),
                                                   std::vector<std::uint8_t>(std::size_t(width), palette_white));
        const int m = margin * scale, x0 = m, x1 = width - m; // the strip spans [x0, x1)
        for (int y = m; y < m + bar * scale; ++y)
            for (int x = x0; x < x1; ++x) {
                const double t = x1 - x0 > 1 ? double(x - x0) / (x1 - x0 - 1) : 0.5;
                const int k = std::min(map_levels - 1, int(std::floor(t * map_levels)));
                out[std::size_t(y)][std::size_t(x)] = std::uint8_t(palette_first_level + k);
            }
        const int ty = m + (bar + gap) * scale;
        text(out, low, x0, ty);
        text(out, high, std::max(x0, x1 - text_width(high) + scale), ty);
        return out;
    }

    void text(std::vector<std::vector<std::uint8_t>> &out, const std::string &s, int x, int y) const
    {
        for (char c : s) {
            const auto &g = glyph(c);
            for (int r = 0; r < glyph_height; ++r)
                for (int col = 0; col < glyph_width; ++col)
                    if (g[std::size_t(r)] & (0x10 >> col))
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx) {
                                const int px = x + col * scale + dx, py = y + r * scale + dy;
                                if (px >= 0 && px < int(out[0].size()) && py >= 0 && py < int(out.size()))
                                    out[std::size_t(py)][std::size_t(px)] = palette_black;
                            }
            x += (glyph_width + 1) * scale;
        }
    }
};

std::string label_text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// ---- the command line ---------------------------------------------------------

std::string dims_text(const std::vector<int32> &dims)
{
    std::string s;
    for (int32 d : dims)
        s += (s.empty() ? "" : ", ") + std::to_string(d);
    return "[" + s + "]";
}

// The drawn dimensions and slice indices: --slice gives an index for each
// further dimension (of the two largest drawn, the later ones among equal
// sizes), or an entry per dimension with ':' for the two drawn.
void choose_slice(field &g, const std::optional<std::string> &slice, const std::string &where)
{
    const int rank = int(g.dims.size());
    g.index.assign(g.dims.size(), 0);
    std::vector<std::string> items;
    if (slice && !slice->empty())
        for (std::size_t pos = 0;;) {
            const std::size_t comma = std::min(slice->find(',', pos), slice->size());
            items.push_back(slice->substr(pos, comma - pos));
            if (comma == slice->size())
                break;
            pos = comma + 1;
        }
    const auto colons = std::count(items.begin(), items.end(), ":");
    std::vector<int> drawn;
    if (colons > 0) {
        if (colons != 2 || int(items.size()) != rank)
            throw usage_error("--slice " + shown(*slice) + ": with ':' it names every dimension of " + where +
                              " (rank " + std::to_string(rank) + "), ':' for exactly the two drawn");
        for (int i = 0; i < rank; ++i)
            if (items[std::size_t(i)] == ":")
                drawn.push_back(i);
    } else {
        std::vector<int> order(g.dims.size());
        for (int i = 0; i < rank; ++i)
            order[std::size_t(i)] = i;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return g.dims[std::size_t(a)] > g.dims[std::size_t(b)] ||
                   (g.dims[std::size_t(a)] == g.dims[std::size_t(b)] && a > b);
        });
        drawn = {std::min(order[0], order[1]), std::max(order[0], order[1])};
        if (!items.empty() && int(items.size()) != rank - 2) {
            std::string further;
            for (int i = 0; i < rank; ++i)
                if (i != drawn[0] && i != drawn[1])
                    further += (further.empty() ? "" : ", ") + std::to_string(i) + " (size " +
                               std::to_string(g.dims[std::size_t(i)]) + ")";
            const std::string given = slice ? "--slice " + shown(*slice) + ": " : "";
            throw usage_error(given + where + " has dimensions " + dims_text(g.dims) +
                              (rank == 2 ? ": it is drawn whole and takes no --slice"
                               : rank == 3
                                   ? ": --slice takes one index, for dimension " + further
                                   : ": --slice takes " + std::to_string(rank - 2) +
                                         " indexes, for dimensions " + further));
        }
    }
    g.row_dim = drawn[0];
    g.col_dim = drawn[1];
    std::size_t item = 0;
    for (int i = 0; i < rank; ++i) {
        if (i == g.row_dim || i == g.col_dim) {
            g.index[std::size_t(i)] = -1;
            if (colons > 0)
                ++item;
            continue;
        }
        const std::string &text = items.empty() ? std::string("0") : items[item++];
        char *end = nullptr;
        errno = 0;
        const long v = text.empty() ? -1 : std::strtol(text.c_str(), &end, 10);
        // strtol would take leading blanks and a sign (" -1").
        if (text.empty() || *end != '\0' || errno != 0 || text[0] < '0' || text[0] > '9')
            throw usage_error("--slice " + shown(*slice) + ": " + shown(text) + " is not an index");
        if (v >= g.dims[std::size_t(i)])
            throw usage_error("--slice index " + text + " is beyond dimension " + std::to_string(i) + " (size " +
                              std::to_string(g.dims[std::size_t(i)]) + ") of " + where);
        g.index[std::size_t(i)] = static_cast<int32>(v);
    }
}

std::string slice_text(const field &g)
{
    std::string s;
    for (int32 i : g.index)
        s += (s.empty() ? "" : ",") + (i < 0 ? std::string(":") : std::to_string(i));
    return s;
}

json slice_json(const field &g)
{
    json a = json::array();
    for (int32 i : g.index)
        a.push_back(i < 0 ? json(nullptr) : json(i));
    return a;
}

// --range LO,HI: two finite numbers, LO below HI (and above 0 on a log scale).
std::pair<double, double> fixed_range(const std::string &text, bool log)
{
    const std::size_t comma = text.find(',');
    auto number = [&](const std::string &item) {
        char *end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !std::isfinite(v))
            throw usage_error("--range " + shown(text) + ": " + shown(item) + " is not a finite number (give LO,HI)");
        return v;
    };
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
        throw usage_error("--range " + shown(text) + ": give two numbers, LO,HI");
    const double lo = number(text.substr(0, comma)), hi = number(text.substr(comma + 1));
    if (!(lo < hi))
        throw usage_error("--range " + shown(text) + ": LO must be less than HI");
    if (log && lo <= 0)
        throw usage_error("--range " + shown(text) + ": a log scale needs LO above 0");
    return {lo, hi};
}

// ---- --geo: the corners' positions ------------------------------------------

// The drawn area's corners as the picture has them: row 0 of the picture
// is index 0 of the row dimension, column 0 index 0 of the column one.
struct corner {
    const char *name;
    bool last_row, last_col;
    double lat = nan, lon = nan;
};

struct geolocation {
    std::string kind, object; // "swath" or "grid", and its name
    std::array<corner, 4> corners{{{"upper_left", false, false},
                                   {"upper_right", false, true},
                                   {"lower_left", true, false},
                                   {"lower_right", true, true}}};
};

std::string position_text(const corner &c)
{
    return std::isfinite(c.lat) && std::isfinite(c.lon) ? number_text(c.lat) + " " + number_text(c.lon) : "unknown";
}

json position_json(const corner &c)
{
    return std::isfinite(c.lat) && std::isfinite(c.lon) ? json::array({c.lat, c.lon}) : json(nullptr);
}

#if HDFUTIL_WITH_EOS

// The positions of the values at the drawn area's corners, at the data's
// own resolution (the first and last index of each drawn dimension, the
// further ones at their slice index), whatever the reduction: the corners
// of the picture's corner pixels, not their block means. Found or not,
// nothing is written yet: a field without positions fails before the
// output is opened.
//
// Fields of one name may sit in several swaths or grids (Temperature in
// two grids): the one whose Vgroup holds the dataset drawn is taken, so
// that NPGrid/Temperature or #N is placed by its own grid; the first that
// has a field of that name otherwise.
geolocation geolocate_corners(const std::string &path, const field &g, const std::string &name,
                              const std::string &where, const std::vector<std::string> &vgroup_paths)
{
    load_eos();
    const std::string none = where + " has no geolocation for --geo: ";
    geolocation out;
    const hu::eos_description d = hu::eos_describe(path);
    struct holder {
        const char *kind;
        std::string object;
        const hu::eos_field *field;
    };
    std::vector<holder> holders;
    auto add = [&](const std::string &object, const char *kind, const std::vector<hu::eos_field> &fields) {
        for (const hu::eos_field &f : fields)
            if (f.name == name) {
                holders.push_back({kind, object, &f});
                return;
            }
    };
    for (const hu::eos_swath &s : d.swaths) {
        add(s.name, "swath", s.data_fields);
        add(s.name, "swath", s.geo_fields);
    }
    for (const hu::eos_grid &gr : d.grids)
        add(gr.name, "grid", gr.data_fields);
    if (holders.empty())
        throw hu::error(none + "it is no field of an HDF-EOS2 swath or grid (png --geo takes one of those; "
                               "hdfutil eos lists them)",
                        hu::hdf_fail, hu::error::reason::not_found);
    const holder *chosen = &holders.front();
    for (const holder &h : holders)
        if (std::any_of(vgroup_paths.begin(), vgroup_paths.end(),
                        [&](const std::string &p) { return p.rfind(h.object + "/", 0) == 0; })) {
            chosen = &h;
            break;
        }
    if (chosen->field->problem)
        throw hu::error(none + chosen->kind + " " + shown(chosen->object) + ": " + *chosen->field->problem,
                        hu::hdf_fail, hu::error::reason::not_found);
    out.kind = chosen->kind;
    out.object = chosen->object;
    std::vector<int32> start(g.index), count(g.index.size(), 1);
    for (corner &c : out.corners) {
        start[std::size_t(g.row_dim)] = c.last_row ? g.rows - 1 : 0;
        start[std::size_t(g.col_dim)] = c.last_col ? g.cols - 1 : 0;
        try {
            const hu::eos_geolocation at = hu::eos_geolocate(path, name, start, count, out.object);
            c.lat = at.lat.at(0);
            c.lon = at.lon.at(0);
        } catch (const hu::error &e) {
            // Positions that cannot be computed are a field's that is not
            // there (status 1, as geo says); a file that fails stays one.
            const bool missing = e.not_found() || e.why() == hu::error::reason::no_geolocation;
            throw hu::error(none + e.what(), e.status(), missing ? hu::error::reason::not_found : e.why());
        }
    }
    return out;
}

#else

geolocation geolocate_corners(const std::string &, const field &, const std::string &, const std::string &,
                              const std::vector<std::string> &)
{
    throw usage_error("png --geo needs an hdfutil built with HDF-EOS2 (install libhdfeos-dev and libgctp-dev and "
                      "build again)");
}

#endif

// {"swath": NAME, "corners": {"upper_left": [lat, lon], ...}}; null
// without --geo.
json geo_json(const std::optional<geolocation> &geo)
{
    if (!geo)
        return nullptr;
    json corners = json::object();
    for (const corner &c : geo->corners)
        corners[c.name] = position_json(c);
    return {{geo->kind, utf8_escaped(geo->object)}, {"corners", corners}};
}

std::string geo_text(const std::optional<geolocation> &geo)
{
    if (!geo)
        return std::string();
    std::string s = "geolocation " + geo->kind + " " + shown(geo->object) + "\n";
    for (const corner &c : geo->corners)
        s += std::string("corner ") + c.name + " " + position_text(c) + "\n";
    return s;
}

int run_dataset(const std::string &path, const png_options &o)
{
    const colormap *map = find_colormap(o.colormap);
    hu::sd_file f = open_sd(path);
    hu::dataset d = hu::select_dataset(f, o.dataset);
    const hu::dataset_info info = d.info();
    const std::string where = "dataset \"" + info.name + "\" of " + shown(path);
    if (info.rank < 2)
        throw usage_error(where + " has rank " + std::to_string(info.rank) +
                          ": png draws a dataset of rank 2 or more (dump shows its values)");
    if (hu::detail::base_type(info.number_type) == DFNT_CHAR8)
        throw usage_error(where + " holds char8 text, which has no values to draw (dump shows it)");

    field g;
    g.d = &d;
    g.dims = info.dims;
    g.log = o.log;
    choose_slice(g, o.slice, where);
    g.rows = g.dims[std::size_t(g.row_dim)];
    g.cols = g.dims[std::size_t(g.col_dim)];
    if (g.rows == 0 || g.cols == 0)
        throw usage_error(where + " has dimensions " + dims_text(g.dims) + ": no values to draw");
    const int32 longest = std::max(g.rows, g.cols);
    g.factor = longest > o.max_size ? (longest + o.max_size - 1) / o.max_size : 1;
    g.out_rows = (g.rows + g.factor - 1) / g.factor;
    g.out_cols = (g.cols + g.factor - 1) / g.factor;
    g.cal = d.calibration(o.rule.empty() ? hu::rule::automatic : *hu::rule_from_name(o.rule));
    std::optional<geolocation> geo;
    if (o.geo) {
        const hu::hdf_file h = open_hdf(f);
        const hu::catalog c(f, h);
        geo = geolocate_corners(path, g, info.name, where, c.paths_of({DFTAG_NDG, SDidtoref(d.id())}));
    }

    // The output is opened first: a path that cannot be written fails
    // before the data are read.
    png_file out(o.output);

    stretch s;
    if (o.range) {
        const auto [lo, hi] = fixed_range(*o.range, o.log);
        s.any = true;
        s.lo = g.drawn(lo);
        s.hi = g.drawn(hi);
        s.how = "fixed";
    } else {
        s = percentile_stretch(g, *map);
    }
    auto shown_value = [&](double u) { return o.log ? std::pow(10.0, u) : u; };
    const double lo = shown_value(s.lo), hi = shown_value(s.hi);

    std::optional<colorbar> bar;
    int width = g.out_cols;
    if (o.colorbar && s.any) {
        bar = colorbar{label_text(lo), label_text(hi)};
        width = std::max({width, bar->least_width(1), 64});
        if (width >= 256 && bar->least_width(2) <= width)
            bar->scale = 2;
    }
    const int height = g.out_rows + (bar ? bar->height() : 0);

    const std::string range_text = s.any ? number_text(lo) + " " + number_text(hi) : "none";
    const std::string scale_text = o.log ? "log10" : "linear";
    const auto palette = field_palette(*map);
    std::vector<std::pair<std::string, std::string>> texts = {{"file", path},
                                                              {"dataset", info.name},
                                                              {"slice", slice_text(g)},
                                                              {"rule", hu::rule_name(g.cal.applied)},
                                                              {"calibration", calibration_line(g.cal)},
                                                              {"range", range_text},
                                                              {"stretch", s.any ? s.how : "none (no valid value)"},
                                                              {"scale", scale_text},
                                                              {"colormap", map->name},
                                                              {"block", std::to_string(g.factor)}};
    // Latitude then longitude in degrees, one chunk per corner.
    if (geo) {
        texts.push_back({"geolocation", geo->kind + " " + geo->object});
        for (const corner &c : geo->corners)
            texts.push_back({std::string("corner_") + c.name, position_text(c)});
    }
    texts.push_back({"Software", "hdfutil " HDFUTIL_VERSION});
    out.begin(std::uint32_t(width), std::uint32_t(height), png_file::kind::palette,
              std::vector<rgb>(palette.begin(), palette.end()), 1, texts);

    std::vector<std::uint8_t> row(std::size_t(width), palette_transparent);
    std::uint64_t valid = 0;
    scan(g, [&](int32, const double *u) {
        for (int32 c = 0; c < g.out_cols; ++c) {
            row[std::size_t(c)] = s.any ? level_of(u[c], s) : std::uint8_t(palette_transparent);
            valid += row[std::size_t(c)] != palette_transparent;
        }
        out.row(row.data());
    });
    if (bar)
        for (const auto &r : bar->rows(width))
            out.row(r.data());
    out.commit();

    const std::uint64_t transparent = std::uint64_t(g.out_rows) * std::uint64_t(g.out_cols) - valid;
    if (valid == 0)
        warn((o.log ? "no valid value above 0 in " : "no valid value in ") + where + ": every pixel of " +
             shown(o.output) + " is transparent");

    if (o.json) {
        print_json({{"output", utf8_escaped(o.output)},
                    {"width", width},
                    {"height", height},
                    {"dataset", utf8_escaped(info.name)},
                    {"dims", g.dims},
                    {"slice", slice_json(g)},
                    {"block", g.factor},
                    {"rule", hu::rule_name(g.cal.applied)},
                    {"calibration", calibration_json(g.cal)},
                    {"range", s.any ? json::array({lo, hi}) : json(nullptr)},
                    {"stretch", s.any ? json(s.how) : json(nullptr)},
                    {"scale", scale_text},
                    {"colormap", map->name},
                    {"colorbar", bar.has_value()},
                    {"valid_pixels", valid},
                    {"transparent_pixels", transparent},
                    {"geolocation", geo_json(geo)}});
        return 0;
    }
    put("wrote " + shown(o.output) + "\nsize " + std::to_string(width) + " x " + std::to_string(height) +
        "\ndataset " + shown(info.name) + " " + dims_text(g.dims) + "\nslice " + slice_text(g) + "\nblock " +
        std::to_string(g.factor) + "\n" + calibration_line(g.cal) + "\nrange " + range_text + "\nstretch " +
        (s.any ? s.how : "none (no valid value)") + "\nscale " + scale_text + "\ncolormap " + map->name +
        "\npixels " + std::to_string(valid) + " valid, " + std::to_string(transparent) + " transparent\n" +
        geo_text(geo));
    return 0;
}

int run_png(const std::string &path, const png_options &given)
{
    png_options o = given;
    o.output = output_path(given.output, path, ".png");
    if (o.dataset.empty() == o.image.empty())
        throw usage_error(o.dataset.empty() ? "png needs a DATASET, or --image NAME"
                                            : "png draws a DATASET or an --image, not both");
    if (find_colormap(o.colormap) == nullptr)
        throw usage_error("--colormap " + shown(o.colormap) + " is no colour map; the colour maps are " +
                          colormap_names());
    if (same_file(path, o.output))
        throw usage_error("-o " + shown(o.output) + " is the file being drawn: the picture would replace it");
    refuse_replacing_hdf4(o.output, "picture");
    if (o.image.empty())
        return run_dataset(path, o);
    for (const CLI::Option *opt : o.dataset_only)
        if (opt->count() > 0)
            throw usage_error(opt->get_name() + " is for a dataset's picture: an --image is drawn with its own "
                                                "palette, as stored");
    return draw_image({path, o.image, o.output, o.max_size, o.json});
}

} // namespace

command png_command()
{
    return {"png", "a picture of a dataset (physical values on a colour map) or a raster image, as a PNG file",
            [](CLI::App &sub) {
                auto o = std::make_shared<png_options>();
                CLI::Option *dataset = sub.add_option("DATASET", o->dataset, "dataset name");
                CLI::Option *image = sub.add_option(
                    "--image", o->image, "draw a raster image (GR or 8-bit) with its own palette: its name, or #N");
                // With --image every positional argument is the file.
                dataset->excludes(image);
                // Every word then counts as a file; a last one that is none
                // was most likely meant as the DATASET.
                sub.callback([&sub, image] {
                    const CLI::Option *file = sub.get_option_no_throw("FILE");
                    if (image->count() == 0 || file == nullptr || file->count() < 2)
                        return;
                    const std::string last = file->results().back();
                    if (hdf4_signature(last) != signature::hdf4 && !is_directory(last))
                        throw CLI::ValidationError("png draws a DATASET or an --image, not both: " + shown(last) +
                                                   " is no HDF4 file to draw");
                });
                sub.add_option("-o,--output", o->output,
                               "the PNG file to write (a directory: OUT/FILE.png; {} stands for the file as "
                               "given, {/} for its name)")
                    ->type_name("OUT")
                    ->required();
                outputs_per_file(sub, {&o->output, ".png", "picture"});
                auto &only = o->dataset_only;
                only.push_back(sub.add_option("--slice", o->slice,
                               "index of each dimension beyond the two drawn (e.g. 2 for band 2 of "
                               "[3, 203, 135]), or every dimension with ':' for the drawn two (:,:,0)"));
                only.push_back(sub.add_option("--rule", o->rule, "force the rule: slope, hdf4, cf or none")
                                   ->check(CLI::IsMember({"slope", "hdf4", "cf", "none"})));
                only.push_back(sub.add_option("--range", o->range,
                                              "fixed stretch LO,HI in physical values (default: 2nd to 98th "
                                              "percentile)"));
                only.push_back(sub.add_flag("--log", o->log, "logarithmic stretch (values not above 0 transparent)"));
                only.push_back(sub.add_option("--colormap", o->colormap, "colour map: " + colormap_names())
                                   ->default_str("viridis"));
                only.push_back(sub.add_flag("--colorbar", o->colorbar,
                                            "add a bar of the colour map with the range's end values"));
                only.push_back(sub.add_flag("--geo", o->geo,
                                            "record the latitude and longitude of the drawn area's four corners "
                                            "(an HDF-EOS2 swath or grid field) in the PNG's text chunks"));
                sub.add_option("--max-size", o->max_size,
                               "longest side in pixels; a larger field is reduced by averaging blocks")
                    ->check(CLI::Range(1, largest_max_size))
                    ->default_str(std::to_string(default_max_size));
                sub.add_flag("--json", o->json, "describe the picture as one JSON document");
                return [o](const std::string &file) { return run_png(file, *o); };
            }};
}

// ---- the parsers alone (parsers.h) ----------------------------------------------

std::pair<double, double> png_range(const std::string &text, bool log) { return fixed_range(text, log); }

std::vector<int32> png_slice(const std::vector<int32> &dims, const std::optional<std::string> &slice)
{
    field g;
    g.dims = dims;
    choose_slice(g, slice, "the dataset");
    return g.index;
}

} // namespace hdfutil
