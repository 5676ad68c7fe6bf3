// Latitude and longitude of every value of a swath or grid field.
//
// Swath fields: each geolocation dimension of Latitude/Longitude is tied
// to one dimension of the field (the same dimension, a dimension map or an
// index map); a data index then lies at a fractional geolocation index, and
// the position there is the bilinear blend of the four surrounding tie
// points taken as unit vectors, turned back into latitude and longitude.
// Blending vectors rather than angles is what keeps a position right where
// longitudes jump from 180 to -180 and where meridians meet at a pole.
// A swath whose rows come in scans is blended among each scan's own tie
// rows, bent between tie columns by the scan geometry (scan_interpolation.h).
// Grid fields: HDF-EOS2 reads the grid's corners and projection, and PROJ
// converts each pixel (projection.cpp).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "eos_internal.h"
#include "pixel_offset.h"
#include "projection.h"
#include "scan_interpolation.h"

namespace {

using namespace hdfu::eos;

constexpr double pi = 3.14159265358979323846;
constexpr double degrees = 180.0 / pi;
constexpr double radians = pi / 180.0;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// A grid's pixels go through PROJ in batches of this many.
constexpr std::size_t grid_batch = 1 << 16;

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

struct vec3 {
    double x, y, z;
};

// How a dimension of the field ties to a geolocation dimension.
struct axis {
    enum kind { same, linear, indexed } how = same;
    int32 offset = 0, increment = 1;
    std::vector<int32> index; // indexed: the data index of each tie point
};

// Where a data index lies among n tie points: in the cell between ties
// `cell` and `cell + 1` at fraction t (below 0 or above 1 beyond the first
// or last tie); `tie` is the tie point it sits on exactly, or -1.
struct place {
    int32 cell = 0;
    double t = 0;
    int32 tie = -1;
};

place place_of(const axis &a, int32 d, int32 n)
{
    place p;
    double g = 0;
    if (a.how == axis::indexed) {
        const std::vector<int32> &ix = a.index;
        // The cell whose ties enclose d; the first or last cell beyond them.
        std::size_t hi = static_cast<std::size_t>(std::upper_bound(ix.begin(), ix.end(), d) - ix.begin());
        std::size_t c = hi == 0 ? 0 : std::min(hi - 1, ix.size() >= 2 ? ix.size() - 2 : 0);
        if (ix.size() >= 2)
            g = static_cast<double>(c) +
                static_cast<double>(d - ix[c]) / static_cast<double>(ix[c + 1] - ix[c]);
        if (hi > 0 && ix[hi - 1] == d)
            p.tie = static_cast<int32>(hi - 1);
    } else {
        const long long from = static_cast<long long>(d) - a.offset;
        g = static_cast<double>(from) / a.increment;
        if (from % a.increment == 0 && from / a.increment >= 0 && from / a.increment < n)
            p.tie = static_cast<int32>(from / a.increment);
    }
    if (n >= 2) {
        p.cell = static_cast<int32>(std::clamp(std::floor(g), 0.0, static_cast<double>(n - 2)));
        p.t = g - p.cell;
    }
    if (p.tie >= 0) { // exactly on a tie: no blend at all
        p.cell = std::min(p.tie, std::max(n - 2, 0));
        p.t = p.tie - p.cell;
    }
    return p;
}

// How the rows of a field and of its tie points group into scans: `data`
// rows of the field and `ties` tie rows a scan; 0 for no scans.
struct scan_rows {
    int32 data = 0, ties = 0;
};

// Where data row d lies among the tie rows of its own scan: as place_of,
// but the cell never leaves the scan, so that the scan's first and last
// rows are extrapolated from its own tie rows.
place place_in_scan(const axis &a, int32 d, const scan_rows &scans)
{
    const int32 first = d / scans.data * scans.ties, last = first + scans.ties - 1;
    const long long from = static_cast<long long>(d) - a.offset;
    const double g = static_cast<double>(from) / a.increment;
    place p;
    p.cell = static_cast<int32>(std::clamp(std::floor(g), static_cast<double>(first), static_cast<double>(last - 1)));
    p.t = g - p.cell;
    if (from % a.increment == 0 && from / a.increment >= first && from / a.increment <= last) {
        p.tie = static_cast<int32>(from / a.increment);
        p.cell = std::min(p.tie, last - 1);
        p.t = p.tie - p.cell;
    }
    return p;
}

// The tie points a run of places reaches: [lo, hi].
void reach(const std::vector<place> &ps, int32 n, int32 *lo, int32 *hi)
{
    *lo = n - 1;
    *hi = 0;
    for (const place &p : ps) {
        *lo = std::min(*lo, p.cell);
        *hi = std::max(*hi, std::min(p.cell + 1, n - 1));
    }
    if (*lo > *hi)
        *lo = *hi;
}

bool usable(double lat, double lon)
{
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 360;
}

// atan(s) / s for |s| <= tan(pi/8), as a polynomial in s * s (a least-squares
// fit on Chebyshev nodes; its error is below 2e-14 rad).
constexpr double atan_fit[] = {0.9999999999999749,   -0.3333333333087316,  0.19999999613316666,
                               -0.14285690813454952, 0.11110393913911035,  -0.09078501814382374,
                               0.07564456549758192,  -0.058771976891178655, 0.030701558698966624};

// The arc tangent of lo / hi for 0 <= lo <= hi, given 1 / hi' where hi' is
// the denominator the reduction past tan(pi/8) needs (see octant below).
inline double reduced_atan(double num, double inv_den, bool past)
{
    const double s = num * inv_den;
    // Estrin's scheme: short dependency chains, so that the loop pipelines.
    const double t = s * s, t2 = t * t, t4 = t2 * t2;
    const double p01 = atan_fit[0] + atan_fit[1] * t, p23 = atan_fit[2] + atan_fit[3] * t;
    const double p45 = atan_fit[4] + atan_fit[5] * t, p67 = atan_fit[6] + atan_fit[7] * t;
    const double p = (p01 + p23 * t2) + (p45 + p67 * t2) * t4 + atan_fit[8] * (t4 * t4);
    return s * p + (past ? pi / 4 : 0.0);
}

// atan2 from the arc tangent of the smaller over the larger magnitude.
inline double octant(double r, double y, double x)
{
    r = std::fabs(y) > std::fabs(x) ? pi / 2 - r : r;
    r = x < 0 ? pi - r : r;
    return y < 0 ? -r : r;
}

// What the reduction of atan2(y, x) divides: the smaller magnitude over the
// larger, taken past tan(pi/8) through (a - 1) / (a + 1). Written without
// branches, so that the loops over a row vectorise.
struct reduction {
    double num, den;
    bool past;
};

inline reduction reduce(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double hi = ax > ay ? ax : ay, lo = ax > ay ? ay : ax;
    const bool past = lo > 0.41421356237309503 * hi;
    return {past ? lo - hi : lo, past ? lo + hi : hi, past};
}

// One row of an image: position k blends the vectors (ax, ay, az)[k] and
// (bx, by, bz)[k] at fraction t and becomes a latitude and longitude (NaN
// where the blend cancels out, between two antipodal tie points). Both
// arc tangents divide by a denominator of at least half the vector's
// length, so one division by their product serves both.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void row_positions(const double *__restrict ax, const double *__restrict ay, const double *__restrict az,
                   const double *__restrict bx, const double *__restrict by, const double *__restrict bz, double t,
                   std::size_t n, double *__restrict lat, double *__restrict lon)
{
    for (std::size_t k = 0; k < n; ++k) {
        const double x = ax[k] + t * (bx[k] - ax[k]);
        const double y = ay[k] + t * (by[k] - ay[k]);
        const double z = az[k] + t * (bz[k] - az[k]);
        const double h = std::sqrt(x * x + y * y);
        const bool lost = h + std::fabs(z) < 1e-12;
        const reduction up = reduce(z, h), round = reduce(y, x);
        const double both = lost ? 1.0 : up.den * round.den;
        const double inv = 1.0 / both;
        lat[k] = lost ? not_a_number : octant(reduced_atan(up.num, round.den * inv, up.past), z, h) * degrees;
        lon[k] = lost ? not_a_number : octant(reduced_atan(round.num, up.den * inv, round.past), y, x) * degrees;
    }
}

