// Raster images as uint8 (or their stored type) variables of rows and
// columns, and of components when there are several; palettes as
// variables of entries and components beside them.
#include "convert_internal.h"

#include <hdf_utils/images.hpp>

#include <algorithm>

namespace hdf_utils::convert_detail {

namespace {

// A chunk spans whole rows, with every column and component, and takes as many rows as
// default_chunk_bytes holds. dims must not be empty and must have rows first, since chunks[0] is
// set from the row count.
var_layout image_layout(const context &c, std::size_t rows, std::size_t row_bytes, std::vector<std::size_t> dims)
{
    var_layout l;
    l.chunks = dims;
    // netCDF refuses a chunk length of zero, which an empty image would otherwise give.
    for (std::size_t &d : l.chunks)
        d = std::max<std::size_t>(d, 1);
    // Both inner max calls matter: one keeps the division from zero, the other keeps the clamp's
    // upper bound from falling below its lower one.
    l.chunks[0] = std::clamp<std::size_t>(default_chunk_bytes / std::max<std::size_t>(row_bytes, 1), 1,
                                          std::max<std::size_t>(rows, 1));
    l.deflate = c.options.no_compress ? 0 : std::clamp(c.options.deflate, 0, 9);
    return fitted(l, rows * row_bytes);
}

// The bytes run entry by entry, so 768 bytes of 3 components become 256 rows of 3.
void put_palette(context &c, sink::group g, const std::string &image, const std::vector<std::uint8_t> &bytes,
                 std::size_t components)
{
    if (bytes.empty() || components == 0)
        return;
    const std::size_t entries = bytes.size() / components;
    const std::vector<std::string> dims = c.dims.of({image + "_palette_entries", image + "_palette_components"},
                                                    {entries, components}, {false, false});
    const sink::var v = c.out.add_variable(g, c.names.take(g, image + "_palette"), out_type::u8, dims, {});
    c.out.write(v, {0, 0}, {entries, components}, bytes.data());
}

// The variable is defined before any pixel is read, so a read that throws leaves it in the output,
// but the image is not counted as converted.
void convert_gr(context &c, const hdf_file &h, const image_info &info, sink::group g)
{
    gr_image im(h, info.index);
    const std::string base = info.name.empty() ? "image_" + std::to_string(info.index) : info.name;
    const auto rows = static_cast<std::size_t>(im.height()), columns = static_cast<std::size_t>(im.width()),
               components = static_cast<std::size_t>(im.components());
    std::vector<std::string> names{base + "_rows", base + "_columns"};
    std::vector<std::size_t> sizes{rows, columns};
    if (components > 1) {
        names.push_back(base + "_components");
        sizes.push_back(components);
    }
    const std::vector<std::string> dims = c.dims.of(names, sizes, std::vector<bool>(names.size(), false));
    const std::size_t row_bytes = im.row_bytes();
    const var_layout layout = image_layout(c, rows, row_bytes, sizes);
    const std::string name = c.names.take(g, base);
    const sink::var v = c.out.add_variable(g, name, out_type_of(im.number_type()), dims, layout);
    // An image stored as "a/b" is written as "a_b" and keeps "a/b" here.
    if (name != info.name)
        c.put_text(g, v, "hdf4_name", info.name);
    for (const attribute &a : info.attributes)
        put_hdf4_attribute(c, g, v, a.name, a.value);
    // Also marks these annotations as placed, so that put_unplaced_annotations does not repeat
    // them on the root group.
    put_annotations(c, g, v, DFTAG_RIG, info.ref);
    // A layout without chunks counts as one chunk of the whole image, and at least 1 because the
    // next line divides by it.
    const std::size_t chunk = layout.chunks.empty() ? std::max<std::size_t>(rows, 1) : layout.chunks[0];
    // Slabs are whole chunks, so no chunk is split between two writes. If slab_bytes holds 1000
    // rows and a chunk has 300, a slab is 900 rows; if it holds only 200, the division gives 0 and
    // one chunk of 300 is used.
    const std::size_t each = std::max<std::size_t>(chunk, slab_bytes / std::max<std::size_t>(row_bytes, 1) / chunk * chunk);
    std::vector<unsigned char> buf;
    for (std::size_t first = 0; first < rows; first += each) {
        const std::size_t n = std::min(each, rows - first);
        buf.resize(n * row_bytes);
        im.read_rows(static_cast<int32>(first), static_cast<int32>(n), buf.data(), buf.size());
        // Only the row dimension is narrowed; columns and components are written in full.
        std::vector<std::size_t> start(sizes.size(), 0), count = sizes;
        start[0] = first;
        count[0] = n;
        c.out.write(v, start, count, buf.data());
    }
    if (const auto p = im.palette())
        put_palette(c, g, base, p->bytes, static_cast<std::size_t>(p->info.components));
    ++c.result.converted;
}

// The pixels are read before anything is defined, so a failed read leaves no variable behind.
void convert_raster8(context &c, const hdf_file &h, const raster8_info &info, sink::group g)
{
    const raster8_pixels px = read_raster8(h, info);
    const std::string base = "raster8_" + std::to_string(info.index);
    const auto rows = static_cast<std::size_t>(px.height), columns = static_cast<std::size_t>(px.width);
    const std::vector<std::string> dims = c.dims.of({base + "_rows", base + "_columns"}, {rows, columns}, {false, false});
    const sink::var v = c.out.add_variable(g, c.names.take(g, base), out_type::u8, dims,
                                           image_layout(c, rows, columns, {rows, columns}));
    put_annotations(c, g, v, DFTAG_RIG, info.ref);
    // DFR8 reads an image whole, so it is written whole.
    if (rows > 0)
        c.out.write(v, {0, 0}, {rows, columns}, px.pixels.data());
    if (px.palette)
        put_palette(c, g, base, px.palette->bytes, 3);
    ++c.result.converted;
}

} // namespace

void convert_images(context &c, const hdf_file &h, const placement &place)
{
    // An image without a placement goes to the root group, 0.
    auto group_of = [&](int32 ref) {
        auto at = place.find({DFTAG_RIG, ref});
        return at == place.end() ? 0 : at->second;
    };
    // The raster image interface's own attributes are the file's.
    try {
        // One failure ends this loop but not the conversion of the images.
        for (const attribute &a : image_file_attributes(h))
            put_hdf4_attribute(c, 0, sink::no_var, a.name, a.value);
    } catch (const error &x) {
        c.skip("attributes of the raster image interface", x.what());
    }
    // Each image has its own try, so one that fails is recorded as skipped and the next still
    // runs.
    for (const image_info &info : c.cat.images)
        try {
            convert_gr(c, h, info, group_of(info.ref));
        } catch (const error &x) {
            c.skip("raster image \"" + info.name + "\"", x.what());
        }
    for (const raster8_info &info : c.cat.rasters)
        try {
            convert_raster8(c, h, info, group_of(info.ref));
        } catch (const error &x) {
            c.skip("8-bit raster image #" + std::to_string(info.index), x.what());
        }
}

} // namespace hdf_utils::convert_detail
