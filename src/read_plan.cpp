// Which path a slab read takes, and the reads along each path.
#include "read_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "access.h"
#include "byte_order.h"
#include "deflate_read.h"
#include "direct_read.h"
#include "inquiry.h"
#include "stream_read.h"

namespace hdfu {

namespace {

// With a null stride HDF4 converts a request through one buffer as large as
// the request (a fresh 256 MiB allocation for a 256 MiB read, every page of
// it faulted in, then read again from memory); so a large whole read of a
// contiguous, uncompressed dataset goes as slabs along dimension 0 that keep
// that buffer in cache. About the bytes of one slab. Measured on a 256 MiB
// float32 read (4.2.15, 512 KiB L2 per core): slabs of 256 KiB to 1 MiB
// read alike, 2 and 4 MiB ones 1.25x slower.
constexpr int64_t slab_bytes = int64_t{1} << 20;

// Slabs of at least this many bytes of a deflated, chunked dataset are
// decoded here. Below it the file's checks (an open, a look at the
// process's descriptors) cost about what HDF4's decoding of the slab does.
constexpr int64_t chunks_bytes = int64_t{256} << 10;

// Blocks of 8- and 16-bit values of a contiguous, uncompressed dataset are
// read from the file's bytes when the slab holds at least this many: their
// conversion is only a byte swap, and below it the checks that make the
// direct read sound cost more than they save.
constexpr int64_t direct_bytes = int64_t{256} << 10;

// A chunk row of the slab is held for the blocks that take part of one
// while it is at most this large.
constexpr int64_t band_bytes = int64_t{64} << 20;

// The chunking (HDF4's flag value) and coder of a dataset; false for an
// inquiry HDF4 refuses. A chunked dataset's coder comes with its chunk
// definition.
bool stored_as(int32 sds_id, HDF_CHUNK_DEF *chunk, int32 *flags, comp_coder_t *coder)
{
    *flags = HDF_NONE;
    *coder = COMP_CODE_INVALID;
    if (SDgetchunkinfo(sds_id, chunk, flags) == FAIL)
        return false;
    if (*flags == HDF_COMP) {
        *coder = static_cast<comp_coder_t>(chunk->comp.comp_type);
        return true;
    }
    return *flags != HDF_NONE || SDgetcomptype(sds_id, coder) != FAIL;
}

// Values of the box `n` at `from` of an array of shape `from_dims` whose
// first value is at `from_origin`, copied to the same box of an array of
// shape `to_dims` whose first value is at `to_origin`.
void copy_box(int32 rank, std::size_t value_size, const unsigned char *from, const int32 *from_origin,
              const int32 *from_dims, unsigned char *to, const int32 *to_origin, const int32 *to_dims,
              const int32 *at, const int32 *n)
{
    int32 i[H4_MAX_VAR_DIMS];
    std::memcpy(i, at, sizeof(int32) * static_cast<std::size_t>(rank));
    const int32 last = rank - 1;
    const std::size_t run = static_cast<std::size_t>(n[last]) * value_size;
    for (;;) {
        int64_t src = 0, dst = 0;
        for (int32 k = 0; k < rank; ++k) {
            src = src * from_dims[k] + (i[k] - from_origin[k]);
            dst = dst * to_dims[k] + (i[k] - to_origin[k]);
        }
        std::memcpy(to + dst * static_cast<int64_t>(value_size), from + src * static_cast<int64_t>(value_size), run);
        int32 k = last - 1;
        for (; k >= 0; --k) {
            if (++i[k] < at[k] + n[k])
                break;
            i[k] = at[k];
        }
        if (k < 0)
            return;
    }
}

} // namespace

read_plan::read_plan(int32 sds_id, int32 rank, const int32 *start, const int32 *edges, int64_t value_size,
                     asked how)
    : sds_id_(sds_id), rank_(rank), value_size_(value_size)
{
    if (rank < 1 || rank > H4_MAX_VAR_DIMS || value_size <= 0)
        return;
    // Bytes of the request; one past what a buffer can describe is HDF4's
    // to refuse. Checked multiplications, not divisions, and no inquiry
    // before the size is known: a plan is made before every read, however
    // small.
    int64_t bytes = value_size;
    for (int32 i = 0; i < rank; ++i) {
        if (start[i] < 0 || edges[i] <= 0 || __builtin_mul_overflow(bytes, edges[i], &bytes))
            return;
        start_[i] = start[i];
        edges_[i] = edges[i];
    }
    if (bytes > PTRDIFF_MAX)
        return;
    large_ = how == asked::whole && bytes >= large_read_bytes;
    if (!large_ && bytes < std::min(chunks_bytes, direct_bytes))
        return;
    int32 stored = 0;
    if (bounded_getinfo(sds_id, nullptr, &stored, dims_, &number_type_, nullptr) != 0 || stored != rank)
        return;
    // A request beyond the dataset is HDF4's to refuse, slab by slab.
    bool within = true;
    for (int32 i = 0; i < rank; ++i)
        within = within && static_cast<int64_t>(start[i]) + edges[i] <= dims_[i];
    HDF_CHUNK_DEF chunk{};
    int32 flags = HDF_NONE;
    comp_coder_t coder = COMP_CODE_INVALID;
    const bool known = stored_as(sds_id, &chunk, &flags, &coder);
    // Blocks take a chunk row of the slab at a time, held while they use
    // it: a larger one is left to HDF4, whose chunk cache keeps the chunks
    // blocks share.
    int64_t band = value_size;
    bool counted = known && flags == HDF_COMP && !__builtin_mul_overflow(band, chunk.comp.chunk_lengths[0], &band);
    for (int32 i = 1; counted && i < rank; ++i)
        counted = !__builtin_mul_overflow(band, edges[i], &band);
    const bool held = how == asked::whole || (counted && band <= band_bytes);
    if (known && coder == COMP_CODE_DEFLATE && flags == HDF_COMP && within && held && bytes >= chunks_bytes) {
        chunks_.reset(new (std::nothrow) deflated_chunks(sds_id, rank, dims_, value_size, chunk));
        if (chunks_ != nullptr && chunks_->ok()) {
            path_ = path::chunks;
            return;
        }
        chunks_.reset();
    }
    if (known && coder == COMP_CODE_DEFLATE && flags == HDF_NONE && within) {
        // A large read of all of a contiguous stream decodes it whole, once.
        bool all = large_;
        for (int32 i = 0; all && i < rank; ++i)
            all = start[i] == 0 && edges[i] == dims_[i];
        if (all) {
            path_ = path::stream;
            return;
        }
        // Parts of it, and the blocks of a slab, decode it front to back.
        if (bytes >= chunks_bytes && (stream_ = inflated_stream::open(sds_id, rank, dims_, value_size))) {
            path_ = path::inflated;
            return;
        }
    }
    if (known && flags == HDF_NONE && coder == COMP_CODE_NONE) {
        if (how == asked::blocks && value_size <= 2 && bytes >= direct_bytes) {
            direct_.reset(new (std::nothrow) direct_values(sds_id, rank, dims_, static_cast<int32>(value_size)));
            if (direct_ != nullptr && direct_->ok()) {
                path_ = path::direct;
                return;
            }
            direct_.reset();
        }
        if (large_)
            path_ = path::slabs;
        return;
    }
    // Chunked or compressed otherwise: slab bounds that split chunks or a
    // compressed stream would decode parts of them twice, so a large read
    // goes row by row through a row-sized buffer.
    if (large_)
        path_ = path::rows;
}

// The stream's decoding is kept for the access's next plan.
read_plan::~read_plan() { inflated_stream::keep(std::move(stream_)); }

intn read_plan::through_hdf4(const int32 *pos, const int32 *edge, void *out) const
{
    // SDreaddata takes non-const arrays but only reads them.
    return SDreaddata(sds_id_, const_cast<int32 *>(pos), nullptr, const_cast<int32 *>(edge), out);
}

intn read_plan::read(const int32 *pos, const int32 *edge, void *out)
{
    switch (path_) {
    case path::hdf4:
        return through_hdf4(pos, edge, out);
    case path::chunks:
        return read_chunks(pos, edge, static_cast<unsigned char *>(out));
    case path::stream: {
        const intn status = read_deflated(sds_id_, rank_, pos, edge, value_size_, nullptr, out);
        if (status != deflate_not_taken)
            return status;
        int32 unit[H4_MAX_VAR_DIMS];
        std::fill(unit, unit + rank_, 1);
        return SDreaddata(sds_id_, const_cast<int32 *>(pos), rank_ > 1 ? unit : nullptr, const_cast<int32 *>(edge),
                          out);
    }
    case path::inflated:
        return read_inflated(pos, edge, out);
    case path::rows: {
        int32 unit[H4_MAX_VAR_DIMS];
        std::fill(unit, unit + rank_, 1);
        return SDreaddata(sds_id_, const_cast<int32 *>(pos), rank_ > 1 ? unit : nullptr, const_cast<int32 *>(edge),
                          out);
    }
    case path::direct: {
        int64_t first = 0;
        int64_t n = 1;
        for (int32 i = 0; i < rank_; ++i)
            n *= edge[i];
        if (!direct_->contiguous(pos, edge, &first))
            return through_hdf4(pos, edge, out);
        if (!direct_->read(first, static_cast<std::size_t>(n), out))
            return FAIL;
        if (value_size_ > 1 && stored_swapped(number_type_))
            swap_values(out, static_cast<std::size_t>(n), static_cast<std::size_t>(value_size_));
        return SUCCEED;
    }
    case path::slabs:
        break;
    }
    int32 slab_start[H4_MAX_VAR_DIMS];
    int32 slab_edges[H4_MAX_VAR_DIMS];
    std::memcpy(slab_start, pos, sizeof(int32) * static_cast<std::size_t>(rank_));
    std::memcpy(slab_edges, edge, sizeof(int32) * static_cast<std::size_t>(rank_));
    int64_t row_bytes = value_size_;
    for (int32 i = 1; i < rank_; ++i)
        row_bytes *= edge[i];
    const int32 rows = static_cast<int32>(std::max<int64_t>(1, slab_bytes / row_bytes));
    auto *at = static_cast<unsigned char *>(out);
    for (int32 done = 0; done < edge[0];) {
        // pos[0] + done stays below pos[0] + edge[0]; HDF4 checks that
        // bound against the dimension on every slab.
        slab_edges[0] = std::min(rows, edge[0] - done);
        slab_start[0] = static_cast<int32>(static_cast<int64_t>(pos[0]) + done);
        if (SDreaddata(sds_id_, slab_start, nullptr, slab_edges, at) == FAIL)
            return FAIL;
        at += static_cast<std::size_t>(slab_edges[0]) * static_cast<std::size_t>(row_bytes);
        done += slab_edges[0];
    }
    return SUCCEED;
}

// Decodes chunk row `band` of the slab into the band buffer.
bool read_plan::fill_band(int64_t band)
{
    if (band == band_)
        return true;
    const int64_t c = chunks_->chunk_rows();
    const int64_t lo = std::max<int64_t>(start_[0], band * c);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(start_[0]) + edges_[0], (band + 1) * c);
    int64_t bytes = value_size_ * (hi - lo);
    for (int32 i = 1; i < rank_; ++i)
        bytes *= edges_[i];
    if (static_cast<std::size_t>(bytes) > band_room_) {
        band_bytes_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)]);
        band_room_ = band_bytes_ != nullptr ? static_cast<std::size_t>(bytes) : 0;
        if (band_bytes_ == nullptr)
            return false;
    }
    int32 box_start[H4_MAX_VAR_DIMS], box_edges[H4_MAX_VAR_DIMS];
    std::memcpy(box_start, start_, sizeof box_start);
    std::memcpy(box_edges, edges_, sizeof box_edges);
    box_start[0] = static_cast<int32>(lo);
    box_edges[0] = static_cast<int32>(hi - lo);
    band_ = -1;
    if (chunks_->read(box_start, box_edges, band_bytes_.get()) != SUCCEED)
        return false;
    band_ = band;
    return true;
}

