// png's colour bar: the strip of the colour map and its end values,
// drawn in the picture's palette.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "png_parts.h"

namespace hdfutil::drawing {

// Paints the strip as palette indices into rows of the full picture width, white elsewhere, then
// has text() stamp the low label at its left end and the high one at its right.
std::vector<std::vector<std::uint8_t>> colorbar::rows(int width) const
{
    std::vector<std::vector<std::uint8_t>> out(std::size_t(height()),
                                               std::vector<std::uint8_t>(std::size_t(width), palette_white));
    const int m = margin * scale, x0 = m, x1 = width - m; // the strip spans [x0, x1)
    for (int y = m; y < m + bar * scale; ++y)
        for (int x = x0; x < x1; ++x) {
            // Runs from 0 at the first column to exactly 1 at the last; a strip one column wide
            // takes the middle colour.
            const double t = x1 - x0 > 1 ? double(x - x0) / (x1 - x0 - 1) : 0.5;
            // At t = 1 the product is map_levels itself, one past the last level, hence the cap.
            const int k = std::min(map_levels - 1, int(std::floor(t * map_levels)));
            out[std::size_t(y)][std::size_t(x)] = std::uint8_t(palette_first_level + k);
        }
    const int ty = m + (bar + gap) * scale;
    text(out, low, x0, ty);
    text(out, high, std::max(x0, x1 - text_width(high) + scale), ty);
    return out;
}

// Each set glyph bit becomes a square of scale x scale pixels, bit 4 being the leftmost column.
void colorbar::text(std::vector<std::vector<std::uint8_t>> &out, const std::string &s, int x, int y) const
{
    for (char c : s) {
        const auto &g = glyph(c);
        for (int r = 0; r < glyph_height; ++r)
            for (int col = 0; col < glyph_width; ++col)
                if (g[std::size_t(r)] & (0x10 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx) {
                            // Pixels outside the rows are dropped, so an overlong label is cut
                            // off.
                            const int px = x + col * scale + dx, py = y + r * scale + dy;
                            if (px >= 0 && px < int(out[0].size()) && py >= 0 && py < int(out.size()))
                                out[std::size_t(py)][std::size_t(px)] = palette_black;
                        }
        x += (glyph_width + 1) * scale;
    }
}

std::string label_text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

} // namespace hdfutil::drawing
