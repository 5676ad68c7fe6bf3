// A dataset's stored values as array stores read them without HDF4: a
// regular grid of chunks, each held whole in one byte range of the file and
// decoded by at most one codec (Zarr, and the reference manifests that point
// into files). Built from the data location; a dataset whose layout or
// coding cannot be put that way gets the reason instead, and storage
// information that contradicts the file is refused.
#ifndef HDF_UTILS_BYTE_RANGES_HPP
#define HDF_UTILS_BYTE_RANGES_HPP

#include <hdf_utils/error.hpp>
#include <hdf_utils/storage.hpp>
#include <hdf_utils/types.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace hdf_utils {

// How a contiguous uncompressed dataset is cut: chunks of whole rows of its
// slowest dimensions (one byte range each), of about `target` bytes and from
// `least` to `most` where the sizes allow; a dataset of at most `most` bytes
// stays one chunk. A cut into more than `max_chunks` chunks is not taken.
struct chunk_split {
    std::int64_t target = 4ll << 20;
    std::int64_t least = 1ll << 20;
    std::int64_t most = 16ll << 20;
    std::int64_t max_chunks = 1ll << 20;
};

enum class chunk_codec { none, zlib };

// One chunk's bytes: `length` bytes from `offset`, as stored (zlib streams
// for a deflated dataset). An uncompressed chunk at the far edge of the
// array is given its full length: the bytes past the array's end are read
// and dropped, as array stores expect of edge chunks.
struct chunk_range {
    std::vector<int32> coord; // chunk index per dimension
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

struct chunk_grid {
    std::vector<int32> shape;
    std::vector<int32> chunk;
    chunk_codec codec = chunk_codec::none;
    int32 level = 0;                 // the deflate level HDF4 recorded
    std::int64_t count = 0;          // chunks in the grid
    // The chunks holding stored bytes, in row-major order of their index;
    // the others read as the data location's `unwritten` value.
    std::vector<chunk_range> chunks;
};

struct chunk_layout {
    std::optional<chunk_grid> grid;
    std::string unsupported; // without a grid: why, as a phrase ("compressed with SZIP, ...")
};

// a x b, or -1 when either is negative or the product passes INT64_MAX.
inline std::int64_t checked_product(std::int64_t a, std::int64_t b)
{
    if (a < 0 || b < 0 || (a != 0 && b > INT64_MAX / a))
        return -1;
    return a * b;
}

// The chunks of `chunk` lengths that cover `dims`: -1 for a length that is
// not positive, or a count past what a buffer can hold.
inline std::int64_t chunk_count(const std::vector<int32> &dims, const std::vector<int32> &chunk)
{
    if (chunk.size() != dims.size())
        return -1;
    std::vector<int32> along(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (chunk[i] <= 0 || dims[i] < 0)
            return -1;
        along[i] = dims[i] / chunk[i] + (dims[i] % chunk[i] != 0);
    }
    return detail::product(along);
}

namespace detail {

// The product of v[from], ... (checked: -1 past what a buffer can hold).
inline std::int64_t product_of(const std::vector<int32> &v, std::size_t from = 0)
{
    return product(std::vector<int32>(v.begin() + static_cast<long>(std::min(from, v.size())), v.end()));
}

inline std::string coord_text(const std::vector<int32> &coord)
{
    std::string s;
    for (std::size_t i = 0; i < coord.size(); ++i)
        s += (i ? "," : "") + std::to_string(coord[i]);
    return "(" + s + ")";
}

inline std::string codec_phrase(const std::string &method)
{
    if (method == "skipping-huffman")
        return "skipping Huffman";
    if (method == "nbit")
        return "N-bit";
    if (method == "szip" || method == "rle" || method == "jpeg")
        return method == "szip" ? "SZIP" : method == "rle" ? "RLE" : "JPEG";
    return method;
}

// Storage information that contradicts the file: a damaged file, whose
// ranges would make readers return wrong values.
[[noreturn]] inline void refuse_damaged(const std::string &where, const std::string &what)
{
    throw error("the storage information of " + where + " contradicts the file: " + what, hdf_fail,
                error::reason::damaged);
}

inline void check_block(const data_block &b, std::int64_t file_size, const std::string &where)
{
    if (b.offset < 0 || b.length <= 0 || b.offset > file_size || b.length > file_size - b.offset)
        refuse_damaged(where, "a block of " + std::to_string(b.length) + " bytes at offset " +
                                  std::to_string(b.offset) + " ends past the end of the file (" +
                                  std::to_string(file_size) + " bytes)");
}

// The blocks of a contiguous dataset as one run of its values: block i
// holds the values' bytes from start[i] on.
struct block_run {
    const std::vector<data_block> &blocks;
    std::vector<std::int64_t> start;

