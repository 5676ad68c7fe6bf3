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
// 8-bit raster interface also lists (raster8_images gives those).
inline std::vector<image_info> images(const hdf_file &f)
{
    const std::vector<int32> eight = detail::raster8_refs(f.path(), nullptr);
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
        if (std::find(eight.begin(), eight.end(), im.ref) != eight.end())
            continue;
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

} // namespace hdf_utils

#endif
