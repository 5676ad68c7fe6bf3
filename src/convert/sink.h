// Where a converted file lands: a netCDF-4 file written through netCDF-C, or
// a Zarr version 2 store written directly. The converter speaks only this
// interface, so that the two formats hold the same groups, dimensions,
// variables and attributes by construction.
//
// The calls follow netCDF's model: groups nest from the root, a dimension
// belongs to the group that defines it and is seen by the groups inside it,
// a variable is defined (type, dimensions, layout, fill) before its values
// are written, and attributes belong to a variable or to a group.
#ifndef HDF_UTILS_CONVERT_SINK_H
#define HDF_UTILS_CONVERT_SINK_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hdf_utils::convert_detail {

// The element types of the output: netCDF-4's, less compound and opaque.
// `text` is one byte of a character array (NC_CHAR); `string` is one
// variable-length string, given as a `const char *` per element.
enum class out_type { i8, u8, i16, u16, i32, u32, i64, u64, f32, f64, text, string };
// Bytes of one element (a pointer for string).
std::size_t size_of(out_type type);

struct var_layout {
    std::vector<std::size_t> chunks; // one per dimension; empty: contiguous
    int deflate = 0;                 // zlib level 1-9, 0 for none
    bool shuffle = false;
};

// Values are moved this many bytes at a time at most (one slab along the
// first dimension, never less than one chunk's worth of rows), but for a
// deflated stream read whole.
constexpr std::size_t slab_bytes = 16u << 20;

class sink {
public:
    using group = int; // 0 is the root group
    using var = int;   // unique within the sink
    static constexpr var no_var = -1;

    virtual ~sink() = default;

    virtual group add_group(group parent, const std::string &name) = 0;
    // length 0 with unlimited: a dimension that grows as values are written.
    virtual void add_dimension(group g, const std::string &name, std::size_t length, bool unlimited) = 0;
    // Dimensions are named as seen from g (its own or an enclosing group's).
    virtual var add_variable(group g, const std::string &name, out_type type, const std::vector<std::string> &dims,
                             const var_layout &layout) = 0;
    // The variable's _FillValue: one element of its type. Before any write.
    virtual void set_fill(var v, const void *value) = 0;
    // count elements of type; v == no_var: an attribute of group g.
    virtual void put_attribute(group g, var v, const std::string &name, out_type type, const void *values,
                               std::size_t count) = 0;
    void put_text(group g, var v, const std::string &name, const std::string &text)
    {
        put_attribute(g, v, name, out_type::text, text.data(), text.size());
    }
    // A slab of v's values, row-major. A variable is written in slabs that
    // run through it in order along its first dimension, each a whole
    // number of its chunks along that dimension (or reaching its end) and
    // the whole extent along the others; a variable of rank 0 in one call.
    virtual void write(var v, const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
                       const void *values) = 0;
    // Everything written and closed; throws when the output is not whole.
    virtual void finish() = 0;
};

// Both throw std::runtime_error with a message naming path and the cause.
std::unique_ptr<sink> open_netcdf(const std::string &path);
std::unique_ptr<sink> open_zarr(const std::string &path);

} // namespace hdf_utils::convert_detail

#endif
