#include "chunk_writer.h"

#include "sink.h"
#include "../usable_cpus.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <sched.h>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef HDFU_HAVE_LIBDEFLATE
#include <hdf5.h>
#include <libdeflate.h>
#endif

namespace hdf_utils::convert_detail {

#ifdef HDFU_HAVE_LIBDEFLATE

namespace {

// Past this many, the reads that feed the slabs, not their compression,
// set the pace; each worker holds a few chunks' bytes and a compressor.
constexpr std::size_t max_workers = 16;

std::size_t product(const std::vector<std::size_t> &v, std::size_t from = 0)
{
    std::size_t n = 1;
    for (std::size_t i = from; i < v.size(); ++i)
        n *= v[i];
    return n;
}

// The level declared is zlib's, which HDF5's filter would have used;
// libdeflate's one above compresses at least as small at about zlib's
// speed. Past 9 its levels search many times longer.
int libdeflate_level(int zlib_level)
{
    return std::clamp(zlib_level + 1, 1, 9);
}

// One slab being compressed: the workers take its chunks in turn, each
// gathered from the slab into a whole chunk (an edge chunk padded, as HDF5
// stores edge chunks full size), shuffled where declared, and compressed
// into its own buffer; only the calling thread calls HDF5.
struct batch {
    hid_t dataset = -1;
    chunk_shape shape;
    std::vector<std::size_t> start, count, grid; // grid: chunks along each dimension
    std::vector<unsigned char> copy; // of the slab, when it is compressed while the caller goes on
    const unsigned char *slab = nullptr;
    std::vector<std::vector<unsigned char>> out;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;

    std::size_t chunks() const { return out.size(); }

    // The element offsets of chunk k's first element in the dataset.
    std::vector<hsize_t> origin(std::size_t k) const
    {
        std::vector<hsize_t> at(grid.size());
        for (std::size_t i = grid.size(); i-- > 0;) {
            at[i] = start[i] + (k % grid[i]) * shape.chunks[i];
            k /= grid[i];
        }
        return at;
    }

    // Chunk k's bytes: in the slab itself where they lie there in one run
    // (whole rows of a chunk as wide as the slab), else copied into scratch.
    const unsigned char *gather(std::size_t k, std::vector<unsigned char> &scratch) const
    {
        const std::size_t rank = grid.size(), e = shape.element;
        const std::vector<hsize_t> at = origin(k);
        std::vector<std::size_t> valid(rank), from(rank);
        bool edge = false, one_run = true;
        for (std::size_t i = 0; i < rank; ++i) {
            from[i] = at[i] - start[i];
            valid[i] = std::min(shape.chunks[i], count[i] - from[i]);
            edge = edge || valid[i] < shape.chunks[i];
            one_run = one_run && (i == 0 || shape.chunks[i] == count[i]);
        }
        if (one_run && !edge)
            return slab + from[0] * product(count, 1) * e;
        scratch.resize(product(shape.chunks) * e);
        unsigned char *chunk = scratch.data();
        if (edge)
            std::memset(chunk, 0, product(shape.chunks) * e);
        // Runs along the last dimension, one for each index of the others.
        const std::size_t run = valid[rank - 1] * e;
        std::vector<std::size_t> idx(rank, 0);
        for (;;) {
            std::size_t src = 0, dst = 0;
            for (std::size_t i = 0; i < rank; ++i) {
                src = src * count[i] + from[i] + idx[i];
                dst = dst * shape.chunks[i] + idx[i];
            }
            std::memcpy(chunk + dst * e, slab + src * e, run);
            std::size_t i = rank - 1;
            while (i-- > 0) {
                if (++idx[i] < valid[i])
                    break;
                idx[i] = 0;
            }
            if (i == static_cast<std::size_t>(-1))
                return chunk;
        }
    }