// sin and cos of an angle in degrees within [-720, 720], without branches:
// the quadrant is taken out, and Taylor series of 8 terms on [-pi/4, pi/4]
// (error below 1e-16) do the rest.
inline void sin_cos_degrees(double d, double *s, double *c)
{
    const double q = std::nearbyint(d / 90.0);
    const double x = (d - 90.0 * q) * radians; // [-pi/4, pi/4]
    const double x2 = x * x;
    const double sn = x * (1 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 +
                      x2 * (-1.0 / 39916800 + x2 * (1.0 / 6227020800 + x2 * (-1.0 / 1307674368000))))))));
    const double cs = 1 + x2 * (-0.5 + x2 * (1.0 / 24 + x2 * (-1.0 / 720 + x2 * (1.0 / 40320 + x2 * (-1.0 / 3628800 +
                      x2 * (1.0 / 479001600 + x2 * (-1.0 / 87178291200 + x2 * (1.0 / 20922789888000))))))));
    const long quadrant = static_cast<long>(q) & 3;
    const double s1 = quadrant == 0 ? sn : quadrant == 1 ? cs : quadrant == 2 ? -sn : -cs;
    const double c1 = quadrant == 0 ? cs : quadrant == 1 ? -sn : quadrant == 2 ? -cs : sn;
    *s = s1;
    *c = c1;
}

// Unit vectors of tie points; a position out of range gives zeros here and
// is marked unusable by the caller.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void unit_vectors(const double *__restrict lat, const double *__restrict lon, std::size_t n, double *__restrict vx,
                  double *__restrict vy, double *__restrict vz)
{
    for (std::size_t i = 0; i < n; ++i) {
        const bool in = std::fabs(lat[i]) <= 90 && std::fabs(lon[i]) <= 360;
        double sp, cp, sl, cl;
        sin_cos_degrees(in ? lat[i] : 0.0, &sp, &cp);
        sin_cos_degrees(in ? lon[i] : 0.0, &sl, &cl);
        vx[i] = cp * cl;
        vy[i] = cp * sl;
        vz[i] = sp;
    }
}

// The tie points as unit vectors, and one tie row blended across to every
// column of the image.
struct tie_vectors {
    std::vector<double> x, y, z;
    std::vector<char> ok;
    bool all_ok = true;
};

struct across_row {
    int32 tie_row = -1;
    std::vector<double> x, y, z;
    std::vector<char> ok;

