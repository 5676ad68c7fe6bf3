// png --image: a raster image drawn with its own palette. General raster
// images are read through HDF4's GR interface, 8-bit raster images through
// DFR8 (which keeps their palette with them), row slabs at a time; the
// library's C++ layer has no reader of image data, so the HDF4 calls are
// made here, each object ended on every path.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "command.h"
#include "picture.h"
#include "text.h"

namespace hdfutil {

namespace {

// Image rows are read this many bytes at a time at most.
constexpr std::size_t image_slab_bytes = 1u << 20;

template <intn (*End)(int32)> struct ended {
    int32 id = hu::hdf_fail;
    explicit ended(int32 v) : id(v) {}
    ~ended()
    {
        if (id != hu::hdf_fail)
            End(id);
    }
    ended(const ended &) = delete;
    ended &operator=(const ended &) = delete;
};

struct found_image {
    int32 index = -1; // GR index
    int32 ref = 0;
    std::string name;
    bool raster8 = false; // an 8-bit raster image, read through DFR8
    int32 components = 0, number_type = 0, width = 0, height = 0;
};

hu::error image_not_found(const std::string &spec, const std::string &path, int32 count)
{
    return hu::error("image \"" + spec + "\" not found in " + shown(path) + " (it holds " +
                         std::to_string(count) + (count == 1 ? " raster image" : " raster images") +
                         "; hdfutil ls lists them)",
                     hu::hdf_fail, hu::error::reason::not_found);
}

// '#N' is the GR index (GR lists 8-bit raster images too); anything else
// a name, as GR gives them.
int32 image_index(int32 gr, const std::string &spec, const std::string &path, int32 count)
{
    if (spec.size() > 1 && spec[0] == '#') {
        char *end = nullptr;
        errno = 0;
        const long n = std::strtol(spec.c_str() + 1, &end, 10);
        if (*end != '\0' || errno != 0 || spec[1] == '-' || spec[1] == '+')
            throw usage_error("--image " + shown(spec) + ": '#' takes an image's index, as #0");
        if (n >= count)
            throw image_not_found(spec, path, count);
        return static_cast<int32>(n);
    }
    const int32 index = GRnametoindex(gr, spec.c_str());
    if (index == hu::hdf_fail)
        throw image_not_found(spec, path, count);
    return index;
}

bool is_raster8(const std::string &path, int32 ref)
{
    const intn n = DFR8nimages(path.c_str());
    bool found = false;
    for (intn i = 0; i < n && !found; ++i) {
        int32 w = 0, h = 0;
        intn has_palette = 0;
        if (DFR8getdims(path.c_str(), &w, &h, &has_palette) == hu::hdf_fail)
            break;
        found = DFR8lastref() == ref;
    }
    DFR8restart();
    return found;
}

bool eight_bits(int32 number_type)
{
    const int32 t = hu::detail::base_type(number_type);
    return t == DFNT_UINT8 || t == DFNT_INT8 || t == DFNT_UCHAR8 || t == DFNT_CHAR8;
}

struct image_picture {
    png_file::kind kind = png_file::kind::palette;
    std::vector<rgb> palette; // empty: gray
    std::string palette_text;
};

// Every factor-th pixel of every factor-th row: palette indices have no
// mean, so a large image is thinned rather than averaged.
void put_rows(png_file &out, const std::vector<std::uint8_t> &rows, int32 first, int32 n, int32 width,
              int32 factor, int channels, std::vector<std::uint8_t> &line)
{
    for (int32 r = 0; r < n; ++r) {
        if ((first + r) % factor != 0)
            continue;
        const std::uint8_t *src = rows.data() + std::size_t(r) * width * channels;
        std::size_t at = 0;
        for (int32 x = 0; x < width; x += factor)
            for (int c = 0; c < channels; ++c)
                line[at++] = src[std::size_t(x) * channels + c];
        out.row(line.data());
    }
}

} // namespace

int draw_image(const image_request &q)
{
    hu::hdf_file f = open_hdf(q.file);
    ended<GRend> gr(GRstart(f.id()));
    if (gr.id == hu::hdf_fail)
        throw hu::error("cannot start the raster image interface of " + shown(q.file), hu::hdf_fail);
    int32 count = 0, file_attrs = 0;
    if (GRfileinfo(gr.id, &count, &file_attrs) == hu::hdf_fail)
        throw hu::error("cannot count the raster images of " + shown(q.file), hu::hdf_fail);

    found_image im;
    im.index = image_index(gr.id, q.image, q.file, count);
    ended<GRendaccess> ri(GRselect(gr.id, im.index));
    if (ri.id == hu::hdf_fail)
        throw hu::error("cannot select raster image #" + std::to_string(im.index) + " of " + shown(q.file),
                        hu::hdf_fail);
    char name[HDFU_NAME_SIZE] = "";
    int32 interlace = 0, dims[2] = {0, 0}, nattrs = 0;
    if (GRgetiminfo(ri.id, name, &im.components, &im.number_type, &interlace, dims, &nattrs) == hu::hdf_fail)
        throw hu::error("cannot describe raster image #" + std::to_string(im.index) + " of " + shown(q.file),
                        hu::hdf_fail);
    im.name = name;
    im.width = dims[0];
    im.height = dims[1];
    im.ref = GRidtoref(ri.id);
    im.raster8 = is_raster8(q.file, im.ref);
    const std::string where = "image \"" + im.name + "\" (#" + std::to_string(im.index) + ") of " + shown(q.file);
    if (im.width <= 0 || im.height <= 0)
        throw usage_error(where + " has no pixels to draw");
    if (!eight_bits(im.number_type))
        throw usage_error(where + " holds " + hu::type_name(im.number_type) +
                          " values: png draws images of 8-bit values");
    if (im.components != 1 && im.components != 3 && im.components != 4)
        throw usage_error(where + " has " + std::to_string(im.components) +
                          " components per pixel: png draws 1 (with a palette, or gray), 3 (RGB) or 4 (RGBA)");

    image_picture pic;
    int channels = im.components;
    pic.kind = im.components == 1 ? png_file::kind::palette
               : im.components == 3 ? png_file::kind::rgb
                                    : png_file::kind::rgba;
    std::vector<std::uint8_t> whole; // an 8-bit raster image is read whole by DFR8
    if (im.raster8) {
        whole.resize(std::size_t(im.width) * std::size_t(im.height));
        std::uint8_t pal[768];
        int32 w = 0, h = 0;
        intn has_palette = 0;
        // DFR8getimage reads the image whose dimensions were asked last.
        if (DFR8readref(q.file.c_str(), static_cast<uint16>(im.ref)) == hu::hdf_fail ||
            DFR8getdims(q.file.c_str(), &w, &h, &has_palette) == hu::hdf_fail || w != im.width || h != im.height ||
            DFR8getimage(q.file.c_str(), whole.data(), im.width, im.height, pal) == hu::hdf_fail) {
            DFR8restart();
            throw hu::error("cannot read " + where, hu::hdf_fail);
        }
        DFR8restart();
        if (has_palette)
            for (int i = 0; i < 256; ++i)
                pic.palette.push_back({pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]});
    } else if (im.components == 1) {
        const int32 lut = GRgetlutid(ri.id, 0);
        int32 lut_components = 0, lut_type = 0, lut_interlace = 0, entries = 0;
        if (lut != hu::hdf_fail &&
            GRgetlutinfo(lut, &lut_components, &lut_type, &lut_interlace, &entries) != hu::hdf_fail &&
            entries > 0) {
            if (lut_components != 3 || !eight_bits(lut_type) || entries > 256)
                throw usage_error(where + " has a palette of " + std::to_string(entries) + " entries of " +
                                  std::to_string(lut_components) + " " + hu::type_name(lut_type) +
                                  " values: png draws palettes of up to 256 RGB entries of 8 bits");
            std::vector<std::uint8_t> pal(std::size_t(entries) * 3);
            if (GRreqlutil(lut, MFGR_INTERLACE_PIXEL) == hu::hdf_fail || GRreadlut(lut, pal.data()) == hu::hdf_fail)
                throw hu::error("cannot read the palette of " + where, hu::hdf_fail);
            for (int32 i = 0; i < entries; ++i)
                pic.palette.push_back({pal[std::size_t(3 * i)], pal[std::size_t(3 * i + 1)], pal[std::size_t(3 * i + 2)]});
        }
    }
    if (im.components == 1 && pic.palette.empty()) {
        pic.palette_text = "none (gray)";
        for (int i = 0; i < 256; ++i)
            pic.palette.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    } else if (im.components == 1) {
        pic.palette_text = "own (" + std::to_string(pic.palette.size()) + " entries)";
        // An index past a short palette is drawn black, as viewers do.
        while (pic.palette.size() < 256)
            pic.palette.push_back({0, 0, 0});
    } else {
        pic.palette_text = im.components == 3 ? "none (RGB)" : "none (RGBA)";
        pic.palette.clear();
    }