    explicit block_run(const std::vector<data_block> &b) : blocks(b)
    {
        std::int64_t at = 0;
        for (const data_block &x : b) {
            start.push_back(at);
            at += x.length;
        }
    }
    // The file offset of value byte `at` when bytes [at, at + n) lie in one
    // block, else nullopt.
    std::optional<std::int64_t> place(std::int64_t at, std::int64_t n) const
    {
        const auto it = std::upper_bound(start.begin(), start.end(), at);
        const std::size_t i = static_cast<std::size_t>(it - start.begin()) - 1;
        if (at - start[i] + n > blocks[i].length)
            return std::nullopt;
        return blocks[i].offset + (at - start[i]);
    }
};

// The lengths along dimension k tried for a cut of rows of `inner` bytes,
// best first: the whole, lengths that divide the dimension, the length
// nearest the target whose last chunk reaches no further than `room`
// bytes past the values, and shorter divisors.
inline std::vector<int32> cut_lengths(int32 size, std::int64_t inner, bool whole, const chunk_split &split,
                                      std::int64_t room)
{
    std::vector<int32> out;
    if (whole)
        out.push_back(size);
    std::vector<int32> divisors;
    for (int32 c = 1; static_cast<std::int64_t>(c) * c <= size; ++c)
        if (size % c == 0) {
            divisors.push_back(c);
            if (c != size / c)
                divisors.push_back(size / c);
        }
    std::vector<int32> fitting;
    for (int32 c : divisors)
        if (c * inner >= split.least && c * inner <= split.most)
            fitting.push_back(c);
    std::sort(fitting.begin(), fitting.end(), [&](int32 a, int32 b) {
        return std::llabs(a * inner - split.target) < std::llabs(b * inner - split.target);
    });
    out.insert(out.end(), fitting.begin(), fitting.end());
    const std::int64_t near = std::max<std::int64_t>(1, std::min<std::int64_t>(size, split.target / inner));
    const std::int64_t lo = std::max<std::int64_t>(1, (split.least + inner - 1) / inner),
                       hi = std::min<std::int64_t>(size, split.most / inner);
    auto reach = [&](std::int64_t c) { return (c - size % c) % c * inner; };
    constexpr std::int64_t max_steps = 1 << 16;
    for (std::int64_t step = 0; step < max_steps && (near - step >= lo || near + step <= hi); ++step) {
        if (near + step <= hi && near + step >= lo && reach(near + step) <= room) {
            out.push_back(static_cast<int32>(near + step));
            break;
        }
        if (step > 0 && near - step >= lo && near - step <= hi && reach(near - step) <= room) {
            out.push_back(static_cast<int32>(near - step));
            break;
        }
    }
    std::sort(divisors.rbegin(), divisors.rend());
    for (int32 c : divisors)
        if (c * inner < split.least)
            out.push_back(c);
    return out;
}

// Chunks of [1, ..., 1, c, dims[k+1], ...] over the blocks, or nullopt when
// one would leave its block or the file.
inline std::optional<std::vector<chunk_range>> cut(const std::vector<int32> &dims, std::size_t k, int32 c,
                                                   std::int64_t inner, const block_run &run,
                                                   std::int64_t file_size, const chunk_split &split)
{
    const std::int64_t outer = product_of(std::vector<int32>(dims.begin(), dims.begin() + static_cast<long>(k)));
    const std::int64_t along = (dims[k] + c - 1) / c;
    if (outer * along > split.max_chunks)
        return std::nullopt;
    const std::int64_t full = c * inner;
    std::vector<chunk_range> out;
    out.reserve(static_cast<std::size_t>(outer * along));
    std::vector<int32> coord(dims.size(), 0);
    for (std::int64_t o = 0; o < outer; ++o) {
        std::int64_t rest = o;
        for (std::size_t i = k; i-- > 0;) {
            coord[i] = static_cast<int32>(rest % dims[i]);
            rest /= dims[i];
        }
        for (std::int64_t j = 0; j < along; ++j) {
            const std::int64_t at = (o * dims[k] + j * c) * inner;
            const std::int64_t held = std::min<std::int64_t>(c, dims[k] - j * c) * inner;
            const std::optional<std::int64_t> offset = run.place(at, held);
            if (!offset || *offset + full > file_size)
                return std::nullopt;
            coord[k] = static_cast<int32>(j);
            out.push_back({coord, *offset, full});
        }
    }
    return out;
}

} // namespace detail

// The chunk grid of the values `loc` locates in a file of `file_size` bytes;
// `where` names the dataset in messages. Throws error::reason::damaged for
// storage information the file contradicts (a block past its end, a chunk
// or a dataset given fewer bytes than its values need).
inline chunk_layout chunk_layout_of(const data_location &loc, std::int64_t file_size, const std::string &where,
                                    const chunk_split &split = {})
{
    chunk_layout out;
    const int32 size = hdf_sizeof(detail::base_type(loc.number_type));
    const bool element = visit_element(loc.number_type, [](auto) {});
    if (!element || size <= 0 || loc.dims.empty()) {
        const std::string name = type_name(loc.number_type);
        out.unsupported = "number type " + (name == "unknown" ? "code " + std::to_string(loc.number_type) : name) +
                          " has no array element type";
        return out;
    }
    if (stored_byte_order(loc.number_type) == byte_order::native) {
        out.unsupported = "number type " + type_name(loc.number_type) +
                          " is stored in the byte order of the machine that wrote it, which the file does not record";
        return out;
    }
    if (loc.external) {
        out.unsupported = "its values are kept in the external file " + detail::quoted(loc.external->name);
        return out;
    }
    chunk_grid g;
    if (loc.codec.method == "deflate") {
        g.codec = chunk_codec::zlib;
        g.level = loc.codec.level;
    } else if (loc.codec.method != "none") {
        out.unsupported = "compressed with " + detail::codec_phrase(loc.codec.method) +
                          ", which no Zarr codec decodes";
        return out;
    }
    g.shape = loc.dims;
    const std::int64_t total = checked_product(detail::product_of(loc.dims), size);
    if (total < 0) {
        out.unsupported = "its values take more bytes than an array can address";
        return out;
    }

    if (loc.layout == layout::chunked) {
        g.chunk = loc.chunk;
        for (int32 c : g.chunk)
            if (c <= 0)
                detail::refuse_damaged(where, "a chunk length of " + std::to_string(c));
        g.count = detail::product_of(loc.grid);
        const std::int64_t chunk_bytes = checked_product(detail::product_of(g.chunk), size);
        if (g.count < 0 || chunk_bytes < 0) {
            out.unsupported = "its chunks take more bytes than an array can address";
            return out;
        }
        for (const chunk_location &c : loc.chunks) {
            if (c.blocks.empty())
                continue;
            for (const data_block &b : c.blocks)
                detail::check_block(b, file_size, where);
            if (c.blocks.size() > 1) {
                out.unsupported = "chunk " + detail::coord_text(c.coord) + " lies in " +
                                  std::to_string(c.blocks.size()) + " blocks, not one";
                return out;
            }
            const data_block &b = c.blocks.front();
            if (g.codec == chunk_codec::none && b.length != chunk_bytes)
                detail::refuse_damaged(where, "chunk " + detail::coord_text(c.coord) + " holds " +
                                                  std::to_string(b.length) + " bytes where " +
                                                  std::to_string(chunk_bytes) + " are needed");
            g.chunks.push_back({c.coord, b.offset, b.length});
        }
        out.grid = std::move(g);
        return out;
    }

    for (const data_block &b : loc.blocks)
        detail::check_block(b, file_size, where);
    std::int64_t stored = 0;
    for (const data_block &b : loc.blocks)
        stored += b.length;

    if (g.codec == chunk_codec::zlib) {
        // One zlib stream of the whole array.
        for (int32 d : loc.dims)
            g.chunk.push_back(std::max<int32>(d, 1));
        g.count = total > 0 ? 1 : 0;
        if (loc.blocks.size() > 1) {
            out.unsupported = "its compressed values lie in " + std::to_string(loc.blocks.size()) +
                              " blocks, not one";
            return out;
        }
        if (!loc.blocks.empty() && total > 0)
            g.chunks.push_back({std::vector<int32>(loc.dims.size(), 0), loc.blocks[0].offset,
                                loc.blocks[0].length});
        out.grid = std::move(g);
        return out;
    }

    if (!loc.blocks.empty() && stored < total)
        detail::refuse_damaged(where, "its blocks hold " + std::to_string(stored) + " bytes where " +
                                          std::to_string(total) + " are needed");
    // The first dimension whose rows fit a chunk is the one cut; those
    // before it are cut to single rows.
    std::size_t k = 0;
    while (k + 1 < loc.dims.size() && detail::product_of(loc.dims, k + 1) * size > split.most)
        ++k;
    const bool whole = total <= split.most;
    if (whole)
        k = 0;
    const std::int64_t inner = detail::product_of(loc.dims, k + 1) * size;
    auto shape_of = [&](int32 c) {
        std::vector<int32> chunk(loc.dims.size(), 1);
        chunk[k] = std::max<int32>(c, 1);
        for (std::size_t i = k + 1; i < loc.dims.size(); ++i)
            chunk[i] = std::max<int32>(loc.dims[i], 1);
        return chunk;
    };
    // At most the values' count: checked with them.
    auto count_of = [&](const std::vector<int32> &chunk) { return chunk_count(loc.dims, chunk); };
    if (total == 0 || loc.blocks.empty()) {
        // Nothing stored to fit: any length will do, and every chunk is whole.
        g.chunk = total == 0 ? shape_of(loc.dims[k])
                             : shape_of(detail::cut_lengths(loc.dims[k], inner, whole, split, split.most)[0]);
        g.count = count_of(g.chunk);
        out.grid = std::move(g);
        return out;
    }
    const detail::block_run run(loc.blocks);
    // What the file holds past the values' last byte, which a last chunk
    // reaching past the array may take.
    const std::optional<std::int64_t> last = run.place(total - 1, 1);
    const std::int64_t room = last ? file_size - (*last + 1) : 0;
    // Bounded: each try walks the chunks, and a failed one usually fails early.
    constexpr std::size_t max_tries = 64;
    std::vector<int32> tried = detail::cut_lengths(loc.dims[k], inner, whole, split, room);
    if (tried.size() > max_tries)
        tried.resize(max_tries);
    tried.push_back(1); // single rows never leave a block that holds whole rows
    for (int32 c : tried) {
        if (auto chunks = detail::cut(loc.dims, k, c, inner, run, file_size, split)) {
            g.chunk = shape_of(c);
            g.count = count_of(g.chunk);
            g.chunks = std::move(*chunks);
            out.grid = std::move(g);
            return out;
        }
    }
    if (loc.blocks.size() == 1) {
        // Every cut makes more chunks than the bound: the dataset as one.
        for (int32 d : loc.dims)
            g.chunk.push_back(std::max<int32>(d, 1));
        g.count = 1;
        g.chunks.push_back({std::vector<int32>(loc.dims.size(), 0), loc.blocks[0].offset, total});
        out.grid = std::move(g);
        return out;
    }
    out.unsupported = "its values lie in " + std::to_string(loc.blocks.size()) +
                      " linked blocks that do not fall on chunk boundaries";
    return out;
}

} // namespace hdf_utils

#endif