    void blend(const tie_vectors &v, int32 row, std::size_t width, const std::vector<int32> &ca,
               const std::vector<int32> &cb, const std::vector<double> &cu)
    {
        tie_row = row;
        const std::size_t n = ca.size(), base = static_cast<std::size_t>(row) * width;
        x.resize(n);
        y.resize(n);
        z.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t a = base + static_cast<std::size_t>(ca[k]), b = base + static_cast<std::size_t>(cb[k]);
            x[k] = v.x[a] + cu[k] * (v.x[b] - v.x[a]);
            y[k] = v.y[a] + cu[k] * (v.y[b] - v.y[a]);
            z[k] = v.z[a] + cu[k] * (v.z[b] - v.z[a]);
        }
        if (!v.all_ok) {
            ok.resize(n);
            for (std::size_t k = 0; k < n; ++k)
                ok[k] = (cu[k] == 1 || v.ok[base + static_cast<std::size_t>(ca[k])]) &&
                        (cu[k] == 0 || v.ok[base + static_cast<std::size_t>(cb[k])]);
        }
    }
};

// Two tie rows of one scan with the terms of their cells, taken once for
// every row between them: the across fraction of column k on a row of
// along-track weight w is base[k] + w align[k], and the tie points it
// blends are a + s da (first row) and b + s db (second).
struct scan_pair {
    int32 row = -1;
    std::vector<double> base, align;
    std::vector<double> a[3], da[3], b[3], db[3];

    void take(const tie_vectors &v, const scan_terms &terms, int32 ra, int32 rb, std::size_t width,
              const std::vector<int32> &ca, const std::vector<int32> &cb, const std::vector<double> &cu)
    {
        row = ra;
        const std::size_t n = ca.size();
        base.resize(n);
        align.resize(n);
        const std::vector<double> *axes[3] = {&v.x, &v.y, &v.z};
        for (int d = 0; d < 3; ++d)
            for (std::vector<double> *e : {&a[d], &da[d], &b[d], &db[d]})
                e->resize(n);
        const std::size_t at = static_cast<std::size_t>(ra) * width, bt = static_cast<std::size_t>(rb) * width;
        for (std::size_t k = 0; k < n; ++k) {
            const double u = cu[k];
            if (cb[k] == ca[k]) {
                base[k] = u;
                align[k] = 0;
            } else if (u < 0 || u > 1) {
                terms.beyond(ra, ca[k], u, &base[k], &align[k]);
            } else {
                base[k] = u + u * (1 - u) * terms.expansion_of(ra, ca[k]);
                align[k] = terms.alignment_of(ra, ca[k]);
            }
            const std::size_t i = static_cast<std::size_t>(ca[k]), j = static_cast<std::size_t>(cb[k]);
            for (int d = 0; d < 3; ++d) {
                const std::vector<double> &e = *axes[d];
                a[d][k] = e[at + i];
                da[d][k] = e[at + j] - e[at + i];
                b[d][k] = e[bt + i];
                db[d][k] = e[bt + j] - e[bt + i];
            }
        }
    }
};

// One row between the two tie rows of a scan pair, at along-track
// fraction t (weight w = t (1 - t)), straight to latitude and longitude.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void bent_row_positions(const scan_pair &p, double t, std::size_t n, double *__restrict lat, double *__restrict lon)
{
    const double w = t * (1 - t);
    const double *__restrict base = p.base.data(), *__restrict align = p.align.data();
    const double *__restrict ax = p.a[0].data(), *__restrict ay = p.a[1].data(), *__restrict az = p.a[2].data();
    const double *__restrict dax = p.da[0].data(), *__restrict day = p.da[1].data(), *__restrict daz = p.da[2].data();
    const double *__restrict bx = p.b[0].data(), *__restrict by = p.b[1].data(), *__restrict bz = p.b[2].data();
    const double *__restrict dbx = p.db[0].data(), *__restrict dby = p.db[1].data(), *__restrict dbz = p.db[2].data();
    for (std::size_t k = 0; k < n; ++k) {
        const double s = base[k] + w * align[k];
        const double fx = ax[k] + s * dax[k], fy = ay[k] + s * day[k], fz = az[k] + s * daz[k];
        const double gx = bx[k] + s * dbx[k], gy = by[k] + s * dby[k], gz = bz[k] + s * dbz[k];
        // As row_positions turns a vector into a position, written out
        // again: a helper is not inlined into a target clone, and the loop
        // would not vectorise.
        const double x = fx + t * (gx - fx), y = fy + t * (gy - fy), z = fz + t * (gz - fz);
        const double h = std::sqrt(x * x + y * y);
        const bool lost = h + std::fabs(z) < 1e-12;
        const reduction up = reduce(z, h), round = reduce(y, x);
        const double both = lost ? 1.0 : up.den * round.den;
        const double inv = 1.0 / both;
        lat[k] = lost ? not_a_number : octant(reduced_atan(up.num, round.den * inv, up.past), z, h) * degrees;
        lon[k] = lost ? not_a_number : octant(reduced_atan(round.num, up.den * inv, round.past), y, x) * degrees;
    }
}