    void compress_all()
    {
        // An exception may not leave a thread.
        try {
            compress_some();
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    }

    void compress_some()
    {
        libdeflate_compressor *z = libdeflate_alloc_compressor(libdeflate_level(shape.level));
        if (!z) {
            failed = true;
            return;
        }
        const std::size_t bytes = product(shape.chunks) * shape.element;
        std::vector<unsigned char> chunk, shuffled(shape.shuffle ? bytes : 0),
            packed(libdeflate_zlib_compress_bound(z, bytes));
        for (std::size_t k; !failed && (k = next.fetch_add(1)) < chunks();) {
            const unsigned char *in = gather(k, chunk);
            if (shape.shuffle && shape.element > 1) {
                const std::size_t e = shape.element, n = bytes / e;
                for (std::size_t j = 0; j < n; ++j)
                    for (std::size_t b = 0; b < e; ++b)
                        shuffled[b * n + j] = in[j * e + b];
                in = shuffled.data();
            }
            // Kept at its compressed size: a slab's chunks wait whole.
            const std::size_t n = libdeflate_zlib_compress(z, in, bytes, packed.data(), packed.size());
            if (n == 0)
                failed = true;
            out[k].assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
        }
        libdeflate_free_compressor(z);
    }

    // The calling thread compresses what is left, then waits for the rest.
    void complete()
    {
        compress_all();
        for (std::thread &t : workers)
            t.join();
        workers.clear();
    }
};

} // namespace

struct chunk_writer::impl {
    std::string file;
    hid_t h5 = -1;
    std::map<std::string, hid_t> datasets;
    std::unique_ptr<batch> pending;
    bool failed = false;

    [[noreturn]] void fail(const std::string &why)
    {
        failed = true;
        throw std::runtime_error(why);
    }

    hid_t dataset(const std::string &group, const std::string &name)
    {
        const std::string path = (group == "/" ? "" : group) + "/" + name;
        if (auto at = datasets.find(path); at != datasets.end())
            return at->second;
        if (h5 < 0) {
            // The default access properties match netCDF-C's wherever HDF5
            // requires it, so HDF5 gives this handle the file netCDF-C has
            // open, with its metadata as netCDF-C left it.
            h5 = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
            if (h5 < 0)
                fail("HDF5 could not open the file a second time for its chunks");
        }
        // netCDF-C stores a variable named after a dimension it does not
        // index under a prefixed name, the plain one being the dimension's.
        const std::string hidden = (group == "/" ? "" : group) + "/_nc4_non_coord_" + name;
        const bool prefixed = H5Lexists(h5, hidden.c_str(), H5P_DEFAULT) > 0;
        const hid_t d = H5Dopen2(h5, (prefixed ? hidden : path).c_str(), H5P_DEFAULT);
        if (d < 0)
            fail("HDF5 found no dataset " + path);
        datasets[path] = d;
        return d;
    }

    void grow(hid_t d, const std::vector<std::size_t> &start, const std::vector<std::size_t> &count)
    {
        const hid_t space = H5Dget_space(d);
        std::vector<hsize_t> now(start.size());
        const bool known = space >= 0 && H5Sget_simple_extent_ndims(space) == static_cast<int>(start.size()) &&
                           H5Sget_simple_extent_dims(space, now.data(), nullptr) >= 0;
        if (space >= 0)
            H5Sclose(space);
        if (!known)
            fail("HDF5 could not give a dataset's extent");
        bool longer = false;
        for (std::size_t i = 0; i < start.size(); ++i)
            if (start[i] + count[i] > now[i]) {
                now[i] = start[i] + count[i];
                longer = true;
            }
        if (longer && H5Dset_extent(d, now.data()) < 0)
            fail("HDF5 could not extend a dataset along its unlimited dimension");
    }

    void finish_compressing(batch &b)
    {
        b.complete();
        b.copy = std::vector<unsigned char>();
        b.slab = nullptr;
        if (b.failed)
            fail("libdeflate could not compress a chunk");
    }

    void write_chunks(batch &b)
    {
        for (std::size_t k = 0; k < b.chunks(); ++k) {
            const std::vector<hsize_t> at = b.origin(k);
            if (H5Dwrite_chunk(b.dataset, H5P_DEFAULT, 0, at.data(), b.out[k].size(), b.out[k].data()) < 0)
                fail("HDF5 could not write a chunk");
        }
    }

