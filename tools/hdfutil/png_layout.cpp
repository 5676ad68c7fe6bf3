// png's layout of the field in the picture (see png_layout.h).
#include "png_layout.h"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace hdfutil::drawing {

// CLI11 keeps references to these fields and writes the parsed values into them, so the layout
// must outlive the parse of `sub`. Only min_size is an option here; fit() turns it into scale,
// which any(), width() and laid_out read, so fit() has to run before them.
void layout::bind(CLI::App &sub, std::vector<CLI::Option *> &only)
{
    only.push_back(sub.add_flag("--transpose", transpose,
                                "draw the field's rows as columns (a grid stored with longitude down the rows)"));
    only.push_back(sub.add_flag("--flip-x", flip_x, "mirror the picture left to right (after --transpose)"));
    only.push_back(sub.add_flag("--flip-y", flip_y, "mirror the picture top to bottom (after --transpose)"));
    only.push_back(sub.add_option("--min-size", min_size,
                                  "draw a small field larger, each value a square of pixels (nearest neighbour), "
                                  "until its longer side has at least this many pixels (at most --max-size)")
                       ->check(CLI::Range(1, 1 << 16)));
}

// Resets the scale first, so an earlier fit leaves nothing behind; an empty field or one already
// long enough stays at 1.
void layout::fit(std::int64_t rows, std::int64_t cols, int max_size)
{
    const std::int64_t longest = std::max(rows, cols);
    scale = 1;
    if (min_size <= 0 || longest <= 0 || longest >= min_size)
        return;
    // Rounds up: for min_size 500 and a longest side of 203, (500 + 202) / 203 is 3, a side of 609
    // pixels.
    const std::int64_t wanted = (min_size + longest - 1) / longest;
    // This quotient rounds down, so max_size wins over min_size: with 512 and 203 it is 2, a side
    // of 406. Where the field is longer than max_size it is 0, and the max with 1 keeps the scale
    // usable.
    scale = static_cast<int>(std::max<std::int64_t>(1, std::min(wanted, max_size / longest)));
}

std::string layout::text() const
{
    std::string t;
    auto add = [&](const std::string &s) { t += (t.empty() ? "" : ", ") + s; };
    if (transpose)
        add("transposed");
    if (flip_x)
        add("flipped x");
    if (flip_y)
        add("flipped y");
    if (scale > 1)
        add("scale " + std::to_string(scale));
    return t;
}

void layout::place(std::array<corner, 4> &corners) const
{
    // A corner of the data is at the picture's corner that the transpose
    // and then the flips take it to.
    static const char *const names[2][2] = {{"upper_left", "upper_right"}, {"lower_left", "lower_right"}};
    for (corner &c : corners) {
        // A transposed upper right corner (last_col only) gets bottom true and right false, so it
        // becomes lower_left; flip_y would then make it upper_left.
        bool bottom = transpose ? c.last_col : c.last_row;
        bool right = transpose ? c.last_row : c.last_col;
        bottom = bottom != flip_y;
        right = right != flip_x;
        c.name = names[bottom][right];
    }
    // Renaming leaves the corners in the data's order; sorting puts them back in the order of the
    // names table, each with its own position.
    std::sort(corners.begin(), corners.end(), [](const corner &a, const corner &b) {
        auto rank = [](const corner &x) {
            for (int i = 0; i < 4; ++i)
                if (std::string(x.name) == names[i / 2][i % 2])
                    return i;
            return 4;
        };
        return rank(a) < rank(b);
    });
}

// Holds `l` by reference, so the layout must outlive this object and stay unchanged between add()
// and finish(). `width` must be at least l.width(rows, cols); pixels past that are never written
// again and stay transparent.
laid_out::laid_out(const layout &l, int32 rows, int32 cols, int width,
                   const std::function<void(const std::uint8_t *)> &out)
    : l_(l), rows_(rows), cols_(cols), out_(out),
      line_(static_cast<std::size_t>(width), palette_transparent)
{
    if (l_.any())
        held_.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
}

void laid_out::add(const std::uint8_t *row)
{
    if (!l_.any()) {
        std::copy(row, row + cols_, line_.begin());
        out_(line_.data());
        return;
    }
    held_.insert(held_.end(), row, row + cols_);
}

void laid_out::finish()
{
    if (!l_.any())
        return;
    // The picture's size before scaling; all rows must have been added by now, as held_ is indexed
    // over rows_ x cols_.
    const int32 w = l_.transpose ? rows_ : cols_, h = l_.transpose ? cols_ : rows_;
    for (int32 y = 0; y < h; ++y) {
        const int32 py = l_.flip_y ? h - 1 - y : y;
        for (int32 x = 0; x < w; ++x) {
            const int32 px = l_.flip_x ? w - 1 - x : x;
            // Picture (py, px) before the flips is field (py, px), or (px, py) transposed.
            const std::size_t at = l_.transpose ? std::size_t(px) * std::size_t(cols_) + std::size_t(py)
                                                : std::size_t(py) * std::size_t(cols_) + std::size_t(px);
            std::fill_n(line_.begin() + std::ptrdiff_t(x) * l_.scale, l_.scale, held_[at]);
        }
        for (int k = 0; k < l_.scale; ++k)
            out_(line_.data());
    }
}

} // namespace hdfutil::drawing
