// The colour maps png draws fields with, as small tables of anchor colours,
// and the glyphs of the colour bar's labels.
#include <algorithm>
#include <cmath>

#include "picture.h"

namespace hdfutil {

namespace {

// Each cast to eight bits drops the higher bits, so no masking is needed: 0x2166AC gives r 0x21, g
// 0x66, b 0xAC.
constexpr rgb hex(unsigned v) { return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

// viridis: lightness rises steadily from dark blue-violet to yellow, so
// the order of values reads the same in colour and in gray. Anchors at
// eighths and ninths of the scale.
std::vector<std::pair<double, rgb>> viridis()
{
    return {{0.0, hex(0x440154)},     {1 / 9.0, hex(0x482878)}, {1 / 8.0, hex(0x472D7B)},
            {2 / 9.0, hex(0x3E4A89)}, {2 / 8.0, hex(0x3B528B)}, {3 / 9.0, hex(0x31688E)},
            {3 / 8.0, hex(0x2C728E)}, {4 / 9.0, hex(0x26828E)}, {4 / 8.0, hex(0x21908C)},
            {5 / 9.0, hex(0x1F9E89)}, {5 / 8.0, hex(0x27AD81)}, {6 / 9.0, hex(0x35B779)},
            {6 / 8.0, hex(0x5DC863)}, {7 / 9.0, hex(0x6DCD59)}, {7 / 8.0, hex(0xAADC32)},
            {8 / 9.0, hex(0xB4DE2C)}, {1.0, hex(0xFDE725)}};
}

// Blue through near-white to red: for anomalies and differences, where the
// middle of the scale (zero) matters.
std::vector<std::pair<double, rgb>> blue_white_red()
{
    return {{0.0, hex(0x2166AC)},     {1 / 6.0, hex(0x67A9CF)}, {2 / 6.0, hex(0xD1E5F0)},
            {3 / 6.0, hex(0xF7F7F7)}, {4 / 6.0, hex(0xFDDBC7)}, {5 / 6.0, hex(0xEF8A62)},
            {1.0, hex(0xB2182B)}};
}

} // namespace

// Blends linearly between the two anchors around `t`. The map needs at least two anchors, in
// ascending order of position, since the search reads `anchors[i - 1]` and `anchors[i]` starting
// from i = 1.
rgb colormap::at(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    std::size_t i = 1;
    // Stops at the first anchor not below `t`, or at the last one. In viridis, t = 0.12 passes 1/9
    // and stops at 1/8, so the colour is mixed from those two.
    while (i + 1 < anchors.size() && anchors[i].first < t)
        ++i;
    const auto &[t0, c0] = anchors[i - 1];
    const auto &[t1, c1] = anchors[i];
    // Two anchors at one position would divide by zero; the earlier colour is taken instead.
    const double u = t1 > t0 ? (t - t0) / (t1 - t0) : 0.0;
    auto mix = [u](std::uint8_t a, std::uint8_t b) {
        // The difference is taken in double because a channel may fall from `a` to `b`. With `u`
        // within 0 and 1 the result stays between them and fits a byte; gray at 0.5 gives 127.5,
        // rounded to 128.
        return static_cast<std::uint8_t>(std::lround(a + (double(b) - a) * u));
    };
    return {mix(c0.r, c1.r), mix(c0.g, c1.g), mix(c0.b, c1.b)};
}

const std::vector<colormap> &colormaps()
{
    // Built once, on the first call, and kept until the program ends, so pointers from
    // find_colormap stay valid. The order here is the order colormap_names lists.
    static const std::vector<colormap> maps = {
        {"gray", false, {{0.0, hex(0x000000)}, {1.0, hex(0xFFFFFF)}}},
        {"viridis", false, viridis()},
        {"blue-white-red", true, blue_white_red()},
    };
    return maps;
}

// The name must match exactly, case included; an unknown one gives a null pointer, which the
// caller has to check.
const colormap *find_colormap(const std::string &name)
{
    for (const colormap &m : colormaps())
        if (name == m.name)
            return &m;
    return nullptr;
}

std::string colormap_names()
{
    std::string names;
    for (const colormap &m : colormaps())
        names += (names.empty() ? "" : ", ") + std::string(m.name);
    return names;
}

std::array<rgb, 256> field_palette(const colormap &map)
{
    std::array<rgb, 256> p{};
    // Dividing by `map_levels - 1` makes the last level land exactly on 1.0, the map's end colour.
    for (int k = 0; k < map_levels; ++k)
        p[palette_first_level + k] = map.at(double(k) / (map_levels - 1));
    p[palette_white] = {255, 255, 255};
    p[palette_black] = {0, 0, 0};
    return p;
}

// A character without an entry, such as a space, gets the empty glyph rather than an error.
const std::array<std::uint8_t, 7> &glyph(char c)
{
    static const std::array<std::uint8_t, 7> none{};
    // The count 14 has to grow with the table: one entry more without it does not compile.
    static const std::array<std::pair<char, std::array<std::uint8_t, 7>>, 14> glyphs = {{
        {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
        {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
        {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
        {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
        {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
        {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
        {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
        {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
        {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
        {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
        {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
        {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
        {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
        {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    }};
    for (const auto &[ch, g] : glyphs)
        if (ch == c)
            return g;
    return none;
}

} // namespace hdfutil