    void start_workers(batch &b)
    {
        const std::size_t n = std::min({static_cast<std::size_t>(hdfu::usable_cpus()), max_workers, b.chunks()});
        b.workers.reserve(n);
        try {
            for (std::size_t i = 0; i < n; ++i)
                b.workers.emplace_back([&b] { b.compress_all(); });
        } catch (const std::system_error &) {
            // No thread to be had: the calling thread compresses the rest.
        }
    }
};

bool chunk_writer::available() { return true; }

chunk_writer::chunk_writer(std::string file) : impl_(std::make_unique<impl>())
{
    impl_->file = std::move(file);
}

chunk_writer::~chunk_writer()
{
    if (impl_->pending) {
        impl_->pending->failed = true;
        impl_->pending->complete();
    }
    // After a failed write (a full disk) the handle is left open, as
    // netCDF-C's is: closing walks what HDF5 has already let go.
    if (!impl_->failed) {
        for (auto &d : impl_->datasets)
            H5Dclose(d.second);
        if (impl_->h5 >= 0)
            H5Fclose(impl_->h5);
    }
}

bool chunk_writer::write(const std::string &group, const std::string &name, const chunk_shape &shape,
                         const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
                         const void *values)
{
    impl &m = *impl_;
    // Its slab let go before this one is copied.
    std::unique_ptr<batch> previous = std::move(m.pending);
    if (previous)
        m.finish_compressing(*previous);
    for (std::size_t i = 0; i < start.size(); ++i)
        if (start[i] % shape.chunks[i] != 0) {
            // Its first chunks hold values written before: netCDF-C's to write.
            if (previous)
                m.write_chunks(*previous);
            return false;
        }
    auto b = std::make_unique<batch>();
    b->dataset = m.dataset(group, name);
    m.grow(b->dataset, start, count);
    b->shape = shape;
    b->start = start;
    b->count = count;
    std::size_t chunks = 1;
    for (std::size_t i = 0; i < start.size(); ++i) {
        b->grid.push_back((count[i] + shape.chunks[i] - 1) / shape.chunks[i]);
        chunks *= b->grid.back();
    }
    const auto *bytes = static_cast<const unsigned char *>(values);
    const std::size_t size = product(count) * shape.element;
    b->out.resize(chunks);
    // A slab is copied and compressed while the caller reads the next; a
    // larger one (a deflated stream read whole) is compressed in place
    // before this returns, so as not to be held twice.
    if (size > slab_bytes) {
        if (previous)
            m.write_chunks(*previous);
        b->slab = bytes;
        m.start_workers(*b);
        m.finish_compressing(*b);
        m.write_chunks(*b);
        return true;
    }
    b->copy.assign(bytes, bytes + size);
    b->slab = b->copy.data();
    m.start_workers(*b);
    m.pending = std::move(b);
    // The previous slab is written while this one is compressed.
    if (previous)
        m.write_chunks(*previous);
    return true;
}

void chunk_writer::flush()
{
    impl &m = *impl_;
    if (m.pending) {
        std::unique_ptr<batch> last = std::move(m.pending);
        m.finish_compressing(*last);
        m.write_chunks(*last);
    }
    for (auto &d : m.datasets)
        if (H5Dclose(d.second) < 0)
            m.fail("HDF5 could not close a dataset");
    m.datasets.clear();
    if (m.h5 >= 0) {
        const hid_t h = m.h5;
        m.h5 = -1;
        if (H5Fclose(h) < 0)
            m.fail("HDF5 could not let go of the file");
    }
}

#else

struct chunk_writer::impl {};
bool chunk_writer::available() { return false; }
chunk_writer::chunk_writer(std::string) {}
chunk_writer::~chunk_writer() = default;
bool chunk_writer::write(const std::string &, const std::string &, const chunk_shape &,
                         const std::vector<std::size_t> &, const std::vector<std::size_t> &, const void *)
{
    return false;
}
void chunk_writer::flush() {}

#endif

} // namespace hdf_utils::convert_detail
