// The C++ layer's calls of HDF4's general raster interface (GR*), each in
// one place. A call whose failure ends the caller's work throws
// `error(..., hdf_fail)` naming `what` it was about; one whose failure is an
// answer (no palette in a slot, no compression recorded) returns nullopt.
// A buffer sized from the file's own counts is sized through the checked
// products, and bounded by the file's size where the values are stored as
// they are (attributes, palettes).
#ifndef HDF_UTILS_DETAIL_H4_GR_HPP
#define HDF_UTILS_DETAIL_H4_GR_HPP

#include <hdf_utils/dataset.hpp>
#include <hdf_utils/detail/file_bounds.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/owned_id.hpp>
#include <hdf_utils/types.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

namespace detail {

inline owned_id<GRend> gr_start(int32 file, const std::string &path)
{
    owned_id<GRend> gr(GRstart(file));
    if (gr == hdf_fail)
        throw error("cannot start the raster image interface of " + path, hdf_fail);
    return gr;
}

// The number of raster images of the file.
inline int32 gr_count(int32 gr, const std::string &path)
{
    int32 n = 0, nattrs = 0;
    if (GRfileinfo(gr, &n, &nattrs) == hdf_fail)
        throw error("cannot count the raster images of " + path, hdf_fail);
    return n;
}

// The number of attributes of the GR interface itself (the file's, not
// an image's).
inline int32 gr_file_attribute_count(int32 gr, const std::string &path)
{
    int32 n = 0, nattrs = 0;
    if (GRfileinfo(gr, &n, &nattrs) == hdf_fail)
        throw error("cannot count the raster images of " + path, hdf_fail);
    return nattrs;
}

inline owned_id<GRendaccess> gr_select(int32 gr, int32 index, const std::string &what,
                                       error::reason why = error::reason::call_failed)
{
    owned_id<GRendaccess> ri(GRselect(gr, index));
    if (ri == hdf_fail)
        throw error("cannot select " + what, hdf_fail, why);
    return ri;
}

inline int32 gr_ref(int32 ri) { return GRidtoref(ri); }

struct gr_description {
    std::string name;
    int32 components = 0, number_type = 0, interlace = 0;
    int32 width = 0, height = 0;
    int32 attributes = 0;
};

inline gr_description gr_describe(int32 ri, const std::string &what)
{
    char name[HDFU_NAME_SIZE] = "";
    int32 dims[2] = {0, 0};
    gr_description d;
    if (GRgetiminfo(ri, name, &d.components, &d.number_type, &d.interlace, dims, &d.attributes) == hdf_fail)
        throw error("cannot describe " + what, hdf_fail);
    d.name = name;
    d.width = dims[0];
    d.height = dims[1];
    return d;
}

// How an image's pixels are compressed, and whether this HDF4 was built
// to decode and encode that coder (config: nullopt when it cannot tell).
struct gr_compression {
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info info{};
    std::optional<uint32> config;
};

inline std::optional<gr_compression> gr_compression_of(int32 ri)
{
    gr_compression c;
    if (GRgetcompinfo(ri, &c.coder, &c.info) == hdf_fail)
        return std::nullopt;
    uint32 config = 0;
    if (c.coder != COMP_CODE_NONE && HCget_config_info(c.coder, &config) != hdf_fail)
        c.config = config;
    return c;
}

// Rows come as pixels of all their components, whatever the layout stored.
inline void gr_want_pixel_interlace(int32 ri, const std::string &what)
{
    if (GRreqimageil(ri, MFGR_INTERLACE_PIXEL) == hdf_fail)
        throw error("cannot ask for pixel interlace of " + what, hdf_fail);
}

// The bytes of `rows` rows of `width` pixels of `components` values of
// `number_type`; -1 when that is more than a buffer can hold or a count is
// negative.
inline std::int64_t gr_rows_bytes(int32 width, int32 components, int32 number_type, int32 rows)
{
    const int32 size = hdf_sizeof(base_type(number_type));
    return product<char>({width, components, size > 0 ? size : 0, rows});
}

// Rows [first, first + count) of an image `width` pixels wide into `out`,
// whose room the caller checked against gr_rows_bytes.
inline void gr_read_rows(int32 ri, int32 width, int32 first, int32 count, void *out, const std::string &what)
{
    int32 start[2] = {0, first}, edge[2] = {width, count};
    if (GRreadimage(ri, start, nullptr, edge, out) == hdf_fail)
        throw error("cannot read rows of " + what, hdf_fail);
}

inline intn gr_lut_count(int32 ri) { return GRgetnluts(ri); }

struct gr_lut {
    int32 id = hdf_fail, ref = 0;
    int32 components = 0, number_type = 0, interlace = 0, entries = 0;
};

// Palette slot `index` of the image; nullopt when HDF4 has nothing there.
inline std::optional<gr_lut> gr_lut_at(int32 ri, int32 index)
{
    gr_lut l;
    l.id = GRgetlutid(ri, index);
    if (l.id == hdf_fail ||
        GRgetlutinfo(l.id, &l.components, &l.number_type, &l.interlace, &l.entries) == hdf_fail)
        return std::nullopt;
    l.ref = GRluttoref(l.id);
    return l;
}

// The values of a palette `what`, pixel interlaced. A palette is stored as
// it is, so it cannot be longer than the file holding it.
inline std::vector<std::uint8_t> gr_read_lut(const gr_lut &l, std::int64_t file_size, const std::string &what)
{
    const int32 size = hdf_sizeof(base_type(l.number_type));
    const std::int64_t bytes = product<std::uint8_t>({l.entries, l.components, size > 0 ? size : 0});
    if (bytes < 0)
        throw error(what + " claims " + std::to_string(l.entries) + " entries of " + std::to_string(l.components) +
                        " values, more than a buffer can hold",
                    hdf_fail, error::reason::damaged);
    if (bytes > file_size)
        throw claims_past_file(what, bytes, file_size);
    std::vector<std::uint8_t> values(static_cast<std::size_t>(bytes));
    if (GRreqlutil(l.id, MFGR_INTERLACE_PIXEL) == hdf_fail || GRreadlut(l.id, values.data()) == hdf_fail)
        throw error("cannot read " + what, hdf_fail);
    return values;
}

struct gr_attr {
    std::string name;
    int32 number_type = 0, count = 0;
};

inline gr_attr gr_attr_info(int32 id, int32 index, const std::string &where)
{
    char name[HDFU_NAME_SIZE] = "";
    gr_attr a;
    if (GRattrinfo(id, index, name, &a.number_type, &a.count) == hdf_fail)
        throw error("cannot describe attribute " + std::to_string(index) + " of " + where, hdf_fail);
    a.name = name;
    return a;
}

// The stored values of attribute `index` (described as `a`) of image or
// interface `id`, with room to spare past them. Attribute values are
// stored as they are, so they cannot be longer than the file.
inline std::vector<char> gr_attr_values(int32 id, int32 index, const gr_attr &a, std::int64_t file_size,
                                        const std::string &where)
{
    const int32 size = hdf_sizeof(base_type(a.number_type));
    const bool stored = size > 0 && a.count > 0;
    // Two positive int32 factors: the checked product is never -1 here.
    const std::int64_t bytes = stored ? product<char>({a.count, size}) : 0;
    const std::string what = "attribute " + quoted(a.name) + " of " + where;
    if (bytes > file_size)
        throw claims_past_file(what, bytes, file_size);
    std::vector<char> values(static_cast<std::size_t>(bytes) + 8);
    if (stored && GRgetattr(id, index, values.data()) == hdf_fail)
        throw error("cannot read " + what, hdf_fail);
    return values;
}

} // namespace detail

} // namespace hdf_utils

#endif
