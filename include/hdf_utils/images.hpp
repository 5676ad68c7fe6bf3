// Raster images: general raster images (the GR interface) with their
// palettes, and 8-bit raster images (DFR8) with theirs.
#ifndef HDF_UTILS_IMAGES_HPP
#define HDF_UTILS_IMAGES_HPP

#include <hdf_utils/attribute.hpp>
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

inline std::vector<attribute> gr_attributes(int32 id, int32 n, const std::string &where)
{
    std::vector<attribute> out;
    for (int32 i = 0; i < n; ++i) {
        char name[HDFU_NAME_SIZE] = "";
        int32 nt = 0, count = 0;
        if (GRattrinfo(id, i, name, &nt, &count) == hdf_fail)
            throw error("cannot describe attribute " + std::to_string(i) + " of " + where, hdf_fail);
        attribute a;
        a.index = i;
        a.name = name;
        a.number_type = nt;
        a.count = count;
        const int32 size = hdf_sizeof(base_type(nt));
        std::vector<char> buf(static_cast<std::size_t>(std::max(size, 1) * std::max(count, 0)) + 8);
        if (size > 0 && count > 0 && GRgetattr(id, i, buf.data()) == hdf_fail)
            throw error("cannot read attribute " + detail::quoted(a.name) + " of " + where, hdf_fail);
        a.value = decode(nt, buf.data(), count);
        out.push_back(std::move(a));
    }
    return out;
}

inline std::optional<palette_info> gr_palette(int32 ri, int32 index)
{
    const int32 lut = GRgetlutid(ri, index);
    if (lut == hdf_fail)
        return std::nullopt;
    palette_info p;
    p.index = index;
    if (GRgetlutinfo(lut, &p.components, &p.number_type, &p.interlace, &p.entries) == hdf_fail ||
        p.entries <= 0)
        return std::nullopt; // an image without a palette still has a palette slot
    p.ref = GRluttoref(lut);
    return p;
}

