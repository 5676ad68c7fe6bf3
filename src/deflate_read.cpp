// Deflated datasets decoded from the file's bytes: where the blocks are,
// whether the read may be made here, and the decoding, in parallel for
// chunks. Every HDF4 inquiry is made on the calling thread before any
// worker starts; the workers touch only the file descriptor, their own
// buffers and disjoint parts of the caller's.
#include "deflate_read.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "types.h"

namespace hdfu {

int64_t stored_size(int32 number_type)
{
    if ((number_type & DFNT_NATIVE) != 0)
        return 0;
    if (base_of(number_type) == DFNT_CHAR8)
        return 1;
    int64_t size = 0;
    with_element(number_type, [&](auto v) { size = sizeof v; });
    return size;
}

} // namespace hdfu

#ifndef HDFU_HAVE_LIBDEFLATE

namespace hdfu {

intn read_deflated(int32, int32, const int32 *, const int32 *, int64_t, const HDF_CHUNK_DEF *, void *)
{
    return deflate_not_taken;
}

struct deflated_chunks::held {};
deflated_chunks::deflated_chunks(int32, int32, const int32 *, int64_t, const HDF_CHUNK_DEF &) {}
deflated_chunks::~deflated_chunks() = default;
int64_t deflated_chunks::chunk_rows() const { return 0; }
intn deflated_chunks::read(const int32 *, const int32 *, void *) { return deflate_not_taken; }

} // namespace hdfu

#else

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "access.h"
#include "byte_order.h"
#include "direct_read.h"
#include "inquiry.h"
#include "types.h"

namespace hdfu {

namespace {

// Chunks decoded into a buffer of their own are at most this large; a
// larger one (a crafted chunk definition) is HDF4's to read.
constexpr int64_t max_chunk_bytes = int64_t{1} << 30;
// Requests over more chunks than this (each located by its own inquiry)
// are HDF4's too.
constexpr int64_t max_pieces = int64_t{1} << 20;
// Each worker may hold a chunk decoded whole: no more workers than keep
// those buffers within this, and always one.
constexpr int64_t worker_buffers_bytes = int64_t{256} << 20;

// The file of the access, opened for reading, when HDF4 holds it open for
// reading only; fd -1 otherwise.
struct source {
    int fd = -1;
    int64_t size = 0;
    source() = default;
    source(const source &) = delete;
    source &operator=(const source &) = delete;
    ~source()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool open_for(int32 sds_id)
    {
        fd = open_held(sds_id, &size);
        return fd >= 0;
    }
    bool holds(int32 offset, int32 length) const
    {
        return offset >= 0 && length > 0 && static_cast<int64_t>(offset) + length <= size;
    }
};

struct decompressor {
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    decompressor() = default;
    decompressor(const decompressor &) = delete;
    decompressor &operator=(const decompressor &) = delete;
    ~decompressor()
    {
        if (d != nullptr)
            libdeflate_free_decompressor(d);
    }
};

// A buffer that grows to the largest size asked of it.
struct scratch {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t room = 0;
    unsigned char *take(std::size_t n)
    {
        if (n > room) {
            bytes.reset(new (std::nothrow) unsigned char[n]);
            room = bytes ? n : 0;
        }
        return bytes.get();
    }
};

// `length` stored bytes at `offset` decoded into exactly `expected` bytes
// at `out`. A stream that ends early, runs long or is damaged is refused:
// its values are HDF4's to read or to fail.
bool decode(const source &file, libdeflate_decompressor *d, scratch *in, int32 offset, int32 length, void *out,
            std::size_t expected)
{
    unsigned char *stored = in->take(static_cast<std::size_t>(length));
    if (stored == nullptr || !read_at(file.fd, offset, static_cast<std::size_t>(length), stored))
        return false;
    std::size_t actual = 0;
    return libdeflate_zlib_decompress(d, stored, static_cast<std::size_t>(length), out, expected, &actual) ==
               LIBDEFLATE_SUCCESS &&
           actual == expected;
}

// The one block of a contiguous dataset's stream, read whole.
intn read_contiguous(int32 sds_id, int32 rank, const int32 *start, const int32 *edges, const int32 *dims,
                     int64_t value_size, bool swap, void *data)
{
    int64_t bytes = value_size;
    for (int32 i = 0; i < rank; ++i) {
        // The stream is one: only the whole of it decodes without the rest.
        if (start[i] != 0 || edges[i] != dims[i])
            return deflate_not_taken;
        bytes *= dims[i];
    }
    // Values in an external file are at offsets of that file.
    if (SDgetexternalinfo(sds_id, 0, nullptr, nullptr, nullptr) != 0)
        return deflate_not_taken;
    int32 offset = 0, length = 0, total = 0;
    if (hdfu_sds_data_blocks(sds_id, nullptr, 0, 1, &offset, &length, &total) != 0 || total != 1)
        return deflate_not_taken;
    source file;
    decompressor d;
    scratch in;
    if (!file.open_for(sds_id) || !file.holds(offset, length) || d.d == nullptr ||
        !decode(file, d.d, &in, offset, length, data, static_cast<std::size_t>(bytes)))
        return deflate_not_taken;
    if (swap)
        swap_values(data, static_cast<std::size_t>(bytes / value_size), static_cast<std::size_t>(value_size));
    return SUCCEED;
}

// One chunk overlapping the request: its index in the box of such chunks
// and its stored block (length 0 for a chunk never written).
struct piece {
    int64_t box_index = 0;
    int32 offset = 0;
    int32 length = 0;
};

// A chunked read, shared by the workers: set up on the calling thread,
// then only read, except the claim counter and the failure flag.
struct chunked_read {
    int32 rank = 0;
    int32 start[H4_MAX_VAR_DIMS] = {};
    int32 end[H4_MAX_VAR_DIMS] = {};   // one past the request in each dimension
    int32 chunk[H4_MAX_VAR_DIMS] = {}; // chunk lengths
    int32 lo[H4_MAX_VAR_DIMS] = {};    // the box of chunks the request overlaps
    int32 box[H4_MAX_VAR_DIMS] = {};
    int64_t out_stride[H4_MAX_VAR_DIMS] = {}; // values, in the caller's buffer
    int64_t chunk_stride[H4_MAX_VAR_DIMS] = {};
    int64_t value_size = 0;
    std::size_t chunk_bytes = 0;
    bool swap = false;
    bool rows_whole = false; // chunks and request span every dimension but the first
    unsigned char fill[8] = {};
    const source *file = nullptr;
    std::vector<piece> pieces;
    unsigned char *out = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};