// The image of rows x cols positions from the tie points read, which
// start at tie (lo0, lo1) and span n0 x n1. Each row of the image blends
// two tie rows that were first blended across to the image's columns, so
// the per-pixel work is contiguous.
//
// With the terms of a scan's geometry, the fraction across each cell bends
// by them, and differently on every row: each row then blends its two tie
// rows afresh.
void blend(const std::vector<place> &rows, const std::vector<place> &cols, const std::vector<double> &glat,
           const std::vector<double> &glon, int32 lo0, int32 lo1, int32 n0, int32 n1, const scan_terms *terms,
           double *out_lat, double *out_lon)
{
    const std::size_t width = static_cast<std::size_t>(n1), ncols = cols.size();
    tie_vectors v;
    v.x.resize(glat.size());
    v.y.resize(glat.size());
    v.z.resize(glat.size());
    v.ok.resize(glat.size());
    for (std::size_t i = 0; i < glat.size(); ++i) {
        v.ok[i] = usable(glat[i], glon[i]);
        v.all_ok = v.all_ok && v.ok[i];
    }
    unit_vectors(glat.data(), glon.data(), glat.size(), v.x.data(), v.y.data(), v.z.data());
    // Each column's cell and fraction, and the columns on a tie.
    std::vector<int32> ca(ncols), cb(ncols);
    std::vector<double> cu(ncols);
    std::vector<std::size_t> tie_cols;
    for (std::size_t k = 0; k < ncols; ++k) {
        ca[k] = cols[k].cell - lo1;
        cb[k] = std::min(ca[k] + 1, n1 - 1);
        cu[k] = cols[k].t;
        if (cols[k].tie >= 0)
            tie_cols.push_back(k);
    }
    across_row first, second; // the tie rows of the current cell
    std::vector<double> bent(terms ? ncols : 0);
    scan_pair pair;
    std::size_t at = 0;
    for (const place &r : rows) {
        const int32 a = r.cell - lo0, b = std::min(a + 1, n0 - 1);
        const double t = r.t;
        if (terms) {
            if (pair.row != a)
                pair.take(v, *terms, a, b, width, ca, cb, cu);
            const double w = t * (1 - t);
            if (v.all_ok) {
                bent_row_positions(pair, t, ncols, out_lat + at, out_lon + at);
            } else {
                for (std::size_t k = 0; k < ncols; ++k)
                    bent[k] = pair.base[k] + w * pair.align[k];
                first.blend(v, a, width, ca, cb, bent);
                second.blend(v, b, width, ca, cb, bent);
            }
        } else if (first.tie_row != a) {
            if (second.tie_row == a)
                std::swap(first, second);
            else
                first.blend(v, a, width, ca, cb, cu);
        }
        if (!terms && second.tie_row != b)
            second.blend(v, b, width, ca, cb, cu);
        if (!terms || !v.all_ok)
            row_positions(first.x.data(), first.y.data(), first.z.data(), second.x.data(), second.y.data(),
                          second.z.data(), t, ncols, out_lat + at, out_lon + at);
        if (!v.all_ok) // a blend that gives weight to a tie point out of range is lost
            for (std::size_t k = 0; k < ncols; ++k)
                if (!((t == 1 || first.ok[k]) && (t == 0 || second.ok[k])))
                    out_lat[at + k] = out_lon[at + k] = not_a_number;
        if (r.tie >= 0) // on a tie point: the stored position itself
            for (std::size_t k : tie_cols) {
                const std::size_t i = static_cast<std::size_t>(r.tie - lo0) * width +
                                      static_cast<std::size_t>(cols[k].tie - lo1);
                out_lat[at + k] = glat[i];
                out_lon[at + k] = glon[i];
            }
        at += ncols;
    }
}

// An image of positions over dimensions j0 x j1 of the slab, written out in
// the slab's row-major order: every other dimension repeats it.
void spread(const std::vector<double> &img_lat, const std::vector<double> &img_lon, int32 rank, const int32 *count,
            int32 j0, int32 j1, double *lat, double *lon)
{
    std::vector<int32> idx(static_cast<std::size_t>(rank), 0);
    const std::size_t width = static_cast<std::size_t>(count[j1]);
    std::size_t total = 1;
    for (int32 k = 0; k < rank; ++k)
        total *= static_cast<std::size_t>(count[k]);
    for (std::size_t e = 0; e < total; ++e) {
        const std::size_t k = static_cast<std::size_t>(idx[static_cast<std::size_t>(j0)]) * width +
                              static_cast<std::size_t>(idx[static_cast<std::size_t>(j1)]);
        lat[e] = img_lat[k];
        lon[e] = img_lon[k];
        for (int32 d = rank - 1; d >= 0; --d) {
            if (++idx[static_cast<std::size_t>(d)] < count[d])
                break;
            idx[static_cast<std::size_t>(d)] = 0;
        }
    }
}

// The file holds the field: HDF-EOS2 finds what to read it from. A read of
// no values asks just that, without reading (or decompressing) anything.
bool held(int32 id, const char *field, std::size_t rank, bool grid)
{
    std::vector<int32> start(rank, 0), edge(rank, 0);
    alignas(8) unsigned char none[value_room];
    return (grid ? GDreadfield(id, field, start.data(), nullptr, edge.data(), none)
                 : SWreadfield(id, field, start.data(), nullptr, edge.data(), none)) == 0;
}

// The field's definition, the slab checked against it, and the field held.
struct field_def {
    std::vector<std::string> dims;
    std::vector<int32> sizes;
    int32 type = 0;
};

template <class Info>
int define(Info info, int32 id, bool grid, const char *field, int32 rank, const int32 *start, const int32 *count,
           inquiry_room &room, field_def *f, const std::string &owner, char *why, std::size_t why_size)
{
    int32 frank = 0;
    room.text[0] = '\0';
    if (info(field, &frank, room.b.data(), &f->type, room.text.data()) != 0 || frank <= 0 ||
        static_cast<std::size_t>(frank) > room.b.size())
        return give(HDF_CALL_FAILED, why, why_size,
                    "HDF-EOS2 cannot read the definition of field " + quoted(field) + " of " + owner);
    f->dims = split_names(room.text.data(), frank);
    f->sizes.assign(room.b.begin(), room.b.begin() + frank);
    if (frank != rank || static_cast<int32>(f->dims.size()) != rank)
        return give(HDF_BAD_REQUEST, why, why_size,
                    "field " + quoted(field) + " of " + owner + " has rank " + std::to_string(frank) + ", not " +
                        std::to_string(rank));
    for (int32 k = 0; k < rank; ++k)
        if (start[k] < 0 || count[k] < 0 || static_cast<long long>(start[k]) + count[k] > f->sizes[k])
            return give(HDF_BAD_REQUEST, why, why_size,
                        "start " + std::to_string(start[k]) + " and count " + std::to_string(count[k]) +
                            " lie beyond dimension " + std::to_string(k) + " (size " + std::to_string(f->sizes[k]) +
                            ") of field " + quoted(field));
    if (!held(id, field, f->sizes.size(), grid))
        return give(HDFU_EOS_NOT_FOUND, why, why_size,
                    "the structure metadata of " + owner + " names field " + quoted(field) +
                        ", which the file does not hold");
    return 0;
}

