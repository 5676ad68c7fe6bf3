// --start, --count and --stride, as dump, stats and geo take them: the
// slab of a dataset or field a command reads, checked before anything is
// read; and the stepping through a slab's indices that its readers and
// writers share.
#ifndef HDFUTIL_SLAB_OPTIONS_H
#define HDFUTIL_SLAB_OPTIONS_H

#include <hdf_utils.hpp>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hdfutil {

// `count` values in each dimension from `start`, `stride` apart (all 1,
// or empty, for a contiguous slab).
struct slab {
    std::vector<int32> start, count, stride;
    bool strided() const;
};

// The two options of one subcommand. Each list is read whole by
// index_list, and given once: CLI11 would join repeated lists and skip
// empty items.
class slab_options {
public:
    // geo names --count in the message of a slab beyond a dimension even
    // when it was not given (the count it took then); dump only when given.
    // With `stride`, --stride too.
    void bind(CLI::App &sub, bool always_name_count = false, bool stride = false);
    // The slab asked of an object of sizes `dims`, in the terms the user
    // gave it; `of` names the object in the messages ("dataset \"x\" of
    // FILE"). Without --start the slab starts at 0, without --count it runs
    // to the end of each dimension (every stride-th index); a slab that does
    // not fit, or holds more than 2^63 values, is a usage error.
    slab request(const std::vector<int32> &dims, const std::string &of) const;
    // Whether any of the options was given.
    bool given() const;

private:
    std::string start_, count_, stride_;
    CLI::Option *start_given_ = nullptr, *count_given_ = nullptr, *stride_given_ = nullptr;
    bool always_name_count_ = false;
};

// One --start or --count list as given: a whole number of at least 0 for
// every item between the commas, else a usage error.
std::vector<std::int64_t> index_list(const char *option, const std::string &text);

// The next index of dimensions 0 .. dims - 1 of `pos` within the slab
// (start, count), the last fastest; false, with those back at their start,
// after the last.
bool next_index(std::vector<int32> &pos, const std::vector<int32> &start, const std::vector<int32> &count,
                std::size_t dims);

// The block (pos, edge) of the slab `s`, in the slab's own terms (pos from
// s.start on, one step a value, as slab_blocks gives them), as the
// contiguous pieces of the file that hold it, in row-major order: each(at,
// n, offset) for the piece from file index `at` of sizes `n`, whose values
// come `offset` values into the block. HDF4's strided reads are left
// aside: the library reads contiguous slabs (and physical values and
// statistics only those), so a dimension with a stride above 1 is read an
// index at a time, as is every dimension before it.
void strided_pieces(const slab &s, const std::vector<int32> &pos, const std::vector<int32> &edge,
                    const std::function<void(const std::vector<int32> &, const std::vector<int32> &, std::size_t)> &each);

} // namespace hdfutil

#endif