    // The first element of the chunk of a piece, in each dimension.
    void first_of(const piece &p, int32 *first) const
    {
        int64_t at = p.box_index;
        for (int32 i = rank - 1; i >= 0; --i) {
            first[i] = (lo[i] + static_cast<int32>(at % box[i])) * chunk[i];
            at /= box[i];
        }
    }

    // The part of the chunk at `first` inside the request, run by run along
    // the last dimension: src(chunk value index, dst value index, values).
    template <class F> void for_each_run(const int32 *first, F &&f) const
    {
        int32 a[H4_MAX_VAR_DIMS], b[H4_MAX_VAR_DIMS], at[H4_MAX_VAR_DIMS];
        for (int32 i = 0; i < rank; ++i) {
            a[i] = std::max(start[i], first[i]);
            b[i] = static_cast<int32>(std::min<int64_t>(end[i], static_cast<int64_t>(first[i]) + chunk[i]));
            at[i] = a[i];
        }
        const int32 last = rank - 1;
        const auto run = static_cast<std::size_t>(b[last] - a[last]);
        for (;;) {
            int64_t src = 0, dst = 0;
            for (int32 i = 0; i < rank; ++i) {
                src += (at[i] - first[i]) * chunk_stride[i];
                dst += (at[i] - start[i]) * out_stride[i];
            }
            f(src, dst, run);
            int32 k = last - 1;
            for (; k >= 0; --k) {
                if (++at[k] < b[k])
                    break;
                at[k] = a[k];
            }
            if (k < 0)
                return;
        }
    }

    bool take(const piece &p, libdeflate_decompressor *d, scratch *in, scratch *whole) const
    {
        int32 first[H4_MAX_VAR_DIMS];
        first_of(p, first);
        const auto vs = static_cast<std::size_t>(value_size);
        if (p.length == 0) {
            // Never written: HDF4's fill value, already in the host's order.
            for_each_run(first, [&](int64_t, int64_t dst, std::size_t n) {
                unsigned char *to = out + dst * value_size;
                std::memcpy(to, fill, vs);
                for (std::size_t done = 1; done < n;) {
                    const std::size_t more = std::min(done, n - done);
                    std::memcpy(to + done * vs, to, more * vs);
                    done += more;
                }
            });
            return true;
        }
        // Whole rows inside the request: the chunk is one run of the
        // caller's buffer and decodes straight into it.
        if (rows_whole && first[0] >= start[0] && static_cast<int64_t>(first[0]) + chunk[0] <= end[0]) {
            unsigned char *to = out + (first[0] - start[0]) * out_stride[0] * value_size;
            if (!decode(*file, d, in, p.offset, p.length, to, chunk_bytes))
                return false;
            if (swap)
                swap_values(to, chunk_bytes / vs, vs);
            return true;
        }
        unsigned char *values = whole->take(chunk_bytes);
        if (values == nullptr || !decode(*file, d, in, p.offset, p.length, values, chunk_bytes))
            return false;
        for_each_run(first, [&](int64_t src, int64_t dst, std::size_t n) {
            unsigned char *to = out + dst * value_size;
            std::memcpy(to, values + src * value_size, n * vs);
            if (swap)
                swap_values(to, n, vs);
        });
        return true;
    }