// How the field's rows group into scans: `asked` rows a scan, or as the
// file says (HDFU_EOS_SCANS_FROM_FILE), or none. Scans need the rows to
// split evenly, the tie rows with them, and the dimension map to put each
// scan's tie rows inside the scan; what the file says is taken only then,
// and rows asked for that do not fit are refused, saying why.
int scans_of(const char *path, int32 id, const axis &along, int32 data_rows, int32 tie_rows, int32 asked,
             const std::string &what, scan_rows *out, char *why, std::size_t why_size)
{
    *out = {};
    const bool forced = asked > 0;
    if (asked == HDFU_EOS_NO_SCANS || along.how == axis::same)
        return 0; // positions at the data's own rows: nothing between rows to interpolate
    auto refuse = [&](const std::string &reason) {
        return forced ? give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                             std::to_string(asked) + " rows a scan do not fit " + what + ": " + reason)
                      : 0;
    };
    int32 scans = 0;
    if (forced)
        scans = data_rows % asked == 0 ? data_rows / asked : 0;
    else if (int r = instrument_scans(path, id, &scans, why, why_size))
        return r;
    if (forced && scans == 0)
        return refuse("they do not divide its " + std::to_string(data_rows) + " rows");
    if (scans == 0 || data_rows % scans != 0)
        return 0;
    if (along.how != axis::linear)
        return refuse("its rows are tied to the geolocation by an index map, not a dimension map");
    if (tie_rows % scans != 0)
        return refuse("its " + std::to_string(tie_rows) + " tie rows do not split into " + std::to_string(scans) +
                      " scans");
    scan_rows s{data_rows / scans, tie_rows / scans};
    if (s.ties < 2)
        return refuse("a scan would hold " + std::to_string(s.ties) + " tie row, and nothing to interpolate between");
    if (s.data != static_cast<long long>(s.ties) * along.increment || along.offset < 0 ||
        along.offset >= along.increment)
        return refuse("a scan of " + std::to_string(s.ties) + " tie rows at offset " + std::to_string(along.offset) +
                      ", increment " + std::to_string(along.increment) + " spans other rows than its own");
    *out = s;
    return 0;
}

