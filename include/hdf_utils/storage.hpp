// How and where a dataset's values are stored: layout, compression, the
// dimensions with their names and scales, the fill value, and the byte
// ranges of the stored values in the file.
#ifndef HDF_UTILS_STORAGE_HPP
#define HDF_UTILS_STORAGE_HPP

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/dataset.hpp>
#include <hdf_utils/detail/h4_sd.hpp>
#include <hdf_utils/error.hpp>
#include <hdf_utils/types.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

enum class layout { contiguous, chunked };

inline std::string layout_name(layout l) { return l == layout::chunked ? "chunked" : "contiguous"; }

// A compression as HDF4 records it, with the parameters of its method.
struct compression_info {
    std::string method = "none"; // none, deflate, skipping-huffman, nbit, szip, rle, jpeg, ...
    int32 coder = 0;             // HDF4's own code (comp_coder_t)
    int32 level = 0;             // deflate 1 to 9
    int32 skip_size = 0;         // skipping Huffman
    int32 nbit_start_bit = 0, nbit_bit_len = 0;
    bool nbit_sign_ext = false, nbit_fill_one = false;
    int32 szip_options_mask = 0, szip_pixels_per_block = 0;
    bool decoder_present = true; // whether this HDF4 can read the values
    bool encoder_present = true;
};

// The name of HDF4 coder `coder` (comp_coder_t), as compression_info has it.
inline std::string coder_name(int32 coder)
{
    switch (coder) {
    case COMP_CODE_NONE: return "none";
    case COMP_CODE_RLE: return "rle";
    case COMP_CODE_NBIT: return "nbit";
    case COMP_CODE_SKPHUFF: return "skipping-huffman";
    case COMP_CODE_DEFLATE: return "deflate";
    case COMP_CODE_SZIP: return "szip";
    case COMP_CODE_JPEG: return "jpeg";
    default: return "coder " + std::to_string(coder);
    }
}

struct storage_info {
    hdf_utils::layout layout = layout::contiguous;
    std::vector<int32> chunk; // chunk lengths when chunked
    compression_info compression;
    bool empty = false;       // never written: reads give the fill value
};

namespace detail {

inline compression_info compression_of(const hdfu_storage_info &s)
{
    compression_info c;
    c.coder = s.coder;
    c.method = coder_name(s.coder);
    c.level = s.deflate_level;
    c.skip_size = s.skphuff_skip_size;
    c.nbit_start_bit = s.nbit_start_bit;
    c.nbit_bit_len = s.nbit_bit_len;
    c.nbit_sign_ext = s.nbit_sign_ext != 0;
    c.nbit_fill_one = s.nbit_fill_one != 0;
    c.szip_options_mask = s.szip_options_mask;
    c.szip_pixels_per_block = s.szip_pixels_per_block;
    c.decoder_present = s.decoder_present != 0;
    c.encoder_present = s.encoder_present != 0;
    return c;
}

inline std::string of_dataset(const dataset &d) { return "dataset " + detail::quoted(d.name()); }

} // namespace detail

// Layout, chunk lengths, compression and emptiness (hdfu_sds_storage).
inline storage_info storage_of(const dataset &d)
{
    hdfu_storage_info s;
    if (hdfu_sds_storage(d.id(), &s) != 0)
        throw error("cannot tell how " + detail::of_dataset(d) + " is stored", hdf_fail);
    storage_info out;
    out.layout = s.layout == HDFU_LAYOUT_CHUNKED ? layout::chunked : layout::contiguous;
    if (out.layout == layout::chunked)
        out.chunk.assign(s.chunk, s.chunk + s.rank);
    out.compression = detail::compression_of(s);
    out.empty = s.empty != 0;
    return out;
}

struct dimension_info {
    std::string name;
    int32 size = 0;         // the current size, also of an unlimited dimension
    bool unlimited = false;
    int32 scale_type = 0;   // number type of its scale (coordinate values), 0 for none
};

// What SDdiminfo said of each dimension of one open file, by dimension
// identifier. SDdiminfo searches every dataset of the file for a coordinate
// variable on each call, so a listing of a file whose datasets share their
// dimensions asks once per dimension. Valid for one SD interface only.
class dimension_cache {
public:
    const dimension_info *find(int32 dim) const
    {
        auto it = known_.find(dim);
        return it == known_.end() ? nullptr : &it->second;
    }
    void keep(int32 dim, const dimension_info &d) { known_.emplace(dim, d); }

private:
    std::map<int32, dimension_info> known_;
};

