// What the parts of a conversion share: the sink being written, the
// options, the names already given in each group, and what was left out.
#ifndef HDF_UTILS_CONVERT_INTERNAL_H
#define HDF_UTILS_CONVERT_INTERNAL_H

#include <hdf_utils/attribute.hpp>
#include <hdf_utils/catalog.hpp>
#include <hdf_utils/convert.hpp>

#include <cstddef>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "sink.h"

namespace hdf_utils::convert_detail {

// A deflated dataset stored without chunks is one stream, which the library
// decodes several times faster read whole than HDF4 does slab by slab: up
// to this many bytes it is moved in one slab.
constexpr std::size_t whole_stream_bytes = 128u << 20;
// Rows of a dataset stored without chunks are chunked to about this many
// bytes in the output.
constexpr std::size_t default_chunk_bytes = 1u << 20;
// A variable of at most this many bytes is stored contiguous and
// uncompressed: HDF5 indexes a chunked variable's chunks with a B-tree
// node of about 2 KiB however few they are, more than deflate saves on so
// few bytes (above 4 KiB it saves more, on the samples).
constexpr std::size_t contiguous_bytes = 4u << 10;

// `l` for a variable of `bytes` bytes in all: contiguous when that small,
// unless a dimension is unlimited (netCDF-4 chunks those always).
inline var_layout fitted(var_layout l, std::size_t bytes, bool unlimited = false)
{
    if (bytes <= contiguous_bytes && !unlimited)
        return {};
    return l;
}

// A name netCDF accepts: UTF-8, no '/', no control characters, beginning
// with a letter, digit, '_' or a multibyte character, no trailing space.
std::string usable_name(const std::string &name);

// Names given in each group: variables and groups share one namespace
// (both are HDF5 links), dimensions have their own.
class group_names {
public:
    // `wanted` made usable and unique in group g.
    std::string take(sink::group g, const std::string &wanted);

private:
    std::map<sink::group, std::set<std::string>> taken_;
};

// Dimensions, all defined in the root group so that every group sees them:
// a key (the HDF4 name, unless given) keeps one netCDF dimension per
// length, named after it; another length or key under the same name, or
// the name twice in one variable, takes a suffix _1, _2, ...
class dimensions {
public:
    explicit dimensions(sink &out) : out_(out) {}
    // The netCDF names of one variable's dimensions.
    std::vector<std::string> of(const std::vector<std::string> &names, const std::vector<std::size_t> &sizes,
                                const std::vector<bool> &unlimited, const std::vector<std::string> &keys = {});

private:
    sink &out_;
    std::set<std::string> defined_;
    std::map<std::tuple<std::string, std::size_t, bool>, std::string> named_;
};

// A dataset as written: where, under which name, over which dimensions.
struct written_variable {
    sink::group group = 0;
    sink::var var = sink::no_var;
    std::string name;
    std::vector<std::string> dims; // netCDF names
    std::vector<std::size_t> sizes, chunks;
};

struct context {
    context(sink &o, const convert_options &opts, convert_result &r, std::string src, hdf_utils::catalog &c)
        : out(o), options(opts), result(r), source(std::move(src)), cat(c), dims(o)
    {
    }
    sink &out;
    const convert_options &options;
    convert_result &result;
    std::string source;
    hdf_utils::catalog &cat;
    group_names names;
    dimensions dims;
    std::map<int32, written_variable> written; // by the dataset's ref
    std::map<std::string, sink::group> vgroup_groups; // the first Vgroup of each name
    std::set<std::pair<annotation_kind, int32>> annotations_put; // by kind and the annotation's ref

    void skip(const std::string &object, const std::string &reason)
    {
        result.skipped.push_back({object, reason});
    }
    // Every attribute goes through here: its name made usable, and a name
    // already written on the object moved to hdf4_NAME (then numbered).
    void put(sink::group g, sink::var v, const std::string &name, out_type type, const void *values,
             std::size_t count);
    void put_text(sink::group g, sink::var v, const std::string &name, const std::string &text)
    {
        put(g, v, name, out_type::text, text.data(), text.size());
    }

private:
    std::map<std::pair<sink::group, sink::var>, std::set<std::string>> attributes_;
};

out_type out_type_of(int32 number_type);
// An HDF4 attribute as a netCDF one of its type (text as text, its NUL
// padding dropped).
void put_hdf4_attribute(context &c, sink::group g, sink::var v, const std::string &name,
                        const attribute_value &value);
// One value as `type`, for fill values and ranges written in a variable's type.
std::vector<unsigned char> value_as(out_type type, double value);

// The label and description annotations of an object, as hdf4_label and
// hdf4_description.
void put_annotations(context &c, sink::group g, sink::var v, int32 tag, int32 ref);
// The object annotations put_annotations did not write, as global attributes.
void put_unplaced_annotations(context &c);

// Each part writes the objects of its kind that `place` puts in a group
// (the root when absent).
using placement = std::map<object_ref, sink::group>;
void convert_datasets(context &c, const sd_file &sd, const placement &place);
void convert_vdata(context &c, const hdf_file &h, const placement &place);
void convert_images(context &c, const hdf_file &h, const placement &place);
// Vgroups as groups (none with --flat); returns where each member goes.
placement convert_vgroups(context &c, const hdf_file &h);
// ODL metadata and annotations of the file as global attributes.
void convert_file_attributes(context &c, const sd_file &sd);
// With --odl-groups, the ODL metadata as groups of attributes too.
void convert_odl_groups(context &c, const sd_file &sd);

} // namespace hdf_utils::convert_detail

#endif