int swath_geolocation(const char *path, int32 id, const std::string &swath, const char *field, int32 rank,
                      const int32 *start, const int32 *count, int32 scan_choice, double *lat, double *lon,
                      inquiry_room &room, char *why, std::size_t why_size)
{
    const std::string owner = "swath " + quoted(swath);
    auto info = [id](const char *name, int32 *r, int32 *dims, int32 *type, char *list) {
        return SWfieldinfo(id, name, r, dims, type, list);
    };
    field_def f;
    if (int r = define(info, id, false, field, rank, start, count, room, &f, owner, why, why_size))
        return r;

    // Latitude and Longitude among the geolocation fields, in any case.
    room.text[0] = '\0';
    std::vector<std::string> geo =
        split_names(room.text.data(), SWinqgeofields(id, room.text.data(), room.a.data(), room.b.data()));
    std::string lat_name, lon_name;
    for (const std::string &g : geo) {
        if (lat_name.empty() && same_name(g, "Latitude"))
            lat_name = g;
        if (lon_name.empty() && same_name(g, "Longitude"))
            lon_name = g;
    }
    if (lat_name.empty() || lon_name.empty())
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                    owner + " has no Latitude and Longitude geolocation fields");
    field_def la, lo;
    int32 whole[2] = {0, 0};
    int32 two_start[2] = {0, 0};
    int32 rank_of_lat = 0;
    room.text[0] = '\0';
    if (SWfieldinfo(id, lat_name.c_str(), &rank_of_lat, room.b.data(), &la.type, room.text.data()) != 0 ||
        rank_of_lat != 2)
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                    lat_name + " of " + owner + " is not a two-dimensional field HDF-EOS2 can read");
    la.dims = split_names(room.text.data(), 2);
    la.sizes = {room.b[0], room.b[1]};
    int32 rank_of_lon = 0;
    room.text[0] = '\0';
    if (SWfieldinfo(id, lon_name.c_str(), &rank_of_lon, room.b.data(), &lo.type, room.text.data()) != 0 ||
        rank_of_lon != 2 || split_names(room.text.data(), 2) != la.dims)
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                    lon_name + " of " + owner + " does not have the dimensions of " + lat_name);
    for (const field_def *g : {&la, &lo})
        if (g->type != DFNT_FLOAT32 && g->type != DFNT_FLOAT64)
            return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                        "the geolocation of " + owner + " is not stored as floating point");
    if (la.sizes[0] <= 0 || la.sizes[1] <= 0)
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size, lat_name + " of " + owner + " holds no tie points");

    // Which dimension of the field each geolocation dimension ties to.
    room.text[0] = '\0';
    int32 nmaps = SWinqmaps(id, room.text.data(), room.a.data(), room.b.data());
    std::vector<std::string> maps = split_names(room.text.data(), nmaps);
    std::vector<std::pair<int32, int32>> steps;
    for (std::size_t i = 0; i < maps.size(); ++i)
        steps.emplace_back(room.a[i], room.b[i]);
    room.text[0] = '\0';
    int32 nidx = SWinqidxmaps(id, room.text.data(), room.a.data());
    std::vector<std::string> index_maps = split_names(room.text.data(), nidx);

    int32 j[2] = {-1, -1};
    axis ax[2];
    for (int k = 0; k < 2; ++k) {
        const std::string &g = la.dims[static_cast<std::size_t>(k)];
        for (int32 d = 0; d < rank && j[k] < 0; ++d)
            if (f.dims[static_cast<std::size_t>(d)] == g)
                j[k] = d;
        for (std::size_t m = 0; m < maps.size() && j[k] < 0; ++m) {
            std::size_t slash = maps[m].find('/');
            if (slash == std::string::npos || maps[m].substr(0, slash) != g)
                continue;
            const std::string data = maps[m].substr(slash + 1);
            for (int32 d = 0; d < rank && j[k] < 0; ++d) {
                if (f.dims[static_cast<std::size_t>(d)] != data)
                    continue;
                const std::string what = "dimension map " + maps[m] + " of " + owner;
                const int32 offset = steps[m].first, increment = steps[m].second;
                if (increment == 0)
                    return give(HDFU_EOS_NO_GEOLOCATION, why, why_size, what + " has increment 0");
                if (increment < 0)
                    return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                                what + " has increment " + std::to_string(increment) +
                                    " (geolocation finer than the data), which is not interpolated");
                const long long last = offset + static_cast<long long>(increment) * (la.sizes[k] - 1);
                if (last < 0 || offset > f.sizes[static_cast<std::size_t>(d)] - 1)
                    return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                                what + " puts every tie point outside " + data + " (offset " +
                                    std::to_string(offset) + ", increment " + std::to_string(increment) +
                                    ", size " + std::to_string(f.sizes[static_cast<std::size_t>(d)]) + ")");
                j[k] = d;
                ax[k].how = axis::linear;
                ax[k].offset = offset;
                ax[k].increment = increment;
            }
        }
        for (std::size_t m = 0; m < index_maps.size() && j[k] < 0; ++m) {
            std::size_t slash = index_maps[m].find('/');
            if (slash == std::string::npos || index_maps[m].substr(0, slash) != g)
                continue;
            const std::string data = index_maps[m].substr(slash + 1);
            for (int32 d = 0; d < rank && j[k] < 0; ++d) {
                if (f.dims[static_cast<std::size_t>(d)] != data)
                    continue;
                std::vector<int32> ix(static_cast<std::size_t>(la.sizes[k]));
                if (SWidxmapinfo(id, g.c_str(), data.c_str(), ix.data()) != la.sizes[k] ||
                    !std::is_sorted(ix.begin(), ix.end()) ||
                    std::adjacent_find(ix.begin(), ix.end()) != ix.end())
                    return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                                "index map " + index_maps[m] + " of " + owner +
                                    " cannot be read as rising data indices");
                j[k] = d;
                ax[k].how = axis::indexed;
                ax[k].index = std::move(ix);
            }
        }
        if (j[k] < 0)
            return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                        "no dimension of field " + quoted(field) + " ties to geolocation dimension " + quoted(g) +
                            " of " + owner);
    }
    if (j[0] == j[1])
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                    "both geolocation dimensions of " + owner + " tie to one dimension of field " + quoted(field));

    scan_rows scans;
    if (int r = scans_of(path, id, ax[0], f.sizes[static_cast<std::size_t>(j[0])], la.sizes[0], scan_choice,
                         "field " + quoted(field) + " of " + owner, &scans, why, why_size))
        return r;

    for (int32 k = 0; k < rank; ++k)
        if (count[k] == 0)
            return 0;
    std::vector<place> along[2];
    int32 lo_tie[2], hi_tie[2];
    for (int k = 0; k < 2; ++k) {
        const int32 d = j[k];
        for (int32 i = 0; i < count[d]; ++i)
            along[k].push_back(k == 0 && scans.data > 0 ? place_in_scan(ax[k], start[d] + i, scans)
                                                        : place_of(ax[k], start[d] + i, la.sizes[k]));
        reach(along[k], la.sizes[k], &lo_tie[k], &hi_tie[k]);
    }
    // The scan geometry's terms need whole scans of tie rows, and every tie
    // column to find the nadir by; they apply where tie columns are evenly
    // spaced among the data's (a dimension map).
    const bool geometry = scans.data > 0 && ax[1].how == axis::linear && ax[1].increment > 1;
    if (geometry) {
        lo_tie[0] -= lo_tie[0] % scans.ties;
        lo_tie[1] = 0;
        hi_tie[1] = la.sizes[1] - 1;
    }

    // Only the tie points the slab reaches are read.
    two_start[0] = lo_tie[0];
    two_start[1] = lo_tie[1];
    whole[0] = hi_tie[0] - lo_tie[0] + 1;
    whole[1] = hi_tie[1] - lo_tie[1] + 1;
    const std::size_t ties = static_cast<std::size_t>(whole[0]) * static_cast<std::size_t>(whole[1]);
    std::vector<double> glat(ties), glon(ties);
    for (int which = 0; which < 2; ++which) {
        const field_def &g = which == 0 ? la : lo;
        const std::string &name = which == 0 ? lat_name : lon_name;
        std::vector<double> &out = which == 0 ? glat : glon;
        int r;
        if (g.type == DFNT_FLOAT64) {
            r = SWreadfield(id, name.c_str(), two_start, nullptr, whole, out.data());
        } else {
            std::vector<float32> v(ties);
            r = SWreadfield(id, name.c_str(), two_start, nullptr, whole, v.data());
            std::copy(v.begin(), v.end(), out.begin());
        }
        if (r != 0)
            return give(HDF_CALL_FAILED, why, why_size, "HDF-EOS2 cannot read " + name + " of " + owner);
    }
    for (int k = 0; k < 2; ++k)
        for (place &p : along[k]) {
            if (p.tie >= 0 && (p.tie < lo_tie[k] || p.tie > hi_tie[k]))
                p.tie = -1;
        }

    scan_terms terms;
    if (geometry) {
        std::vector<double> zenith;
        if (int r = sensor_zenith(path, id, swath, la.dims, lo_tie[0], whole[0], whole[1], room, &zenith, why,
                                  why_size))
            return r;
        if (!zenith.empty())
            terms = scan_geometry(zenith, glat, glon, whole[0], whole[1], scans.ties);
    }

    const bool direct = rank == 2 && j[0] == 0 && j[1] == 1;
    const std::size_t image = static_cast<std::size_t>(count[j[0]]) * static_cast<std::size_t>(count[j[1]]);
    std::vector<double> img_lat(direct ? 0 : image), img_lon(direct ? 0 : image);
    blend(along[0], along[1], glat, glon, lo_tie[0], lo_tie[1], whole[0], whole[1],
          terms.expansion.empty() ? nullptr : &terms, direct ? lat : img_lat.data(), direct ? lon : img_lon.data());
    if (!direct)
        spread(img_lat, img_lon, rank, count, j[0], j[1], lat, lon);
    return 0;
}