    // Claims pieces until none is left or one has failed.
    void work()
    {
        decompressor d;
        if (d.d == nullptr) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        scratch in, whole;
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= pieces.size() || failed.load(std::memory_order_relaxed))
                return;
            if (!take(pieces[i], d.d, &in, &whole)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }

    static void *run(void *self)
    {
        static_cast<chunked_read *>(self)->work();
        return nullptr;
    }
};

} // namespace

// What a chunked read needs of the dataset, gathered on the calling thread
// and kept for every read of the plan: the file, where each chunk lies (asked
// of HDF4 once per chunk, when a read first needs it) and the fill value.
struct deflated_chunks::held {
    int32 sds_id = FAIL;
    int32 rank = 0;
    int32 dims[H4_MAX_VAR_DIMS] = {};
    int32 chunk[H4_MAX_VAR_DIMS] = {};
    int32 grid[H4_MAX_VAR_DIMS] = {}; // chunks along each dimension
    int64_t value_size = 0;
    int64_t chunk_bytes = 0;
    bool swap = false;
    source file;
    // Per chunk: offset and length, length 0 for a chunk never written,
    // length -1 while not yet asked.
    std::vector<std::pair<int32, int32>> where;
    bool fill_known = false;
    unsigned char fill[8] = {};
};

deflated_chunks::deflated_chunks(int32 sds_id, int32 rank, const int32 *dims, int64_t value_size,
                                 const HDF_CHUNK_DEF &chunk)
{
    int32 stored = 0, number_type = 0;
    int32 shape[H4_MAX_VAR_DIMS];
    if (rank < 1 || rank > H4_MAX_VAR_DIMS ||
        bounded_getinfo(sds_id, nullptr, &stored, shape, &number_type, nullptr) != 0 || stored != rank)
        return;
    // A record dataset grows by appends, its chunks with it: HDF4's.
    if (stored_size(number_type) != value_size || SDisrecord(sds_id))
        return;
    std::unique_ptr<held> h(new (std::nothrow) held);
    if (h == nullptr)
        return;
    h->sds_id = sds_id;
    h->rank = rank;
    h->value_size = value_size;
    h->swap = value_size > 1 && stored_swapped(number_type);
    int64_t bytes = value_size, count = 1;
    for (int32 i = 0; i < rank; ++i) {
        const int32 c = chunk.chunk_lengths[i];
        if (dims[i] != shape[i] || dims[i] <= 0 || c <= 0 || __builtin_mul_overflow(bytes, c, &bytes) ||
            bytes > max_chunk_bytes)
            return;
        h->dims[i] = dims[i];
        h->chunk[i] = c;
        h->grid[i] = (dims[i] - 1) / c + 1;
        if (__builtin_mul_overflow(count, h->grid[i], &count) || count > max_pieces)
            return;
    }
    h->chunk_bytes = bytes;
    if (!h->file.open_for(sds_id))
        return;
    h->where.assign(static_cast<std::size_t>(count), {0, -1});
    s_ = h.release();
}

deflated_chunks::~deflated_chunks() { delete s_; }

int64_t deflated_chunks::chunk_rows() const { return s_ != nullptr ? s_->chunk[0] : 0; }