    const int32 longest = std::max(im.width, im.height);
    const int32 factor = longest > q.max_size ? (longest + q.max_size - 1) / q.max_size : 1;
    const int32 out_w = (im.width + factor - 1) / factor, out_h = (im.height + factor - 1) / factor;

    png_file out(q.output);
    const std::string kind = im.raster8 ? "8-bit raster image" : "raster image";
    out.begin(std::uint32_t(out_w), std::uint32_t(out_h), pic.kind, pic.palette, 0,
              {{"file", q.file},
               {"image", im.name},
               {"index", "#" + std::to_string(im.index)},
               {"kind", kind},
               {"palette", pic.palette_text},
               {"block", std::to_string(factor)},
               {"Software", "hdfutil " HDFUTIL_VERSION}});
    std::vector<std::uint8_t> line(std::size_t(out_w) * channels);
    if (im.raster8) {
        put_rows(out, whole, 0, im.height, im.width, factor, channels, line);
    } else {
        if (GRreqimageil(ri.id, MFGR_INTERLACE_PIXEL) == hu::hdf_fail)
            throw hu::error("cannot read " + where, hu::hdf_fail);
        const std::size_t row_bytes = std::size_t(im.width) * channels;
        const int32 rows_per_read = static_cast<int32>(std::clamp<std::size_t>(image_slab_bytes / row_bytes, 1, std::size_t(im.height)));
        std::vector<std::uint8_t> rows(row_bytes * std::size_t(rows_per_read));
        for (int32 y = 0; y < im.height; y += rows_per_read) {
            const int32 n = std::min(rows_per_read, im.height - y);
            int32 start[2] = {0, y}, edge[2] = {im.width, n};
            if (GRreadimage(ri.id, start, nullptr, edge, rows.data()) == hu::hdf_fail)
                throw hu::error("cannot read " + where, hu::hdf_fail);
            put_rows(out, rows, y, n, im.width, factor, channels, line);
        }
    }
    out.commit();

    if (q.json) {
        print_json({{"output", utf8_escaped(q.output)},
                    {"width", out_w},
                    {"height", out_h},
                    {"image", utf8_escaped(im.name)},
                    {"index", im.index},
                    {"ref", im.ref},
                    {"kind", kind},
                    {"components", im.components},
                    {"palette", pic.palette_text},
                    {"block", factor}});
        return 0;
    }
    put("wrote " + shown(q.output) + "\nsize " + std::to_string(out_w) + " x " + std::to_string(out_h) + "\n" +
        kind + " " + shown(im.name) + " #" + std::to_string(im.index) + " ref " + std::to_string(im.ref) +
        "\ncomponents " + std::to_string(im.components) + "\npalette " + pic.palette_text + "\nblock " +
        std::to_string(factor) + "\n");
    return 0;
}

} // namespace hdfutil