// Each dimension of a dataset with its name, size, whether it is unlimited
// and the type of its scale.
// `info` is the dataset's info().
inline std::vector<dimension_info> dimensions_of(const dataset &d, const dataset_info &info,
                                                 dimension_cache *cache = nullptr)
{
    std::vector<dimension_info> out;
    for (int32 i = 0; i < info.rank; ++i) {
        const int32 dim = detail::h4_sd_getdimid(d.id(), i);
        if (dim == hdf_fail)
            throw error("cannot describe dimension " + std::to_string(i) + " of " + detail::of_dataset(d),
                        hdf_fail);
        dimension_info di;
        if (const dimension_info *known = cache ? cache->find(dim) : nullptr) {
            di = *known;
        } else {
            const std::optional<detail::h4_sd_dim> dim_info = detail::h4_sd_diminfo(dim);
            if (!dim_info)
                throw error("cannot describe dimension " + std::to_string(i) + " of " + detail::of_dataset(d),
                            hdf_fail);
            di.name = dim_info->name;
            di.unlimited = dim_info->size == SD_UNLIMITED;
            di.scale_type = dim_info->scale_type;
            if (cache)
                cache->keep(dim, di);
        }
        di.size = info.dims[static_cast<std::size_t>(i)];
        out.push_back(std::move(di));
    }
    return out;
}

inline std::vector<dimension_info> dimensions_of(const dataset &d, dimension_cache *cache = nullptr)
{
    return dimensions_of(d, d.info(), cache);
}

// Whether the dataset holds the scale of a dimension of its own name.
inline bool is_coordinate_variable(const dataset &d) { return detail::h4_sd_iscoordvar(d.id()); }

// The fill value as one value of the dataset's type, nullopt when none is set.
// `nt` is the dataset's number type.
inline std::optional<attribute_value> fill_value_of(const dataset &d, int32 nt)
{
    const int32 size = hdf_sizeof(detail::base_type(nt));
    if (size <= 0)
        return std::nullopt;
    alignas(8) unsigned char buf[16] = {};
    if (size > static_cast<int32>(sizeof buf) || !detail::h4_sd_getfillvalue(d.id(), buf))
        return std::nullopt;
    return detail::decode(nt, buf, 1);
}

inline std::optional<attribute_value> fill_value_of(const dataset &d)
{
    return fill_value_of(d, d.info().number_type);
}

// What a value never written reads as when the dataset sets no fill value:
// HDF4's default of the type (netCDF's, the unsigned types taking the bits
// of the signed ones), nullopt for a type HDF4 gives none.
inline std::optional<attribute_value> default_fill_value(int32 number_type)
{
    switch (detail::base_type(number_type)) {
    case DFNT_CHAR8: return attribute_value(std::string(1, FILL_CHAR));
    case DFNT_UCHAR8: return attribute_value(std::vector<std::uint8_t>{static_cast<std::uint8_t>(FILL_CHAR)});
    case DFNT_INT8: return attribute_value(std::vector<std::int8_t>{static_cast<std::int8_t>(FILL_BYTE)});
    case DFNT_UINT8: return attribute_value(std::vector<std::uint8_t>{static_cast<std::uint8_t>(FILL_BYTE)});
    case DFNT_INT16: return attribute_value(std::vector<std::int16_t>{static_cast<std::int16_t>(FILL_SHORT)});
    case DFNT_UINT16: return attribute_value(std::vector<std::uint16_t>{static_cast<std::uint16_t>(FILL_SHORT)});
    case DFNT_INT32: return attribute_value(std::vector<std::int32_t>{static_cast<std::int32_t>(FILL_LONG)});
    case DFNT_UINT32: return attribute_value(std::vector<std::uint32_t>{static_cast<std::uint32_t>(FILL_LONG)});
    case DFNT_FLOAT32: return attribute_value(std::vector<float>{static_cast<float>(FILL_FLOAT)});
    case DFNT_FLOAT64: return attribute_value(std::vector<double>{static_cast<double>(FILL_DOUBLE)});
    default: return std::nullopt;
    }
}

// Where the values of a dataset or the records of a Vdata kept in another
// file are.
struct external_file {
    std::string name;    // as stored: a relative name is resolved by HDF4 at read time
    int32 offset = 0;
    int32 length = 0;
};

// ---- where the stored bytes lie ------------------------------------------

