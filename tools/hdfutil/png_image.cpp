// png --image: a raster image drawn with its own palette. A general raster
// image is read in row slabs (hu::gr_image), an 8-bit raster image whole
// (DFR8 reads no part of one); both are named as ls lists them.
#include <algorithm>
#include <memory>
#include <optional>

#include <hdf_utils/catalog.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/images.hpp>
#include <hdf_utils/types.hpp>
#include <hdf_utils/vdata.hpp>
#include <nlohmann/json.hpp>

#include "files.h"
#include "json_doc.h"
#include "output.h"
#include "parsers.h"
#include "picture.h"
#include "status.h"
#include "text.h"

namespace hdfutil {

namespace {

// Image rows are read this many bytes at a time at most.
constexpr std::size_t image_slab_bytes = 1u << 20;

// What --image names: one of ls's "images" (GR index) or of its "8-bit
// raster images" (their own index).
struct chosen {
    // Both point into the vectors handed to choose(), so those must outlive this. A chosen that
    // choose() returns has exactly one of the two set; the other is null.
    const hu::image_info *image = nullptr;
    const hu::raster8_info *raster = nullptr;
};

// The tail of the not-found message. No images and three 8-bit rasters give "0 images and 3 8-bit
// raster images (#0 to #2)".
std::string holdings(const std::vector<hu::image_info> &images, const std::vector<hu::raster8_info> &rasters)
{
    std::string list;
    for (const auto &im : images)
        list += (list.empty() ? "" : ", ") + std::string("#") + std::to_string(im.index) + " " + shown(im.name);
    // The rasters.empty() test also keeps size() - 1 from wrapping round when there are none.
    return std::to_string(images.size()) + (images.size() == 1 ? " image" : " images") +
           (list.empty() ? "" : " (" + list + ")") + " and " + std::to_string(rasters.size()) +
           (rasters.size() == 1 ? " 8-bit raster image" : " 8-bit raster images") +
           (rasters.empty() ? "" : " (#0 to #" + std::to_string(rasters.size() - 1) + ")");
}

// NAME (an image's name), #N (as ls numbers images, or 8-bit raster images
// when no image is #N), image#N or raster8#N.
chosen choose(const std::string &given, const std::vector<hu::image_info> &images,
              const std::vector<hu::raster8_info> &rasters, const std::string &path)
{
    // A lambda, so that the list of holdings is put together only when the error is really thrown.
    auto not_found = [&] {
        return hu::error("image \"" + given + "\" not found in " + shown(path) + ", which holds " +
                             holdings(images, rasters) + " (hdfutil ls lists them)",
                         hu::hdf_fail, hu::error::reason::not_found);
    };
    // An exact name is tried before any '#' is looked for, so an image whose own name holds a '#'
    // can still be picked. Of several images with one name the first is taken; the others need
    // their number.
    for (const auto &im : images)
        if (im.name == given)
            return {&im, nullptr};
    const std::size_t hash = given.find('#');
    if (hash == std::string::npos)
        throw not_found();
    // "raster8#2" splits into "raster8" and "2"; a bare "#2" leaves kind empty, which lets both
    // lists be searched.
    const std::string kind = given.substr(0, hash), number = given.substr(hash + 1);
    if (kind != "" && kind != "image" && kind != "raster8")
        throw not_found();
    const std::optional<int32> n = hu::detail::index_of_text("#" + number);
    if (!n)
        throw usage_error("--image " + shown(given) + ": '#' takes an index as ls shows it, as #0 (or image#0, "
                                                      "raster8#0)");
    const hu::image_info *image = hu::named_entry(images, "#" + number);
    // Rasters are found by their place in the vector. The bound is checked in std::size_t, where a
    // negative number would be huge and fail too.
    const hu::raster8_info *raster = std::size_t(*n) < rasters.size() ? &rasters[std::size_t(*n)] : nullptr;
    if (kind == "image")
        raster = nullptr;
    if (kind == "raster8")
        image = nullptr;
    // Only a bare #N can get here with both set, as a kind has already cleared the other pointer.
    // It is refused rather than settled silently in favour of one list.
    if (image && raster)
        throw usage_error("--image " + shown(given) + " is both image #" + number + " (" + shown(image->name) +
                          ") and 8-bit raster image #" + number + ": say image#" + number + " or raster8#" + number);
    if (!image && !raster)
        throw not_found();
    return {image, raster};
}

// Every factor-th pixel of every factor-th row: palette indices have no
// mean, so a large image is thinned rather than averaged. Rows hold
// `channels` values a pixel; `component` picks one of them (-1: all).
void put_rows(png_file &out, const std::uint8_t *rows, int32 first, int32 n, int32 width, int32 factor, int channels,
              int component, std::vector<std::uint8_t> &line)
{
    // A half-open range of channels: component 2 gives 2 to 3, and -1 with three channels gives 0
    // to 3.
    const int first_channel = component < 0 ? 0 : component, last_channel = component < 0 ? channels : component + 1;
    for (int32 r = 0; r < n; ++r) {
        // The test is on the row's number in the whole image, not in this slab, so the thinning
        // keeps step from one slab to the next. With factor 3, a slab starting at row 4 first
        // draws its third row, image row 6.
        if ((first + r) % factor != 0)
            continue;
        const std::uint8_t *src = rows + std::size_t(r) * std::size_t(width) * std::size_t(channels);
        std::size_t at = 0;
        // This fills ceil(width / factor) pixels, the width given to begin(): width 10 and factor
        // 4 take x = 0, 4 and 8. The caller must have sized line for that many pixels times the
        // channels picked.
        for (int32 x = 0; x < width; x += factor)
            for (int c = first_channel; c < last_channel; ++c)
                line[at++] = src[std::size_t(x) * std::size_t(channels) + std::size_t(c)];
        out.row(line.data());
    }
}

// Signed types pass as well, because the bytes are drawn as they are stored: an int8 of -1 counts
// as 255.
bool eight_bits(int32 number_type)
{
    const int32 t = hu::detail::base_type(number_type);
    return t == DFNT_UINT8 || t == DFNT_INT8 || t == DFNT_UCHAR8 || t == DFNT_CHAR8;
}

// A PNG palette from one of the file's: up to 256 RGB entries of 8 bits,
// the rest black (as viewers draw an index past a short palette).
std::vector<rgb> png_palette(const hu::palette_data &p, const std::string &where)
{
    // The loop below relies on this check: more than 256 entries would write past the end of out,
    // and another component count or type would break the three-bytes-an-entry layout.
    if (p.info.components != 3 || !eight_bits(p.info.number_type) || p.info.entries > 256)
        throw usage_error(where + " has a palette of " + std::to_string(p.info.entries) + " entries of " +
                          std::to_string(p.info.components) + " " + hu::type_name(p.info.number_type) +
                          " values: png draws palettes of up to 256 RGB entries of 8 bits");
    // The result has 256 entries however short the file's palette is, so every value of an 8-bit
    // pixel has a colour in the PNG.
    std::vector<rgb> out(256, rgb{0, 0, 0});
    for (int32 i = 0; i < p.info.entries; ++i)
        out[std::size_t(i)] = {p.bytes[std::size_t(3 * i)], p.bytes[std::size_t(3 * i + 1)],
                               p.bytes[std::size_t(3 * i + 2)]};
    return out;
}

// Entry i is gray level i, so a single channel without a palette can go through the same palette
// PNG as one that has its own.
std::vector<rgb> gray_palette()
{
    std::vector<rgb> out;
    for (int i = 0; i < 256; ++i)
        out.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    return out;
}

} // namespace

// Choosing the image and checking its type, components, palette and size all come before the
// png_file is made, so a refusal there leaves the output alone. A read that throws later unwinds
// the png_file uncommitted. Returns 0; failures leave as exceptions.
int draw_image(const image_request &q)
{
    hu::hdf_file f = open_hdf(q.file);
    // c points into these two vectors, so they have to stay alive and unchanged to the end.
    const std::vector<hu::image_info> images = hu::images(f);
    const std::vector<hu::raster8_info> rasters = hu::raster8_images(f);
    const chosen c = choose(q.image, images, rasters, q.file);

    std::string name, kind, palette_text, where;
    int32 index = 0, ref = 0, width = 0, height = 0, components = 1;
    const int component = q.component ? *q.component : -1;
    // Reads where and components by reference when called, so both must be set first. With three
    // components, 2 passes and 3 is refused.
    auto check_component = [&] {
        if (component >= components)
            throw usage_error("--component " + std::to_string(component) + ": " + where + " has " +
                              std::to_string(components) + (components == 1 ? " component" : " components") +
                              " per pixel, numbered from 0");
    };
    std::vector<rgb> palette;
    // Declared after f, so it is destroyed before the file object it was made from.
    std::optional<hu::gr_image> gr;
    hu::raster8_pixels whole;
    if (c.image) {
        name = c.image->name;
        index = c.image->index;
        ref = c.image->ref;
        kind = "image";
        where = "image \"" + name + "\" (#" + std::to_string(index) + ") of " + shown(q.file);
        if (!eight_bits(c.image->number_type))
            throw usage_error(where + " holds " + hu::type_name(c.image->number_type) +
                              " values: png draws images of 8-bit values");
        // With --component any count will do, since one channel is drawn. Without it, a
        // two-component image stops here, which is why drawn can later only be 1, 3 or 4.
        if (!q.component && c.image->components != 1 && c.image->components != 3 && c.image->components != 4)
            throw usage_error(where + " has " + std::to_string(c.image->components) +
                              " components per pixel: png draws 1 (with a palette, or gray), 3 (RGB) or 4 (RGBA), "
                              "or one of them with --component K");
        gr.emplace(f, index);
        width = gr->width();
        height = gr->height();
        components = gr->components();
        check_component();
        // One component drawn alone is indices into the image's palette,
        // as a single-component image is.
        if (components == 1 || component >= 0) {
            // An image without a palette leaves palette empty, and that is what selects the gray
            // ramp further down.
            if (std::optional<hu::palette_data> p = gr->palette(0)) {
                palette = png_palette(*p, where);
                palette_text = "own (" + std::to_string(p->info.entries) + " entries)";
            }
        }
    } else {
        index = c.raster->index;
        ref = c.raster->ref;
        kind = "8-bit raster image";
        where = "8-bit raster image #" + std::to_string(index) + " of " + shown(q.file);
        // components is still 1 here, so only --component 0 passes, and a bad number is refused
        // before the whole image is read.
        check_component();
        whole = hu::read_raster8(f, *c.raster);
        width = whole.width;
        height = whole.height;
        if (whole.palette) {
            palette = png_palette(*whole.palette, where);
            palette_text = "own (256 entries)";
        }
    }
    // The code below needs at least one row: the std::clamp on the rows per read has height as its
    // upper bound and 1 as its lower.
    if (width <= 0 || height <= 0)
        throw usage_error(where + " has no pixels to draw");
    // The channels of the picture: one for a component drawn alone.
    const int drawn = component >= 0 ? 1 : components;
    if (drawn == 1 && palette.empty()) {
        palette = gray_palette();
        palette_text = "none (gray)";
    } else if (drawn > 1) {
        palette_text = drawn == 3 ? "none (RGB)" : "none (RGBA)";
    }
    const png_file::kind png_kind = drawn == 1 ? png_file::kind::palette
                                    : drawn == 3 ? png_file::kind::rgb
                                                 : png_file::kind::rgba;

    // In 64 bits: a side of 2^31 - 1 pixels has no room for the rounding up.
    const std::int64_t longest = std::max(width, height), most = q.max_size;
    // Rounded up so that the longer side fits: 5000 pixels with a limit of 2000 give (5000 + 1999)
    // / 2000 = 3, and so a side of 1667. Both sides share the factor, which keeps the proportions.
    const auto factor = static_cast<int32>(longest > most ? (longest + most - 1) / most : 1);
    // Rounded up to match put_rows(), which draws rows and columns 0, factor, 2 * factor and so
    // on. The header must announce exactly as many rows as are then written.
    const auto out_w = static_cast<int32>((std::int64_t{width} + factor - 1) / factor),
               out_h = static_cast<int32>((std::int64_t{height} + factor - 1) / factor);
    // Spelled with its kind, so it can be given back to --image without being ambiguous.
    const std::string numbered = (c.image ? "image#" : "raster8#") + std::to_string(index);

    png_file out(q.output);
    std::vector<std::pair<std::string, std::string>> text{{"file", q.file},
                                                          {"image", c.image ? name : numbered},
                                                          {"index", numbered},
                                                          {"kind", kind}};
    if (component >= 0)
        text.emplace_back("component", std::to_string(component));
    text.insert(text.end(), {{"palette", palette_text},
                             {"block", std::to_string(factor)},
                             {"Software", "hdfutil " HDFUTIL_VERSION}});
    // The 0 asks for no transparent entries, so no transparency chunk is written.
    out.begin(std::uint32_t(out_w), std::uint32_t(out_h), png_kind, palette, 0, text);
    std::vector<std::uint8_t> line(std::size_t(out_w) * std::size_t(drawn));
    if (gr) {
        const std::size_t row_bytes = gr->row_bytes();
        // A row of 3000 bytes gives 1048576 / 3000 = 349 rows a read. A row longer than the slab
        // would give 0 and is raised to 1, so the buffer may then exceed image_slab_bytes. The
        // inner max avoids a division by zero, and height keeps a small image from taking a full
        // slab.
        const auto rows_per_read = static_cast<int32>(
            std::clamp<std::size_t>(image_slab_bytes / std::max<std::size_t>(row_bytes, 1), 1, std::size_t(height)));
        std::vector<std::uint8_t> rows(row_bytes * std::size_t(rows_per_read));
        for (int32 y = 0; y < height; y += rows_per_read) {
            // The last read is cut to what is left: 1000 rows at 349 a read go as 349, 349 and
            // 302.
            const int32 n = std::min(rows_per_read, height - y);
            gr->read_rows(y, n, rows.data(), rows.size());
            // The channel count is that of the stored rows, not drawn: put_rows() steps over whole
            // pixels even when it picks one component.
            put_rows(out, rows.data(), y, n, width, factor, components, component, line);
        }
    } else {
        // The whole image is one slab from row 0. component is -1 or 0 here, and both pick the
        // single channel.
        put_rows(out, whole.pixels.data(), 0, height, width, factor, 1, component, line);
    }
    // Committed before anything is printed, so the report is given only for a picture that is in
    // place.
    out.commit();

    if (q.json) {
        print_json(document(q.file, {{"output", utf8_escaped(q.output)},
                    {"width", out_w},
                    {"height", out_h},
                    {"image", c.image ? json(utf8_escaped(name)) : json(nullptr)},
                    {"index", numbered},
                    {"ref", ref},
                    {"kind", kind},
                    {"components", components},
                    {"component", component >= 0 ? json(component) : json(nullptr)},
                    {"palette", palette_text},
                    {"block", factor}}));
        return 0;
    }
    put("wrote " + shown(q.output) + "\nsize " + std::to_string(out_w) + " x " + std::to_string(out_h) + "\n" +
        kind + " " + (c.image ? shown(name) + " " : std::string()) + "#" + std::to_string(index) + " ref " +
        std::to_string(ref) + "\ncomponents " + std::to_string(components) +
        (component >= 0 ? "\ncomponent " + std::to_string(component) : std::string()) + "\npalette " + palette_text +
        "\nblock " + std::to_string(factor) + "\n");
    return 0;
}

// ---- the selector alone (parsers.h) ----------------------------------------------

image_choice png_image_choice(const std::string &given, const std::vector<hu::image_info> &images,
                              const std::vector<hu::raster8_info> &rasters)
{
    // The path serves only the not-found message. The differences are positions in the caller's
    // vectors, which holds because choose() returns pointers into them; the list not chosen gets
    // -1.
    const chosen c = choose(given, images, rasters, "the file");
    return {c.image ? int(c.image - images.data()) : -1, c.raster ? int(c.raster - rasters.data()) : -1};
}

} // namespace hdfutil