int grid_geolocation(const char *path, int32 id, const std::string &grid, const char *field, int32 rank, const int32 *start,
                     const int32 *count, double *lat, double *lon, inquiry_room &room, char *why,
                     std::size_t why_size)
{
    const std::string owner = "grid " + quoted(grid);
    auto info = [id](const char *name, int32 *r, int32 *dims, int32 *type, char *list) {
        return GDfieldinfo(id, name, r, dims, type, list);
    };
    field_def f;
    if (int r = define(info, id, true, field, rank, start, count, room, &f, owner, why, why_size))
        return r;
    int32 jy = -1, jx = -1;
    for (int32 d = 0; d < rank; ++d) {
        if (f.dims[static_cast<std::size_t>(d)] == "YDim")
            jy = d;
        if (f.dims[static_cast<std::size_t>(d)] == "XDim")
            jx = d;
    }
    if (jy < 0 || jx < 0)
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                    "field " + quoted(field) + " of " + owner + " does not lie along both XDim and YDim");
    int32 xsize = 0, ysize = 0, origin = HDFE_GD_UL, pixreg = HDFE_CENTER;
    float64 upleft[2], lowright[2], params[16] = {0};
    gctp_projection proj;
    if (GDgridinfo(id, &xsize, &ysize, upleft, lowright) != 0 ||
        GDprojinfo(id, &proj.code, &proj.zone, &proj.sphere, params) != 0)
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                    "HDF-EOS2 cannot read the size, corners or projection of " + owner);
    if (projection_name(proj.code) == nullptr) {
        const std::string written = structure(path).projection_written(grid);
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size,
                    owner + " has projection " + (written.empty() ? "code " + std::to_string(proj.code) : written) +
                        ", which HDF-EOS2 does not know");
    }
    std::copy(params, params + proj.parameters.size(), proj.parameters.begin());
    projection_definition def;
    std::string reason;
    if (!define(proj, &def, &reason))
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size, owner + ": " + reason);
    // Where pixels lie depends on both: a failure is no default.
    if (GDorigininfo(id, &origin) != 0 || GDpixreginfo(id, &pixreg) != 0)
        return give(HDF_CALL_FAILED, why, why_size,
                    "HDF-EOS2 cannot read the origin or pixel registration of " + owner);
    if (xsize <= 0 || ysize <= 0)
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size, owner + " has no pixels");

    for (int32 k = 0; k < rank; ++k)
        if (count[k] == 0)
            return 0;
    inverse_projection inverse;
    if (!inverse.open(def, &reason))
        return give(HDFU_EOS_NO_GEOLOCATION, why, why_size, owner + ": " + reason);
    // Rows count from the upper left corner whatever the origin; a pixel is
    // its centre, or under corner registration the corner the origin names.
    if (def.geographic)
        for (double *c : {&upleft[0], &upleft[1], &lowright[0], &lowright[1]})
            *c = dms_degrees(*c);
    const double width = (lowright[0] - upleft[0]) / xsize, height = (lowright[1] - upleft[1]) / ysize;
    const double across = hdf_utils::eos_detail::pixel_offset(origin, pixreg, true);
    const double down = hdf_utils::eos_detail::pixel_offset(origin, pixreg, false);

    const bool direct = rank == 2 && jy == 0 && jx == 1;
    const std::size_t cols = static_cast<std::size_t>(count[jx]);
    const std::size_t image = static_cast<std::size_t>(count[jy]) * cols;
    std::vector<double> img_lat(direct ? 0 : image), img_lon(direct ? 0 : image);
    double *out_lat = direct ? lat : img_lat.data(), *out_lon = direct ? lon : img_lon.data();
    for (std::size_t at = 0; at < image; at += grid_batch) {
        const std::size_t n = std::min(grid_batch, image - at);
        for (std::size_t i = 0; i < n; ++i) {
            const double row = static_cast<double>(start[jy]) + static_cast<double>((at + i) / cols);
            const double col = static_cast<double>(start[jx]) + static_cast<double>((at + i) % cols);
            out_lon[at + i] = upleft[0] + width * (col + across);
            out_lat[at + i] = upleft[1] + height * (row + down);
        }
        inverse.to_degrees(out_lon + at, out_lat + at, n);
    }
    if (!direct)
        spread(img_lat, img_lon, rank, count, jy, jx, lat, lon);
    return 0;
}

