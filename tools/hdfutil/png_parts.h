// The parts of png's picture of a dataset: the field as drawn (two
// dimensions, reduced by block means), its stretch onto the colour map, the
// options that choose them, the colour bar, and the corners' positions
// that --geo records. png.cpp puts them together.
#ifndef HDFUTIL_PNG_PARTS_H
#define HDFUTIL_PNG_PARTS_H

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hdf_utils/calibration.hpp>
#include <hdf_utils/dataset.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "files.h"
#include "picture.h"
#include "json_doc.h"
#include "status.h"

namespace hdfutil::drawing {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- the field as drawn (png_field.cpp) -------------------------------------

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
    // --stride: every row_stride-th row and col_stride-th column of the
    // dataset is drawn (rows and cols count those).
    int32 row_stride = 1, col_stride = 1;
    bool log = false;
    // With --bits: bits bit_low .. bit_low + bit_count - 1 of each stored
    // value, as an unsigned number; bit_count 0 draws the values themselves.
    int bit_low = 0, bit_count = 0, stored_bits = 0;

    // The bit field of a stored integer (exact in a double: at most 32
    // bits), taken from its two's complement form of stored_bits bits.
    double bit_field(double stored) const
    {
        const std::uint64_t whole = stored_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << stored_bits) - 1;
        const std::uint64_t u = static_cast<std::uint64_t>(static_cast<std::int64_t>(stored)) & whole;
        return double((u >> bit_low) & ((std::uint64_t{1} << bit_count) - 1));
    }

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
void scan(const field &g, const std::function<void(int32, const double *)> &each);

// The picture's rows as scan gives them, read from the file on the first
// look and held for the later ones (the stretch's passes, then the
// drawing) where the picture's values fit the bound png_field.cpp gives;
// else each look reads the field again. Nothing is held for a look said to
// be the last.
class drawn_rows {
public:
    explicit drawn_rows(const field &g) : g_(g) {}
    void each(const std::function<void(int32, const double *)> &use, bool last = false) const;

private:
    // The forms of the held values, narrowest first.
    enum class form { code, single, wide };
    // A whole (unreduced) picture of stored integers holds each value as
    // the integer it was calibrated from: (code - pre) x scale + post, as
    // the library computes it, and `masked` (a code the masks refuse) for
    // a value not drawn.
    struct code_rule {
        double pre = 0, scale = 1, post = 0;
        std::int64_t least = 0, most = 0;
        std::optional<std::int64_t> masked;
        int size = 0; // bytes of a held code
        bool is_signed = false;
    };

    static code_rule code_rule_of(const field &g);
    void keep(const double *u, std::size_t n) const;
    bool keep_code(double u) const;
    std::int64_t code_at(std::size_t k) const;
    double decoded(std::int64_t code) const;
    double held(std::int64_t code) const;
    void widen_codes(bool to_single) const;
    void widen_singles() const;
    const double *row(int32 r, std::vector<double> &widened) const;

    const field &g_;
    // The held values, room for all of them allocated at once (the pages
    // are the system's until written): stored codes while each value is
    // one's exactly, else 4-byte floats while every value is one exactly,
    // widened in place to the next form at the first that is not.
    mutable std::unique_ptr<double[]> values_;
    mutable std::size_t kept_ = 0;
    mutable form form_ = form::single;
    mutable code_rule codes_;
    // On a log scale, for codes of at most 16 bits, what each code (from
    // codes_.least on) stands for: a log10 once a code, not once a value
    // at every look.
    mutable std::vector<double> drawn_of_;
    mutable bool read_ = false, held_ = false;
};

// ---- the stretch (png_field.cpp) --------------------------------------------

struct stretch {
    bool any = false;  // a valid value to draw
    double lo = 0, hi = 0; // in what is drawn (log10 of the values on a log scale)
    std::string how;
};
// The default stretch: from the 2nd to the 98th percentile of the values
// drawn (or the whole extent, centred on zero for a diverging map, as its
// `how` says).
stretch percentile_stretch(const field &g, const drawn_rows &rows, const colormap &map);
// The palette index of what is drawn of a block under the stretch.
std::uint8_t level_of(double u, const stretch &s);

// ---- the options (png_options.cpp) ------------------------------------------

// "[3, 203, 135]".
std::string dims_text(const std::vector<int32> &dims);
// The drawn dimensions and slice indices of `g` from --slice; `where`
// names the dataset in messages.
void choose_slice(field &g, const std::optional<std::string> &slice, const std::string &where);
std::string slice_text(const field &g);
json slice_json(const field &g);
// --bits N or N-M: bit N, or bits N to M, of a stored integer.
void choose_bits(field &g, const std::string &text, int32 number_type, const std::string &where);
std::string bits_text(const field &g);
// --range LO,HI: two finite numbers, LO below HI (and above 0 on a log scale).
std::pair<double, double> fixed_range(const std::string &text, bool log);

// ---- the colour bar (png_colorbar.cpp) --------------------------------------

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
    // The bar's rows of palette indexes, `width` pixels wide.
    std::vector<std::vector<std::uint8_t>> rows(int width) const;

private:
    void text(std::vector<std::vector<std::uint8_t>> &out, const std::string &s, int x, int y) const;
};
// An end value as the bar shows it: four significant digits.
std::string label_text(double v);

// ---- --geo: the corners' positions (png_geo.cpp) ----------------------------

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

// "lat lon" in degrees, or "unknown".
std::string position_text(const corner &c);
// The positions of the values at the drawn area's corners (see png_geo.cpp);
// throws before anything is written when the field has none.
geolocation geolocate_corners(const std::string &path, const field &g, const std::string &name,
                              const std::string &where, const std::vector<std::string> &vgroup_paths);
// The geolocation as JSON (null without --geo) and as lines of text (none).
json geo_json(const std::optional<geolocation> &geo);
std::string geo_text(const std::optional<geolocation> &geo);

} // namespace hdfutil::drawing

#endif
