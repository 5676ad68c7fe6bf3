// Raster images: general raster images (the GR interface) with their
// palettes, and 8-bit raster images (DFR8) with theirs.
#ifndef HDF_UTILS_IMAGES_HPP
#define HDF_UTILS_IMAGES_HPP

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/detail/file_bounds.hpp>
#include <hdf_utils/detail/h4_dfr8.hpp>
#include <hdf_utils/detail/h4_gr.hpp>
#include <hdf_utils/detail/h4_h.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>
#include <hdf_utils/storage.hpp>
#include <hdf_utils/vdata.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

inline std::string interlace_name(int32 interlace)
{
    switch (interlace) {
    case MFGR_INTERLACE_PIXEL: return "pixel";
    case MFGR_INTERLACE_LINE: return "line";
    case MFGR_INTERLACE_COMPONENT: return "component";
    default: return "interlace " + std::to_string(interlace);
    }
}

struct palette_info {
    int32 index = 0;        // among the image's palettes
    int32 ref = 0;
    int32 components = 0;   // values per entry (3: RGB)
    int32 number_type = 0;
    int32 interlace = 0;
    int32 entries = 0;
};

struct image_info {
    int32 index = -1;       // GR index
    int32 ref = 0;
    std::string name;
    int32 components = 0;
    int32 number_type = 0;
    int32 interlace = 0;
    int32 width = 0, height = 0;
    compression_info compression;
    std::vector<palette_info> palettes;
    std::vector<attribute> attributes;
};

struct raster8_info {
    int32 index = -1;       // in file order among 8-bit raster images
    int32 ref = 0;
    int32 width = 0, height = 0;
    std::string compression = "none"; // none, rle, imcomp, jpeg, or the coder's name
    std::optional<palette_info> palette;
};

namespace detail {

inline std::vector<attribute> gr_attributes(int32 id, int32 n, std::int64_t file_size, const std::string &where)
{
    std::vector<attribute> out;
    for (int32 i = 0; i < n; ++i) {
        const gr_attr info = gr_attr_info(id, i, where);
        attribute a;
        a.index = i;
        a.name = info.name;
        a.number_type = info.number_type;
        a.count = info.count;
        a.value = decode(info.number_type, gr_attr_values(id, i, info, file_size, where).data(), info.count);
        out.push_back(std::move(a));
    }
    return out;
}

inline std::optional<palette_info> gr_palette(const std::optional<gr_lut> &lut, int32 index)
{
    if (!lut || lut->entries <= 0)
        return std::nullopt; // an image without a palette still has a palette slot
    palette_info p;
    p.index = index;
    p.ref = lut->ref;
    p.components = lut->components;
    p.number_type = lut->number_type;
    p.interlace = lut->interlace;
    p.entries = lut->entries;
    return p;
}

// The palette of an 8-bit raster image, whose form DFR8 fixes.
inline palette_info raster8_palette(int32 ref)
{
    palette_info p;
    p.ref = ref;
    p.components = 3;
    p.number_type = DFNT_UINT8;
    p.interlace = MFGR_INTERLACE_PIXEL;
    p.entries = dfr8_palette_entries;
    return p;
}

// The refs of the 8-bit raster images, which the GR interface lists too.
inline std::vector<int32> raster8_refs(const std::string &path, std::vector<raster8_info> *out)
{
    std::vector<int32> refs;
    const intn n = dfr8_count(path);
    dfr8_rewind();
    const dfr8_restart fresh;
    for (intn i = 0; i < n; ++i) {
        const std::optional<dfr8_dims> d = dfr8_next(path);
        if (!d)
            break;
        refs.push_back(d->ref);
        if (out) {
            raster8_info r;
            r.index = i;
            r.ref = d->ref;
            r.width = d->width;
            r.height = d->height;
            if (d->has_palette)
                r.palette = raster8_palette(0); // raster8_images finds its ref
            out->push_back(r);
        }
    }
    return refs;
}

} // namespace detail

// The attributes HDF4's raster image interface keeps for the whole file.
inline std::vector<attribute> image_file_attributes(const hdf_file &f)
{
    const detail::owned_id<GRend> gr = detail::gr_start(f.id(), f.path());
    return detail::gr_attributes(gr, detail::gr_file_attribute_count(gr, f.path()),
                                 detail::file_size_of(f.path()), "the raster images of " + f.path());
}

