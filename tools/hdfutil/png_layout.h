// png's layout of the field in the picture: --transpose, --flip-x,
// --flip-y and --min-size, for a field stored with longitude down the rows
// (TRMM's 3B42 grid) or too small to see. The field's pixels are drawn as
// png_field.cpp gives them and laid out here; without any of these options
// they pass straight through, a row at a time.
#ifndef HDFUTIL_PNG_LAYOUT_H
#define HDFUTIL_PNG_LAYOUT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "png_parts.h"

namespace CLI {
class App;
class Option;
}

namespace hdfutil::drawing {

struct layout {
    bool transpose = false; // the field's rows become the picture's columns
    bool flip_x = false;    // then left and right swapped
    bool flip_y = false;    // and top and bottom
    int min_size = 0;       // the picture's longer side at least this (0: as drawn)
    int scale = 1;          // each field pixel drawn scale x scale, chosen by fit()

    // The four options, added to `only` (those a dataset's picture takes).
    void bind(CLI::App &sub, std::vector<CLI::Option *> &only);
    bool moves() const { return transpose || flip_x || flip_y; }
    bool any() const { return moves() || scale > 1; }
    // Chooses the scale for a field of out_rows x out_cols pixels: the
    // least whole number that brings the longer side to min_size, but none
    // that takes it past max_size.
    void fit(std::int64_t rows, std::int64_t cols, int max_size);
    // The picture's field size.
    int width(int32 rows, int32 cols) const { return (transpose ? rows : cols) * scale; }
    int height(int32 rows, int32 cols) const { return (transpose ? cols : rows) * scale; }
    // "transposed, flipped x, scale 64" (empty when none), for the text and
    // the PNG's text chunks.
    std::string text() const;
    // The corners' names as the picture shows them.
    void place(std::array<corner, 4> &corners) const;
};

// The field's rows (rows x cols palette indices, from the scan) into the
// picture's rows of `width` pixels, the rest of each beyond the field
// transparent: passed on as they come when nothing moves or grows, else
// held whole (at most max-size x max-size bytes) and laid out at the end.
class laid_out {
public:
    laid_out(const layout &l, int32 rows, int32 cols, int width, const std::function<void(const std::uint8_t *)> &out);
    void add(const std::uint8_t *row);
    void finish();

private:
    const layout &l_;
    int32 rows_, cols_;
    std::function<void(const std::uint8_t *)> out_;
    std::vector<std::uint8_t> held_, line_;
};

} // namespace hdfutil::drawing

#endif