bool listed(const std::vector<std::string> &names, const char *name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

extern "C" {

int hdfu_eos_geolocate(const char *path, const char *object, const char *field, int32 rank, const int32 *start,
                       const int32 *count, double *lat, double *lon, char *why, size_t why_size)
{
    return hdfu_eos_geolocate_scans(path, object, field, rank, start, count, HDFU_EOS_NO_SCANS, lat, lon, why,
                                    why_size);
}

int hdfu_eos_geolocate_scans(const char *path, const char *object, const char *field, int32 rank,
                             const int32 *start, const int32 *count, int32 scan_rows, double *lat, double *lon,
                             char *why, size_t why_size)
{
    if (path == nullptr || field == nullptr || start == nullptr || count == nullptr || lat == nullptr ||
        lon == nullptr)
        return give(HDF_BAD_REQUEST, why, why_size, "a file name, field, start, count or result was not given");
    if (scan_rows < HDFU_EOS_SCANS_FROM_FILE)
        return give(HDF_BAD_REQUEST, why, why_size,
                    std::to_string(scan_rows) + " rows a scan: give a positive number, HDFU_EOS_SCANS_FROM_FILE or "
                                                "HDFU_EOS_NO_SCANS");
    if (rank < 1 || rank > H4_MAX_VAR_DIMS)
        return give(HDF_BAD_REQUEST, why, why_size,
                    "rank " + std::to_string(rank) + " is outside 1.." + std::to_string(H4_MAX_VAR_DIMS));
    const structure meta(path);
    if (!meta.readable())
        return give(HDF_CALL_FAILED, why, why_size, std::string("HDF4 cannot open ") + path + " as an SD file");
    inquiry_room room(meta.bytes());
    std::string skipped; // why an object was not read
    int32 scratch_rank = 0, scratch_type = 0;

    std::vector<std::string> swaths = object_names([path](char *list, int32 *size) {
        return SWinqswath(path, list, size);
    });
    if (!swaths.empty() && (object == nullptr || listed(swaths, object))) {
        swath_file f(SWopen(path, DFACC_READ));
        for (const std::string &name : swaths) {
            if (object != nullptr && name != object)
                continue;
            const std::string unsafe = meta.unsafe('s', name);
            if (!unsafe.empty()) {
                if (object != nullptr)
                    return give(HDFU_EOS_NO_GEOLOCATION, why, why_size, "swath " + quoted(name) + ": " + unsafe);
                skipped = "swath " + quoted(name) + ": " + unsafe;
                continue;
            }
            swath_id sw(SWattach(f.get(), name.c_str()));
            room.text[0] = '\0';
            if (sw.ok() &&
                SWfieldinfo(sw.get(), field, &scratch_rank, room.b.data(), &scratch_type, room.text.data()) == 0)
                return swath_geolocation(path, sw.get(), name, field, rank, start, count, scan_rows, lat, lon, room,
                                         why, why_size);
        }
    }
    std::vector<std::string> grids = object_names([path](char *list, int32 *size) {
        return GDinqgrid(const_cast<char *>(path), list, size);
    });
    if (!grids.empty() && (object == nullptr || listed(grids, object))) {
        grid_file f(GDopen(const_cast<char *>(path), DFACC_READ));
        for (const std::string &name : grids) {
            if (object != nullptr && name != object)
                continue;
            const std::string unsafe = meta.unsafe('g', name);
            if (!unsafe.empty()) {
                if (object != nullptr)
                    return give(HDFU_EOS_NO_GEOLOCATION, why, why_size, "grid " + quoted(name) + ": " + unsafe);
                skipped = "grid " + quoted(name) + ": " + unsafe;
                continue;
            }
            grid_id gd(GDattach(f.get(), const_cast<char *>(name.c_str())));
            room.text[0] = '\0';
            if (gd.ok() &&
                GDfieldinfo(gd.get(), field, &scratch_rank, room.b.data(), &scratch_type, room.text.data()) == 0) {
                if (scan_rows > 0)
                    return give(HDF_BAD_REQUEST, why, why_size,
                                "field " + quoted(field) + " of grid " + quoted(name) +
                                    " has no scans: rows a scan apply to swath fields");
                return grid_geolocation(path, gd.get(), name, field, rank, start, count, lat, lon, room, why, why_size);
            }
        }
    }
    if (object != nullptr && !listed(swaths, object) && !listed(grids, object))
        return give(HDFU_EOS_NOT_FOUND, why, why_size, std::string("no swath or grid ") + quoted(object) + " in " + path);
    return give(HDFU_EOS_NOT_FOUND, why, why_size,
                std::string("no ") +
                    (object ? "field " + quoted(field) + " in " + quoted(object)
                            : "swath or grid of " + std::string(path) + " has a field " + quoted(field)) +
                    (skipped.empty() ? std::string() : " (not read: " + skipped + ")"));
}

} // extern "C"