// The general raster images of the file in GR order, leaving out those the
// 8-bit raster interface also lists (raster8_images gives those). A ref
// alone does not name one image: GR also lists an 8-bit image stored
// without a raster image group (an RI8 of older writers) under its own
// ref, which may be the group ref of another image, and lists it after
// every group. So each ref the 8-bit interface gives stands for the first
// image GR lists under it, once.
inline std::vector<image_info> images(const hdf_file &f)
{
    std::vector<int32> eight = detail::raster8_refs(f.path(), nullptr);
    const detail::owned_id<GRend> gr = detail::gr_start(f.id(), f.path());
    const int32 n = detail::gr_count(gr, f.path());
    const std::int64_t file_size = detail::file_size_of(f.path());
    std::vector<image_info> out;
    for (int32 i = 0; i < n; ++i) {
        const std::string what = "raster image " + std::to_string(i) + " of " + f.path();
        const detail::owned_id<GRendaccess> ri = detail::gr_select(gr, i, what);
        image_info im;
        im.index = i;
        im.ref = detail::gr_ref(ri);
        const auto same = std::find(eight.begin(), eight.end(), im.ref);
        if (same != eight.end()) {
            eight.erase(same);
            continue;
        }
        const detail::gr_description d = detail::gr_describe(ri, what);
        im.name = d.name;
        im.components = d.components;
        im.number_type = d.number_type;
        im.interlace = d.interlace;
        im.width = d.width;
        im.height = d.height;
        if (const auto c = detail::gr_compression_of(ri)) {
            im.compression.coder = static_cast<int32>(c->coder);
            im.compression.method = coder_name(static_cast<int32>(c->coder));
            if (c->coder == COMP_CODE_DEFLATE)
                im.compression.level = c->info.deflate.level;
            else if (c->coder == COMP_CODE_JPEG)
                im.compression.level = c->info.jpeg.quality;
            if (c->config) {
                im.compression.decoder_present = (*c->config & COMP_DECODER_ENABLED) != 0;
                im.compression.encoder_present = (*c->config & COMP_ENCODER_ENABLED) != 0;
            }
        }
        const intn luts = detail::gr_lut_count(ri);
        for (intn k = 0; k < luts; ++k)
            if (auto p = detail::gr_palette(detail::gr_lut_at(ri, k), k))
                im.palettes.push_back(*p);
        im.attributes = detail::gr_attributes(ri, d.attributes, file_size,
                                              "raster image " + detail::quoted(im.name) + " of " + f.path());
        out.push_back(std::move(im));
    }
    return out;
}

// The 8-bit raster images of the file in file order, with their palettes
// and how each is compressed.
inline std::vector<raster8_info> raster8_images(const hdf_file &f)
{
    std::vector<raster8_info> out;
    detail::raster8_refs(f.path(), &out);
    for (raster8_info &r : out) {
        const uint16 ref = static_cast<uint16>(r.ref);
        if (detail::h4_h_exists(f.id(), DFTAG_CI8, ref))
            r.compression = "rle";
        else if (detail::h4_h_exists(f.id(), DFTAG_II8, ref))
            r.compression = "imcomp";
        else if (detail::h4_h_exists(f.id(), DFTAG_RI8, ref))
            r.compression = "none";
        else if (detail::h4_h_exists(f.id(), DFTAG_CI, ref))
            r.compression = "compressed"; // kept only in a raster image group
        if (r.palette && detail::h4_h_exists(f.id(), DFTAG_IP8, ref))
            r.palette->ref = r.ref;
    }
    return out;
}

// ---- reading pixels ---------------------------------------------------------

// A palette's values: entries x components of its number type, pixel
// interlaced (RGB RGB ...).
struct palette_data {
    palette_info info;
    std::vector<std::uint8_t> bytes;
};