intn deflated_chunks::read(const int32 *start, const int32 *edges, void *data)
{
    if (s_ == nullptr)
        return deflate_not_taken;
    held &h = *s_;
    const int32 rank = h.rank;
    chunked_read r;
    r.rank = rank;
    r.value_size = h.value_size;
    r.swap = h.swap;
    r.chunk_bytes = static_cast<std::size_t>(h.chunk_bytes);
    r.out = static_cast<unsigned char *>(data);
    int64_t count = 1;
    r.rows_whole = true;
    for (int32 i = 0; i < rank; ++i) {
        const int32 c = h.chunk[i];
        if (start[i] < 0 || edges[i] <= 0 || static_cast<int64_t>(start[i]) + edges[i] > h.dims[i])
            return deflate_not_taken;
        r.start[i] = start[i];
        r.end[i] = start[i] + edges[i];
        r.chunk[i] = c;
        r.lo[i] = start[i] / c;
        r.box[i] = (r.end[i] - 1) / c - r.lo[i] + 1;
        count *= r.box[i]; // within the dataset's own count of chunks
        if (i > 0 && (start[i] != 0 || edges[i] != h.dims[i] || c != h.dims[i]))
            r.rows_whole = false;
    }
    r.out_stride[rank - 1] = r.chunk_stride[rank - 1] = 1;
    for (int32 i = rank - 2; i >= 0; --i) {
        r.out_stride[i] = r.out_stride[i + 1] * edges[i + 1];
        r.chunk_stride[i] = r.chunk_stride[i + 1] * r.chunk[i + 1];
    }
    r.file = &h.file;
    r.pieces.reserve(static_cast<std::size_t>(count));
    int64_t unwritten = -1;
    int32 coord[H4_MAX_VAR_DIMS];
    for (int64_t k = 0; k < count; ++k) {
        piece p;
        p.box_index = k;
        int64_t at = k, linear = 0;
        for (int32 i = rank - 1; i >= 0; --i) {
            coord[i] = r.lo[i] + static_cast<int32>(at % r.box[i]);
            at /= r.box[i];
        }
        for (int32 i = 0; i < rank; ++i)
            linear = linear * h.grid[i] + coord[i];
        std::pair<int32, int32> &w = h.where[static_cast<std::size_t>(linear)];
        if (w.second < 0) {
            int32 offset = 0, length = 0, total = 0;
            if (hdfu_sds_data_blocks(h.sds_id, coord, 0, 1, &offset, &length, &total) != 0 || total > 1 ||
                (total == 1 && !h.file.holds(offset, length)))
                return deflate_not_taken;
            w = total == 0 ? std::pair<int32, int32>{0, 0} : std::pair<int32, int32>{offset, length};
        }
        p.offset = w.first;
        p.length = w.second;
        if (p.length == 0 && unwritten < 0)
            unwritten = k;
        r.pieces.push_back(p);
    }
    if (unwritten >= 0 && !h.fill_known) {
        // What a chunk never written reads as is whatever HDF4 gives for
        // one of its values (the fill value it keeps with the chunks).
        int32 first[H4_MAX_VAR_DIMS], one[H4_MAX_VAR_DIMS];
        r.first_of(r.pieces[static_cast<std::size_t>(unwritten)], first);
        for (int32 i = 0; i < rank; ++i) {
            first[i] = std::max(first[i], start[i]);
            one[i] = 1;
        }
        if (SDreaddata(h.sds_id, first, nullptr, one, h.fill) == FAIL)
            return deflate_not_taken;
        h.fill_known = true;
    }
    std::memcpy(r.fill, h.fill, sizeof r.fill);
    // The calling thread decodes too; a thread the system refuses is one
    // worker fewer.
    const unsigned hardware = usable_cpus();
    const auto affordable = static_cast<std::size_t>(std::max<int64_t>(1, worker_buffers_bytes / h.chunk_bytes));
    const std::size_t workers = std::min({static_cast<std::size_t>(hardware), r.pieces.size(), affordable});
    std::vector<pthread_t> threads;
    threads.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, &chunked_read::run, &r) != 0)
            break;
        threads.push_back(t);
    }
    r.work();
    for (pthread_t t : threads)
        pthread_join(t, nullptr);
    return r.failed.load() ? deflate_not_taken : SUCCEED;
}

intn read_deflated(int32 sds_id, int32 rank, const int32 *start, const int32 *edges, int64_t value_size,
                   const HDF_CHUNK_DEF *chunk, void *data)
{
    int32 dims[H4_MAX_VAR_DIMS];
    int32 stored = 0, number_type = 0;
    if (bounded_getinfo(sds_id, nullptr, &stored, dims, &number_type, nullptr) != 0 || stored != rank || rank < 1)
        return deflate_not_taken;
    // A record dataset grows by appends, its stream or chunks with it: HDF4's.
    if (stored_size(number_type) != value_size || SDisrecord(sds_id))
        return deflate_not_taken;
    const bool swap = value_size > 1 && stored_swapped(number_type);
    if (chunk == nullptr)
        return read_contiguous(sds_id, rank, start, edges, dims, value_size, swap, data);
    deflated_chunks chunks(sds_id, rank, dims, value_size, *chunk);
    return chunks.read(start, edges, data);
}

} // namespace hdfu

#endif