// A block of a chunked, deflated slab, one chunk row of the slab at a time:
// the rows of the block that hold whole chunk rows of the slab are decoded
// straight into `out` (every chunk row of a whole read); a chunk row the
// block takes only part of is decoded once into the band buffer and each
// block that needs part of it copies it from there. A chunk the decoding
// may not take (a damaged one) sends the block, and every later one, to
// HDF4.
intn read_plan::read_chunks(const int32 *pos, const int32 *edge, unsigned char *out)
{
    const int64_t c = chunks_->chunk_rows();
    const int64_t slab_lo = start_[0], slab_hi = static_cast<int64_t>(start_[0]) + edges_[0];
    bool inner_whole = true;
    int64_t row_bytes = value_size_;
    for (int32 i = 1; i < rank_; ++i) {
        inner_whole = inner_whole && pos[i] == start_[i] && edge[i] == edges_[i];
        row_bytes *= edge[i];
    }
    bool ok = true;
    const int64_t end = static_cast<int64_t>(pos[0]) + edge[0];
    for (int64_t r = pos[0]; ok && r < end;) {
        const int64_t band = r / c;
        const int64_t band_lo = std::max(slab_lo, band * c), band_hi = std::min(slab_hi, (band + 1) * c);
        int32 part_start[H4_MAX_VAR_DIMS], part_edges[H4_MAX_VAR_DIMS];
        std::memcpy(part_start, pos, sizeof(int32) * static_cast<std::size_t>(rank_));
        std::memcpy(part_edges, edge, sizeof(int32) * static_cast<std::size_t>(rank_));
        unsigned char *to = out + (r - pos[0]) * row_bytes;
        if (inner_whole && r == band_lo && band_hi <= end) {
            // Whole chunk rows, as many as follow within the block.
            int64_t hi = band_hi;
            while (hi < end && std::min(slab_hi, hi + c) <= end)
                hi = std::min(slab_hi, hi + c);
            part_start[0] = static_cast<int32>(r);
            part_edges[0] = static_cast<int32>(hi - r);
            ok = chunks_->read(part_start, part_edges, to) == SUCCEED;
            r = hi;
            continue;
        }
        const int64_t hi = std::min(end, band_hi);
        part_start[0] = static_cast<int32>(r);
        part_edges[0] = static_cast<int32>(hi - r);
        if ((ok = fill_band(band))) {
            int32 band_origin[H4_MAX_VAR_DIMS], band_dims[H4_MAX_VAR_DIMS];
            std::memcpy(band_origin, start_, sizeof band_origin);
            std::memcpy(band_dims, edges_, sizeof band_dims);
            band_origin[0] = static_cast<int32>(band_lo);
            band_dims[0] = static_cast<int32>(band_hi - band_lo);
            int32 to_origin[H4_MAX_VAR_DIMS];
            std::memcpy(to_origin, pos, sizeof(int32) * static_cast<std::size_t>(rank_));
            to_origin[0] = static_cast<int32>(r);
            copy_box(rank_, static_cast<std::size_t>(value_size_), band_bytes_.get(), band_origin, band_dims, to,
                     to_origin, edge, part_start, part_edges);
        }
        r = hi;
    }
    if (ok)
        return SUCCEED;
    path_ = large_ ? path::rows : path::hdf4;
    chunks_.reset();
    band_bytes_.reset();
    return read(pos, edge, out);
}

const void *read_plan::values(const int32 *pos, const int32 *edge, void *out)
{
    if (path_ == path::inflated)
        if (const void *held = stream_->values(pos, edge, out))
            return held;
    return read(pos, edge, out) != FAIL ? out : nullptr;
}

// A block of a contiguous stream: a stream the decoding may not take (a
// damaged one, one that ends early) sends the block, and every later one,
// to HDF4.
intn read_plan::read_inflated(const int32 *pos, const int32 *edge, void *out)
{
    if (stream_->read(pos, edge, out) == SUCCEED)
        return SUCCEED;
    path_ = large_ ? path::rows : path::hdf4;
    stream_.reset();
    return read(pos, edge, out);
}

intn read_values(int32 sds_id, int32 rank, const int32 *start, const int32 *edges, int64_t value_size,
                 void *data)
{
    read_plan plan(sds_id, rank, start, edges, value_size, read_plan::asked::whole);
    return plan.read(start, edges, data);
}

} // namespace hdfu
