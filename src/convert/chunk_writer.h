// Deflated chunks written whole into the HDF5 datasets beneath a netCDF-4
// file: HDF5's deflate filter compresses one chunk at a time on the calling
// thread, several times slower than libdeflate on every CPU. netCDF-C
// defines the variables (filters, fill value, dimension scales); this
// writes their chunks, compressed as those filters would have, through a
// second HDF5 handle on the same file, which HDF5 shares with netCDF-C's.
#ifndef HDF_UTILS_CONVERT_CHUNK_WRITER_H
#define HDF_UTILS_CONVERT_CHUNK_WRITER_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hdf_utils::convert_detail {

struct chunk_shape {
    std::vector<std::size_t> chunks; // one per dimension
    std::size_t element = 1;         // bytes
    int level = 0;                   // zlib level 1-9
    bool shuffle = false;            // bytes grouped by significance first, as HDF5's shuffle filter
};

class chunk_writer {
public:
    // Whether this build compresses chunks itself (libdeflate found).
    static bool available();

    // file: the name netCDF-C opened the file by, held open by it.
    explicit chunk_writer(std::string file);
    ~chunk_writer();
    chunk_writer(const chunk_writer &) = delete;
    chunk_writer &operator=(const chunk_writer &) = delete;

    // A slab of the dataset `name` in the group at `group` ("/" for the
    // root), row-major, ending on a chunk boundary in every dimension or
    // at the variable's end. The slab is copied and compressed while the
    // caller goes on; the dataset grows along a dimension the slab passes
    // the end of (an unlimited one). False, with nothing left pending, for
    // a slab that does not start on a chunk boundary in every dimension:
    // the caller writes it through netCDF-C. Throws std::runtime_error
    // with the cause.
    bool write(const std::string &group, const std::string &name, const chunk_shape &shape,
               const std::vector<std::size_t> &start, const std::vector<std::size_t> &count, const void *values);
    // Every slab written and the handle let go, before netCDF-C closes the file.
    void flush();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace hdf_utils::convert_detail

#endif