// One run of stored bytes: `length` bytes from `offset` in the file (for a
// compressed dataset or chunk, the compressed bytes).
struct data_block {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// The stored bytes of one chunk: `coord` is its index in the chunk grid
// (chunk units, one per dimension), `start` the index of its first element.
struct chunk_location {
    std::vector<int32> coord;
    std::vector<int32> start;
    std::vector<data_block> blocks; // empty for a chunk never written
};

// Everything a reader needs to find and decode a dataset's values without
// HDF4: stored type (stored_byte_order tells how its values lie), shape,
// codec, where the bytes are and what values never written read as.
// chunk_layout_of (byte_ranges.hpp) makes it a grid of byte-range chunks.
struct data_location {
    std::string dataset;
    int32 number_type = 0;
    std::vector<int32> dims;
    hdf_utils::layout layout = layout::contiguous;
    compression_info codec;
    bool empty = false;
    std::optional<attribute_value> fill_value;
    // What values never written read as: the fill value, else HDF4's
    // default for the type (nullopt for a type with none).
    std::optional<attribute_value> unwritten;
    // Values kept in another file (SDsetexternalfile): HDF4 gives no
    // blocks for them, and `blocks` is empty.
    std::optional<external_file> external;
    std::vector<data_block> blocks;       // contiguous: the blocks in order
    std::vector<int32> chunk;             // chunked: chunk lengths
    std::vector<int32> grid;              // chunked: chunks per dimension
    std::vector<chunk_location> chunks;   // chunked: every chunk of the grid, row-major
};

namespace detail {

inline std::vector<data_block> blocks_of(const dataset &d, const int32 *coord)
{
    int32 total = 0;
    if (hdfu_sds_data_blocks(d.id(), coord, 0, 0, nullptr, nullptr, &total) != 0)
        throw error("cannot locate the stored values of " + of_dataset(d), hdf_fail);
    std::vector<int32> offsets(static_cast<std::size_t>(total)), lengths(offsets.size());
    if (total > 0 &&
        hdfu_sds_data_blocks(d.id(), coord, 0, total, offsets.data(), lengths.data(), &total) != 0)
        throw error("cannot locate the stored values of " + of_dataset(d), hdf_fail);
    std::vector<data_block> out(offsets.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {static_cast<std::uint32_t>(offsets[i]), static_cast<std::uint32_t>(lengths[i])};
    return out;
}

inline std::optional<external_file> as_external_file(const std::optional<h4_external> &e)
{
    if (!e)
        return std::nullopt;
    return external_file{e->name, e->offset, e->length};
}

inline std::optional<external_file> external_data_of(const dataset &d)
{
    return as_external_file(h4_sd_external(d.id()));
}

} // namespace detail

// The data location of a dataset: for a chunked one every chunk of the
// grid in row-major order, with no blocks for those never written.
inline data_location data_location_of(const dataset &d)
{
    const dataset_info info = d.info();
    const storage_info s = storage_of(d);
    data_location loc;
    loc.dataset = d.name();
    loc.number_type = info.number_type;
    loc.dims = info.dims;
    loc.layout = s.layout;
    loc.codec = s.compression;
    loc.empty = s.empty;
    loc.fill_value = fill_value_of(d);
    loc.unwritten = loc.fill_value ? loc.fill_value : default_fill_value(info.number_type);
    // HDF4 keeps no chunked values in external files, and its external-file
    // inquiry leaks the chunk lengths of every chunked dataset it is asked about.
    if (!s.empty && s.layout == layout::contiguous)
        loc.external = detail::external_data_of(d);
    if (s.layout == layout::contiguous) {
        if (!s.empty && !loc.external)
            loc.blocks = detail::blocks_of(d, nullptr);
        return loc;
    }
    loc.chunk = s.chunk;
    std::int64_t count = 1;
    for (std::size_t i = 0; i < info.dims.size(); ++i) {
        const int32 c = s.chunk[i] > 0 ? s.chunk[i] : 1;
        loc.grid.push_back(info.dims[i] / c + (info.dims[i] % c != 0));
        count *= loc.grid.back();
    }
    std::vector<int32> coord(info.dims.size(), 0);
    for (std::int64_t n = 0; n < count; ++n) {
        chunk_location c;
        c.coord = coord;
        for (std::size_t i = 0; i < coord.size(); ++i)
            c.start.push_back(coord[i] * s.chunk[i]);
        if (!s.empty && !loc.external)
            c.blocks = detail::blocks_of(d, coord.data());
        loc.chunks.push_back(std::move(c));
        for (std::size_t i = coord.size(); i-- > 0;) {
            if (++coord[i] < loc.grid[i])
                break;
            coord[i] = 0;
        }
    }
    return loc;
}

} // namespace hdf_utils

#endif
