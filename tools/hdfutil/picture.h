// What png draws with: colour maps, the glyphs of a colour bar's labels,
// and a PNG file written under a temporary name and renamed when whole.
#ifndef HDFUTIL_PICTURE_H
#define HDFUTIL_PICTURE_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hdf_utils/whole_file.hpp>

namespace hdfutil {

namespace hu = hdf_utils;

struct rgb {
    std::uint8_t r, g, b;
};

// A field's picture is a palette image: index 0 is transparent (a masked
// pixel), the colour map's levels follow, then white and black for the
// colour bar. A palette holds 256 entries, which leaves the map 253 levels.
constexpr int palette_transparent = 0;
constexpr int palette_first_level = 1;
constexpr int map_levels = 253;
constexpr int palette_white = palette_first_level + map_levels;
constexpr int palette_black = palette_white + 1;
static_assert(palette_black == 255, "the palette holds 256 entries");

struct colormap {
    const char *name;
    bool diverging; // centred on zero when the values straddle it
    std::vector<std::pair<double, rgb>> anchors; // at increasing t from 0 to 1
    // The colour at t in [0, 1], interpolated between the anchors.
    rgb at(double t) const;
};

// Every colour map, and the one a name stands for (nullptr when none).
const std::vector<colormap> &colormaps();
const colormap *find_colormap(const std::string &name);
// "gray, viridis, blue-white-red", for messages and --help.
std::string colormap_names();

// The whole palette of a field's picture under `map`.
std::array<rgb, 256> field_palette(const colormap &map);

// A 5 x 7 glyph of a colour bar's label (digits, '.', '-', '+', 'e'): row
// r's pixels are bits 4 (left) to 0 (right) of glyph[r]. All zero for any
// other character.
const std::array<std::uint8_t, 7> &glyph(char c);
constexpr int glyph_width = 5, glyph_height = 7;

// Loads libpng (png_library.cpp), or throws a usage error saying why it
// cannot be; png_file loads it before it opens anything.
void load_png();

// A PNG under construction: written as NAME.partial-XXXXXX beside NAME,
// which is opened when this is made (so an output that cannot be written
// fails before the data are read), and renamed over NAME by commit(). A
// failure, or destruction before commit(), removes the partial file and
// leaves NAME as it was. Failures throw output_error naming NAME.
class png_file {
public:
    enum class kind { palette, rgb, rgba };
    explicit png_file(std::string path);
    ~png_file();
    png_file(const png_file &) = delete;
    png_file &operator=(const png_file &) = delete;

    // The header, the palette (for kind::palette, with `transparent` entries
    // of alpha 0 from index 0 on) and the text chunks (keyword, UTF-8 text).
    void begin(std::uint32_t width, std::uint32_t height, kind k, const std::vector<rgb> &palette,
               int transparent, const std::vector<std::pair<std::string, std::string>> &texts);
    // One row: width bytes (palette), 3 x width (rgb) or 4 x width (rgba).
    void row(const std::uint8_t *pixels);
    void commit();

    const std::string &path() const { return path_; }

    struct state; // libpng's structures and the failure it reported

private:
    [[noreturn]] void fail(const std::string &why);
    std::string path_;
    std::unique_ptr<hu::whole_file> file_;
    std::unique_ptr<state> s_;
};

// png --image: a raster image of `file` (a GR image or an 8-bit raster
// image, by name or as #N) drawn with its own palette into `output`.
struct image_request {
    std::string file, image, output;
    int max_size = 2048;
    bool json = false;
    std::optional<int> component; // one component of each pixel, from 0, drawn alone
};
int draw_image(const image_request &request);

} // namespace hdfutil

#endif