// The refs of the 8-bit raster images, which the GR interface lists too.
inline std::vector<int32> raster8_refs(const std::string &path, std::vector<raster8_info> *out)
{
    std::vector<int32> refs;
    const intn n = DFR8nimages(path.c_str());
    DFR8restart();
    for (intn i = 0; i < n; ++i) {
        raster8_info r;
        intn has_palette = 0;
        if (DFR8getdims(path.c_str(), &r.width, &r.height, &has_palette) == hdf_fail)
            break;
        r.index = i;
        r.ref = DFR8lastref();
        refs.push_back(r.ref);
        if (out) {
            if (has_palette) {
                palette_info p;
                p.components = 3;
                p.number_type = DFNT_UINT8;
                p.interlace = MFGR_INTERLACE_PIXEL;
                p.entries = 256;
                out->push_back(r);
                out->back().palette = p;
            } else {
                out->push_back(r);
            }
        }
    }
    DFR8restart();
    return refs;
}

} // namespace detail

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
    detail::owned_id<GRend> gr(GRstart(f.id()));
    if (gr == hdf_fail)
        throw error("cannot start the raster image interface of " + f.path(), hdf_fail);
    int32 n = 0, nattrs = 0;
    if (GRfileinfo(gr, &n, &nattrs) == hdf_fail)
        throw error("cannot count the raster images of " + f.path(), hdf_fail);
    std::vector<image_info> out;
    for (int32 i = 0; i < n; ++i) {
        detail::owned_id<GRendaccess> ri(GRselect(gr, i));
        if (ri == hdf_fail)
            throw error("cannot select raster image " + std::to_string(i) + " of " + f.path(), hdf_fail);
        image_info im;
        im.index = i;
        im.ref = GRidtoref(ri);
        const auto same = std::find(eight.begin(), eight.end(), im.ref);
        if (same != eight.end()) {
            eight.erase(same);
            continue;
        }
        char name[HDFU_NAME_SIZE] = "";
        int32 dims[2] = {0, 0}, natts = 0;
        if (GRgetiminfo(ri, name, &im.components, &im.number_type, &im.interlace, dims, &natts) == hdf_fail)
            throw error("cannot describe raster image " + std::to_string(i) + " of " + f.path(), hdf_fail);
        im.name = name;
        im.width = dims[0];
        im.height = dims[1];
        comp_coder_t coder = COMP_CODE_NONE;
        comp_info c{};
        if (GRgetcompinfo(ri, &coder, &c) != hdf_fail) {
            im.compression.coder = static_cast<int32>(coder);
            im.compression.method = coder_name(static_cast<int32>(coder));
            if (coder == COMP_CODE_DEFLATE)
                im.compression.level = c.deflate.level;
            else if (coder == COMP_CODE_JPEG)
                im.compression.level = c.jpeg.quality;
            uint32 config = 0;
            if (coder != COMP_CODE_NONE && HCget_config_info(coder, &config) != hdf_fail) {
                im.compression.decoder_present = (config & COMP_DECODER_ENABLED) != 0;
                im.compression.encoder_present = (config & COMP_ENCODER_ENABLED) != 0;
            }
        }
        const intn luts = GRgetnluts(ri);
        for (intn k = 0; k < luts; ++k)
            if (auto p = detail::gr_palette(ri, k))
                im.palettes.push_back(*p);
        im.attributes = detail::gr_attributes(ri, natts, "raster image " + detail::quoted(im.name) + " of " + f.path());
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
        if (Hexist(f.id(), DFTAG_CI8, ref) == SUCCEED)
            r.compression = "rle";
        else if (Hexist(f.id(), DFTAG_II8, ref) == SUCCEED)
            r.compression = "imcomp";
        else if (Hexist(f.id(), DFTAG_RI8, ref) == SUCCEED)
            r.compression = "none";
        else if (Hexist(f.id(), DFTAG_CI, ref) == SUCCEED)
            r.compression = "compressed"; // kept only in a raster image group
        if (r.palette && Hexist(f.id(), DFTAG_IP8, ref) == SUCCEED)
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
    gr_image(const hdf_file &f, int32 index) : where_("raster image #" + std::to_string(index) + " of " + f.path())
    {
        gr_ = GRstart(f.id());
        if (gr_ == hdf_fail)
            throw error("cannot start the raster image interface of " + f.path(), hdf_fail);
        ri_ = GRselect(gr_, index);
        if (ri_ == hdf_fail)
            throw error("cannot select " + where_, hdf_fail, error::reason::not_found);
        char name[HDFU_NAME_SIZE] = "";
        int32 dims[2] = {0, 0}, interlace = 0, natts = 0;
        if (GRgetiminfo(ri_, name, &components_, &number_type_, &interlace, dims, &natts) == hdf_fail)
            throw error("cannot describe " + where_, hdf_fail);
        width_ = dims[0];
        height_ = dims[1];
        // Rows come as pixels of all their components, whatever the layout stored.
        if (GRreqimageil(ri_, MFGR_INTERLACE_PIXEL) == hdf_fail)
            throw error("cannot ask for pixel interlace of " + where_, hdf_fail);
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
        if (row_bytes() * static_cast<std::size_t>(count) > bytes)
            throw error("buffer of " + std::to_string(bytes) + " bytes is too small for " + std::to_string(count) +
                            " rows of " + where_,
                        HDF_BAD_REQUEST, error::reason::bad_request);
        if (count == 0)
            return;
        int32 start[2] = {0, first}, edge[2] = {width_, count};
        if (GRreadimage(ri_, start, nullptr, edge, out) == hdf_fail)
            throw error("cannot read rows of " + where_, hdf_fail);
    }

    // Palette `index` of the image, or nullopt when it has none there.
    std::optional<palette_data> palette(int32 index = 0) const
    {
        std::optional<palette_info> p = detail::gr_palette(ri_, index);
        if (!p)
            return std::nullopt;
        const int32 lut = GRgetlutid(ri_, index);
        const int32 size = hdf_sizeof(detail::base_type(p->number_type));
        if (size <= 0 || p->components <= 0)
            throw error("palette " + std::to_string(index) + " of " + where_ + " has no values of a known type",
                        hdf_fail);
        palette_data d{*p, std::vector<std::uint8_t>(static_cast<std::size_t>(p->entries) *
                                                     static_cast<std::size_t>(p->components) *
                                                     static_cast<std::size_t>(size))};
        if (GRreqlutil(lut, MFGR_INTERLACE_PIXEL) == hdf_fail || GRreadlut(lut, d.bytes.data()) == hdf_fail)
            throw error("cannot read palette " + std::to_string(index) + " of " + where_, hdf_fail);
        d.info.interlace = MFGR_INTERLACE_PIXEL;
        return d;
    }

private:
    std::string where_;
    detail::owned_id<GRend> gr_;        // declared first: ended last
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
    struct restart {
        ~restart() { DFR8restart(); }
    } fresh;
    const std::string where = "8-bit raster image #" + std::to_string(r.index) + " of " + f.path();
    raster8_pixels out;
    intn has_palette = 0;
    // DFR8getimage reads the image whose dimensions were asked last.
    if (DFR8readref(f.path().c_str(), static_cast<uint16>(r.ref)) == hdf_fail ||
        DFR8getdims(f.path().c_str(), &out.width, &out.height, &has_palette) == hdf_fail)
        throw error("cannot find " + where, hdf_fail, error::reason::not_found);
    if (out.width <= 0 || out.height <= 0)
        throw error(where + " claims " + std::to_string(out.width) + "x" + std::to_string(out.height) + " pixels",
                    HDF_BAD_REQUEST, error::reason::bad_request);
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    std::vector<std::uint8_t> pal(768);
    if (DFR8getimage(f.path().c_str(), out.pixels.data(), out.width, out.height, pal.data()) == hdf_fail)
        throw error("cannot read " + where, hdf_fail);
    if (has_palette) {
        palette_info info;
        info.ref = r.ref;
        info.components = 3;
        info.number_type = DFNT_UINT8;
        info.interlace = MFGR_INTERLACE_PIXEL;
        info.entries = 256;
        out.palette = palette_data{info, std::move(pal)};
    }
    return out;
}

} // namespace hdf_utils

#endif