// A general raster image held for reading (GRstart, GRselect ...
// GRendaccess, GRend): its rows in pixel interlace, slab by slab, and its
// palettes.
class gr_image {
public:
    // The image of GR index `index` (image_info::index).
    gr_image(const hdf_file &f, int32 index)
        : where_("raster image #" + std::to_string(index) + " of " + f.path()),
          file_size_(detail::file_size_of(f.path())), gr_(detail::gr_start(f.id(), f.path())),
          ri_(detail::gr_select(gr_, index, where_, error::reason::not_found))
    {
        const detail::gr_description d = detail::gr_describe(ri_, where_);
        components_ = d.components;
        number_type_ = d.number_type;
        width_ = d.width;
        height_ = d.height;
        detail::gr_want_pixel_interlace(ri_, where_);
    }

    int32 width() const noexcept { return width_; }
    int32 height() const noexcept { return height_; }
    int32 components() const noexcept { return components_; }
    int32 number_type() const noexcept { return number_type_; }
    // Bytes of one row: width x components values.
    std::size_t row_bytes() const
    {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(components_) *
               static_cast<std::size_t>(std::max<int32>(hdf_sizeof(detail::base_type(number_type_)), 0));
    }

    // Rows [first, first + count) into `out`, which holds `bytes` bytes.
    void read_rows(int32 first, int32 count, void *out, std::size_t bytes) const
    {
        if (first < 0 || count < 0 || static_cast<std::int64_t>(first) + count > height_)
            throw error("rows " + std::to_string(first) + " to " + std::to_string(std::int64_t(first) + count) +
                            " lie beyond the " + std::to_string(height_) + " rows of " + where_,
                        HDF_BAD_REQUEST, error::reason::bad_request);
        const std::int64_t need = detail::gr_rows_bytes(width_, components_, number_type_, count);
        if (need < 0 || static_cast<std::uint64_t>(need) > bytes)
            throw error("buffer of " + std::to_string(bytes) + " bytes is too small for " + std::to_string(count) +
                            " rows of " + where_,
                        HDF_BAD_REQUEST, error::reason::bad_request);
        if (count == 0)
            return;
        detail::gr_read_rows(ri_, width_, first, count, out, where_);
    }

    // Palette `index` of the image, or nullopt when it has none there.
    std::optional<palette_data> palette(int32 index = 0) const
    {
        const std::optional<detail::gr_lut> lut = detail::gr_lut_at(ri_, index);
        std::optional<palette_info> p = detail::gr_palette(lut, index);
        if (!p)
            return std::nullopt;
        const std::string what = "palette " + std::to_string(index) + " of " + where_;
        if (hdf_sizeof(detail::base_type(p->number_type)) <= 0 || p->components <= 0)
            throw error(what + " has no values of a known type", hdf_fail);
        palette_data d{*p, detail::gr_read_lut(*lut, file_size_, what)};
        d.info.interlace = MFGR_INTERLACE_PIXEL;
        return d;
    }

private:
    std::string where_;
    std::int64_t file_size_ = 0;
    detail::owned_id<GRend> gr_;        // declared before ri_: ended after it
    detail::owned_id<GRendaccess> ri_;
    int32 width_ = 0, height_ = 0, components_ = 0, number_type_ = 0;
};

// An 8-bit raster image read whole (DFR8 reads no part of one): height
// rows of width bytes, and its palette (256 RGB entries) when it has one.
struct raster8_pixels {
    int32 width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::optional<palette_data> palette;
};

inline raster8_pixels read_raster8(const hdf_file &f, const raster8_info &r)
{
    // DFR8 keeps its place in the file between calls: start afresh after.
    const detail::dfr8_restart fresh;
    const std::string where = "8-bit raster image #" + std::to_string(r.index) + " of " + f.path();
    // DFR8getimage reads the image whose dimensions were asked last.
    const std::optional<detail::dfr8_dims> d = detail::dfr8_at(f.path(), static_cast<uint16>(r.ref));
    if (!d)
        throw error("cannot find " + where, hdf_fail, error::reason::not_found);
    raster8_pixels out;
    out.width = d->width;
    out.height = d->height;
    std::vector<std::uint8_t> pal;
    detail::dfr8_read(f.path(), *d, out.pixels, pal, where);
    if (d->has_palette)
        out.palette = palette_data{detail::raster8_palette(r.ref), std::move(pal)};
    return out;
}

} // namespace hdf_utils

#endif
